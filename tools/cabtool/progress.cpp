#include "tools/cabtool/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "tools/cabtool/commands.h"

namespace {

constexpr size_t kWidth = 64;  // bytes of text, before the size

} // namespace

Progress::Progress()
{
    if (!g_bQuiet && ::isatty(STDERR_FILENO))
        m_thread = std::thread(&Progress::Run, this);
}

Progress::~Progress()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    if (m_shown)
        std::fputs("\r\033[K", stderr);
}

void Progress::Set(const std::string& text, const std::string& hostFile)
{
    if (!m_thread.joinable())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = text;
    m_file = hostFile;
}

void Progress::Run()
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, milliseconds(250), [this] { return m_stop; })) {
        if (steady_clock::now() - start < seconds(1) || m_text.empty())
            continue;
        // The line must fit a terminal's width, or '\r' no longer returns to its start:
        // a long text keeps its end, cut at a character boundary.
        std::string line = m_text;
        if (line.size() > kWidth) {
            size_t cut = line.size() - kWidth + 3;
            while (cut < line.size() && (line[cut] & 0xC0) == 0x80)
                ++cut;
            line = "..." + line.substr(cut);
        }
        struct stat st {};
        if (!m_file.empty() && ::stat(m_file.c_str(), &st) == 0)
            line += " " + std::to_string(st.st_size >> 20) + " MB";
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        m_shown = true;
    }
}
