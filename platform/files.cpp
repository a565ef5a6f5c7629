// C run-time low-level files and single-entry operations (create, delete, folders).
#include "platform/files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <random>
#include <system_error>
#include <thread>
#include <string>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/host.h"
#include "platform/hostfile.h"
#include "platform/path_call.h"
#include "platform/paths.h"

namespace win {
namespace {

// _O_RDWR wins over _O_WRONLY when both are set; other flags such as _O_SEQUENTIAL and
// _O_TEMPORARY are handled by the callers.
int HostOpenFlags(int oflag) {
    int flags = (oflag & _O_RDWR) ? O_RDWR : (oflag & _O_WRONLY) ? O_WRONLY : O_RDONLY;
    if (oflag & _O_APPEND) flags |= O_APPEND;
    if (oflag & _O_CREAT) flags |= O_CREAT;
    if (oflag & _O_TRUNC) flags |= O_TRUNC;
    if (oflag & _O_EXCL) flags |= O_EXCL;
    return flags;
}

// Deleting a read-only file fails, as on Windows.
int RemoveFile(const char* operation, const char* path) {
    detail::PathCall call(operation, path);
    if (!call) return -1;
    const std::string& hostPath = call.Host();
    struct stat info;
    const host::Ops& ops = host::Get();
    if (ops.lstat(hostPath.c_str(), &info) != 0) return detail::FailWithErrno(-1);
    // lstat looks at the entry itself: a link is deleted whatever its target's mode, and a folder
    // is never removed here.
    if (S_ISDIR(info.st_mode) || (!S_ISLNK(info.st_mode) && detail::IsReadOnly(info)))
        return detail::FailWith(ERROR_ACCESS_DENIED, -1);
    if (ops.unlink(hostPath.c_str()) != 0) return detail::FailWithErrno(-1);
    return 0;
}

int MakeFolder(const char* operation, const char* path) {
    detail::PathCall call(operation, path);
    if (!call) return -1;
    // ENOENT from mkdir means a missing parent, reported as path not found.
    if (host::Get().mkdir(call.Host().c_str(), 0777) != 0)
        return detail::FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : detail::ErrorFromErrno(errno), -1);
    return 0;
}

constexpr size_t kFlushesInFlight = 8;

// A file system that cannot flush (EINVAL, ENOTSUP) has nothing more to write: success.
bool Flushed(int result) {
    // errno is consulted only when the flush failed.
    return result == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Opens the host path read-only and flushes it with `flush`; false with errno set on
// failure.
bool FlushOpened(const std::string& hostPath, int (*flush)(int)) {
    const host::Ops& ops = host::Get();
    const int fd = ops.open(hostPath.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    // errno is saved because close may overwrite it.
    const bool flushed = Flushed(flush(fd));
    const int error = errno;
    ops.close(fd);
    errno = error;
    return flushed;
}

}  // namespace

int _access(const char* path, int mode) {
    detail::PathCall call("_access", path);
    if (!call) return -1;
    struct stat info;
    if (host::Get().stat(call.Host().c_str(), &info) != 0) return detail::FailWithErrno(-1);
    // Bit 2 asks for write access; any other mode needs only that the path exists.
    if ((mode & 2) && detail::IsReadOnly(info)) return detail::FailWith(ERROR_ACCESS_DENIED, -1);
    return 0;
}

int _unlink(const char* path) { return RemoveFile("_unlink", path); }
BOOL DeleteFileA(LPCSTR path) { return RemoveFile("DeleteFileA", path) == 0; }

int _mkdir(const char* path) { return MakeFolder("_mkdir", path); }
BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES*) { return MakeFolder("CreateDirectoryA", path) == 0; }

BOOL RemoveDirectoryA(LPCSTR path) {
    detail::PathCall call("RemoveDirectoryA", path);
    if (!call) return FALSE;
    if (host::Get().rmdir(call.Host().c_str()) != 0) return detail::FailWithErrno(FALSE);
    return TRUE;
}

int _chdir(const char* path) {
    detail::PathCall call("_chdir", path);
    if (!call) return -1;
    if (host::Get().chdir(call.Host().c_str()) != 0) return detail::FailWithErrno(-1);
    return 0;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    if (faults::Enter("GetCurrentDirectoryA")) return 0;
    char current[4096];
    if (!host::Get().getcwd(current, sizeof current)) return detail::FailWithErrno<DWORD>(0);
    std::string folder = FromHostPath(current);
    // Returns the length with the terminator when the buffer is missing or short, and without it
    // after a copy. A 7-character folder gives 8 for size 7 and 7 for size 8.
    if (!buffer || folder.size() + 1 > size) return static_cast<DWORD>(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<DWORD>(folder.size());
}

// An open that can neither create nor change a file tries the path as spelled first and
// looks at what it opened: one lookup of the path where checking it first takes three.
int OpenExisting(const char* path, int flags, int oflag) {
    detail::PathCall call(detail::PathCall::AsSpelled{}, "_open", path);
    if (!call) return -1;
    const host::Ops& ops = host::Get();
    int fd = ops.open(call.Host().c_str(), flags, 0);
    // Only a missing path is looked up again through Resolve; when that finds nothing, the error
    // stays ENOENT.
    if (fd < 0 && errno == ENOENT) {
        if (call.Resolve()) fd = ops.open(call.Host().c_str(), flags, 0);
        else errno = ENOENT;
    }
    if (fd < 0) return detail::FailWithErrno(-1);
    struct stat info;
    // The host lets a folder be opened read-only; here that open is refused.
    if (ops.fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ops.close(fd);
        return detail::FailWith(ERROR_ACCESS_DENIED, -1);
    }
    if (oflag & _O_SEQUENTIAL) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // _O_TEMPORARY removes the name right after opening, so the file goes away with its last
    // descriptor.
    if (oflag & _O_TEMPORARY) ops.unlink(call.Host().c_str());
    return fd;
}

int _open(const char* path, int oflag, int pmode) {
    int flags = HostOpenFlags(oflag);
    // Truncation counts as writing even on a read-only open, so it takes the full checks below.
    bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
    if (!writing && !(flags & O_CREAT)) return OpenExisting(path, flags, oflag);
    detail::PathCall call("_open", path);
    if (!call) return -1;
    const std::string& hostPath = call.Host();
    const host::Ops& ops = host::Get();
    struct stat info;
    if (ops.stat(hostPath.c_str(), &info) == 0) {
        // The existing path is checked before open to produce Windows errors: file exists for an
        // exclusive create, and access denied for a folder or a write to a read-only file.
        if ((flags & O_CREAT) && (flags & O_EXCL)) return detail::FailWith(ERROR_FILE_EXISTS, -1);
        if (S_ISDIR(info.st_mode) || (writing && detail::IsReadOnly(info)))
            return detail::FailWith(ERROR_ACCESS_DENIED, -1);
    }
    // Without _S_IWRITE a created file is read-only.
    mode_t mode = (pmode & _S_IWRITE) ? 0666 : 0444;
    // The host open applies the umask to this mode.
    int fd = ops.open(hostPath.c_str(), flags, mode);
    if (fd < 0) return detail::FailWithErrno(-1);
    if (oflag & _O_SEQUENTIAL) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (oflag & _O_TEMPORARY) ops.unlink(hostPath.c_str());
    return fd;
}

int _read(int fd, void* buffer, unsigned int count) {
    if (faults::Enter("_read")) return -1;
    ssize_t got = host::Get().read(fd, buffer, count);
    return got < 0 ? detail::FailWithErrno(-1) : static_cast<int>(got);
}

int _write(int fd, const void* buffer, unsigned int count) {
    const faults::Outcome outcome = faults::Check("_write");
    if (outcome == faults::Outcome::Fail) return -1;
    if (outcome == faults::Outcome::Short) count /= 2;  // a full disk takes only a part
    // On a short outcome Check has set ENOSPC and disk-full, yet the halved write still goes
    // ahead: 1000 bytes asked give up to 500 written.
    ssize_t put = host::Get().write(fd, buffer, count);
    return put < 0 ? detail::FailWithErrno(-1) : static_cast<int>(put);
}

long _lseek(int fd, long offset, int origin) {
    if (faults::Enter("_lseek")) return -1;
    off_t at = host::Get().lseek(fd, offset, origin);
    return at < 0 ? detail::FailWithErrno(-1L) : static_cast<long>(at);
}

// A failed close still releases the descriptor, as close(2) does.
int _close(int fd) {
    // The fault decision comes first, but the descriptor is still closed. The execute bits are
    // given before that close, while the descriptor is still open.
    const bool failed = faults::Enter("_close");
    detail::AddExecBitsIfProgram(fd);
    if (host::Get().close(fd) != 0) return detail::FailWithErrno(-1);
    return failed ? -1 : 0;
}

int _commit(int fd) {
    if (faults::Enter("_commit")) return -1;
    return Flushed(host::Get().fsync(fd)) ? 0 : detail::FailWithErrno(-1);
}

BOOL FlushPathBuffers(LPCSTR path) {
    detail::PathCall call("FlushPathBuffers", path);
    if (!call) return FALSE;
    return FlushOpened(call.Host(), host::Get().fsync) ? TRUE : detail::FailWithErrno(FALSE);
}

// All paths are converted before any flush, so one bad path flushes nothing. Every flush runs; the
// errno of one failure is reported.
BOOL FlushPathsBuffers(const std::vector<std::string>& paths) {
    std::vector<std::string> hostPaths;
    for (const std::string& path : paths) {
        detail::PathCall call("FlushPathsBuffers", path.c_str());
        if (!call) return FALSE;
        hostPaths.push_back(call.Host());
    }
    // A few flushes in flight at once: the file system serves them with a few journal
    // commits and disk cache flushes, where one after the other each pays for its own.
    std::atomic<size_t> next{0};
    std::atomic<int> failure{0};  // errno of a failed flush
    const auto flushSome = [&] {
        // Each thread takes the next index from the shared counter, so each path is flushed
        // exactly once.
        for (size_t i; (i = next++) < hostPaths.size();)
            if (!FlushOpened(hostPaths[i], host::Get().fsync)) failure = errno ? errno : EIO;
    };
    std::vector<std::thread> helpers;
    // Helpers are started until caller plus helpers number min(paths, 8). Three paths give 2
    // helpers; one path or none gives no helper.
    try {
        while (helpers.size() + 1 < std::min(hostPaths.size(), kFlushesInFlight)) helpers.emplace_back(flushSome);
    } catch (const std::system_error&) {
        // Fewer helpers: the same flushes, waited for in fewer groups.
    }
    flushSome();
    for (std::thread& helper : helpers) helper.join();
    if (failure == 0) return TRUE;
    errno = failure;
    return detail::FailWithErrno(FALSE);
}

int CreateAnonymousTempFile() {
    if (faults::Enter("CreateAnonymousTempFile")) return -1;
    const host::Ops& ops = host::Get();
    const char* tmp = ops.getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    // O_TMPFILE makes a file with no name in the folder; TMPDIR is used when set and non-empty.
    int fd = ops.open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a fresh name, removed at once.
    std::random_device random;
    // Up to 100 random names. Only a name clash retries; any other error ends the attempts and is
    // reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "/korvane-spill-" + std::to_string(random());
        fd = ops.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            // The name goes at once, leaving the file reachable only through fd.
            ops.unlink(name.c_str());
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return detail::FailWithErrno(-1);
}

}  // namespace win
