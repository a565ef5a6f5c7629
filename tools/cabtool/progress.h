// A progress line on standard error while long work runs: shown only when standard error is
// a terminal and cabtool is not quiet, from the first second on, refreshed a few times a
// second by a thread of its own, and erased when the work ends.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class Progress {
public:
    Progress();
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // What is being done now; with hostFile, the size that file has reached is added.
    void Set(const std::string& text, const std::string& hostFile = "");

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_text, m_file;
    bool m_stop = false, m_shown = false;
    std::thread m_thread;
};
