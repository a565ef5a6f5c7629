// The cabinets that create and sign write: each under a temporary name beside its final
// one, flushed, and all renamed into place only once every one is complete. On failure
// (every call throws std::runtime_error naming the file) and on Ctrl-C the temporaries are
// removed, so nothing new is left behind. One set of outputs at a time. Writes are gathered
// into whole megabytes: few, aligned writes let the kernel cache the file in large pieces,
// which makes reading it back while it is cached about twice as fast.
#pragma once
#include <cstddef>
#include <filesystem>
#include <vector>

class OutputFiles {
public:
    // `most`: how many files one set may have; more is refused with `tooMany`.
    OutputFiles(int most, const char* tooMany);
    ~OutputFiles();  // removes the temporaries unless committed
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Begins the next file, for `path`; what Write gives goes into it until Finish.
    void Begin(const std::filesystem::path& path);
    void Write(const void* bytes, size_t size);
    // Writes out what is gathered, then flushes and closes the current file.
    void Finish();
    // Renames every finished file into place.
    void Commit();
    // The temporary name of the `i`-th file begun.
    const char* Temporary(size_t i) const;

private:
    void WritePending();

    std::filesystem::path m_path;
    std::vector<char> m_pending;
    int m_fd = -1;
    int m_most;
    const char* m_tooMany;
};
