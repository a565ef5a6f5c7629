/*
 * Writes each output under a mkstemp name beside its final path. Write gathers data into 1 MiB
 * blocks that WritePending sends, and Finish flushes and closes the file. The temporary names live
 * in fixed static arrays, counted by a sig_atomic_t, so the interrupt handler can unlink them.
 * g_finals keeps the final paths in the same order, and Commit relies on that when it renames slot
 * i to final path i.
 */
#include "tools/cabtool/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/cabtool/host_paths.h"
#include "tools/cabtool/interrupt.h"

namespace {

// Static, so that the interrupt handler can remove them with async-signal-safe calls.
constexpr int kMaxFiles = 256;
char g_temporaries[kMaxFiles][PATH_MAX];
volatile sig_atomic_t g_nTemporaries = 0;
std::vector<std::filesystem::path> g_finals;

void RemoveTemporaries()
{
    for (int i = 0; i < g_nTemporaries; ++i)
        ::unlink(g_temporaries[i]);
    g_nTemporaries = 0;
}

constexpr size_t kWriteSize = 1 << 20;

[[noreturn]] void Throw(const std::filesystem::path& path, int error)
{
    throw std::runtime_error(SystemError(path.string(), error));
}

}  // namespace

OutputFiles::OutputFiles(int most, const char* tooMany)
    : m_most(most < kMaxFiles ? most : kMaxFiles), m_tooMany(tooMany)
{
    g_finals.clear();
    CleanUpOnInterrupt(RemoveTemporaries, "\ncabtool: interrupted; no cabinet written\n");
}

OutputFiles::~OutputFiles()
{
    if (m_fd >= 0)
        ::close(m_fd);
    RemoveTemporaries();
}

void OutputFiles::Begin(const std::filesystem::path& path)
{
    if (g_nTemporaries == m_most)
        throw std::runtime_error(m_tooMany);
    // The temporary sits beside its target, so the later rename stays within one file system;
    // out.cab is written as .out.cab.XXXXXX first.
    const std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    if (tmpl.size() >= PATH_MAX)
        throw std::runtime_error(path.string() + ": path too long");
    char* name = g_temporaries[g_nTemporaries];
    std::memcpy(name, tmpl.c_str(), tmpl.size() + 1);
    m_fd = ::mkstemp(name);
    if (m_fd < 0)
        Throw(path, errno);
    // The name is counted only after mkstemp has succeeded, so the interrupt handler never unlinks
    // a slot whose file was not created.
    g_nTemporaries = g_nTemporaries + 1;
    g_finals.push_back(path);
    m_path = path;
    m_pending.clear();
    m_pending.reserve(kWriteSize);
    // umask can only be read by setting it, so it is restored at once; the file then gets the mode
    // an ordinary creation would give, instead of mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd, 0666 & ~mask);
}

void OutputFiles::Write(const void* bytes, size_t size)
{
    for (auto* p = static_cast<const char*>(bytes); size > 0;) {
        const size_t n = std::min(size, kWriteSize - m_pending.size());
        m_pending.insert(m_pending.end(), p, p + n);
        p += n;
        size -= n;
        if (m_pending.size() == kWriteSize)
            WritePending();
    }
}

void OutputFiles::WritePending()
{
    for (const char* p = m_pending.data(); p != m_pending.data() + m_pending.size();) {
        const ssize_t n = ::write(m_fd, p, size_t(m_pending.data() + m_pending.size() - p));
        if (n < 0)
            Throw(m_path, errno);
        p += n;
    }
    m_pending.clear();
}

void OutputFiles::Finish()
{
    WritePending();
    const int fd = m_fd;
    // m_fd is cleared before anything can throw, so the destructor does not close the descriptor a
    // second time.
    m_fd = -1;
    // EINVAL means the descriptor does not support syncing, as with a special file, and is not
    // treated as a failure.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int error = errno;
        ::close(fd);
        Throw(m_path, error);
    }
    if (::close(fd) != 0)
        Throw(m_path, errno);
}

void OutputFiles::Commit()
{
    for (size_t i = 0; i < g_finals.size(); ++i)
        if (::rename(g_temporaries[i], g_finals[i].c_str()) != 0)
            Throw(g_finals[i], errno);
    // The count is zeroed only after every rename has succeeded; if one throws, the destructor
    // still goes through every temporary name.
    g_nTemporaries = 0;
}

const char* OutputFiles::Temporary(size_t i) const
{
    return g_temporaries[i];
}
