// The POSIX implementation of the host table.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

namespace win::host {
namespace {

int ListFolder(const char* path, std::vector<std::string>* names) {
    DIR* dir = ::opendir(path);
    if (!dir) return -1;
    names->clear();
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names->emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return 0;
}

int RenameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the flag: check, then rename.
    struct stat info;
    if (::lstat(to, &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

// Double fork: the middle child starts a new session and exits at once, so the program
// is never left as a zombie of ours. A close-on-exec pipe carries the program's pid and,
// if exec fails, its errno.
int Spawn(const char* folder, char* const argv[], pid_t* pid) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    pid_t middle = ::fork();
    if (middle < 0) {
        int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return error;
    }
    if (middle == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        pid_t child = ::fork();
        if (child != 0) {
            int error = child < 0 ? errno : 0;
            pid_t sent = child < 0 ? -error : child;
            (void)!::write(pipeFds[1], &sent, sizeof sent);
            ::_exit(0);
        }
        int error = 0;
        int devNull = ::open("/dev/null", O_RDWR);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(devNull, 1) < 0) error = errno;
        if (!error && folder && ::chdir(folder) != 0) error = errno;
        if (!error) {
            ::execv(argv[0], argv);
            error = errno;
        }
        (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t child = 0;
    int error = 0;
    ssize_t got = ::read(pipeFds[0], &child, sizeof child);
    if (got != sizeof child) {
        error = EIO;
    } else if (child < 0) {
        error = -child;
    } else if (::read(pipeFds[0], &error, sizeof error) != sizeof error) {
        error = 0;  // exec succeeded: the pipe closed with nothing more
    }
    ::close(pipeFds[0]);
    if (error == 0) *pid = child;
    return error;
}

// A path inside a folder named by its descriptor, "/proc/self/fd/N/NAME" (as cabtool names the
// folders it works in): N, and NAME in *name; else -1.
int DescriptorFolder(const char* path, const char** name) {
    static constexpr char kPrefix[] = "/proc/self/fd/";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    if (std::strncmp(path, kPrefix, kPrefixLength) != 0) return -1;
    const char* p = path + kPrefixLength;
    if (*p == '0' && p[1] != '/') return -1;  // /proc takes no leading zeros
    int fd = 0;
    for (; *p >= '0' && *p <= '9' && fd < 1000000; ++p) fd = fd * 10 + (*p - '0');
    if (p == path + kPrefixLength || *p != '/' || p[1] == '\0' || p[1] == '/') return -1;
    *name = p + 1;
    return fd;
}

// Such a path is looked up from its descriptor with `at`: the same file, found without the
// walk through /proc, which costs a fresh process tens of microseconds the first time and
// several each time after. Other paths, and one whose descriptor is not open, go to `plain`.
template <class At, class Plain>
int InFolder(const char* path, At at, Plain plain) {
    const char* name;
    if (const int folder = DescriptorFolder(path, &name); folder >= 0) {
        const int result = at(folder, name);
        if (result >= 0 || errno != EBADF) return result;
    }
    return plain();
}

void SleepMs(unsigned milliseconds) {
    timespec rest{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

const Ops kPosix{
    .open =
        [](const char* p, int f, mode_t m) {
            return InFolder(
                p, [&](int d, const char* n) { return ::openat(d, n, f | O_CLOEXEC, m); },
                [&] { return ::open(p, f | O_CLOEXEC, m); });
        },
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .lseek = ::lseek,
    .getfl = [](int fd) { return ::fcntl(fd, F_GETFL); },
    .fstat = ::fstat,
    .stat =
        [](const char* p, struct stat* i) {
            return InFolder(p, [&](int d, const char* n) { return ::fstatat(d, n, i, 0); },
                            [&] { return ::stat(p, i); });
        },
    .lstat =
        [](const char* p, struct stat* i) {
            return InFolder(p, [&](int d, const char* n) { return ::fstatat(d, n, i, AT_SYMLINK_NOFOLLOW); },
                            [&] { return ::lstat(p, i); });
        },
    .chmod = ::chmod,
    .fchmod = ::fchmod,
    .mkdir = ::mkdir,
    .rmdir = ::rmdir,
    .unlink = ::unlink,
    .renameNoReplace = RenameNoReplace,
    .chdir = ::chdir,
    .getcwd = ::getcwd,
    .readlink = ::readlink,
    .listFolder = ListFolder,
    .getxattr = ::getxattr,
    .setxattr = ::setxattr,
    .removexattr = ::removexattr,
    .futimens = ::futimens,
    .flock = ::flock,
    .socket = [](int d, int t, int p) { return ::socket(d, t | SOCK_CLOEXEC, p); },
    .bind = ::bind,
    .listen = ::listen,
    .accept = [](int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); },
    .connect = ::connect,
    .send = [](int fd, const void* b, size_t n) { return ::send(fd, b, n, MSG_NOSIGNAL); },
    .recv = [](int fd, void* b, size_t n) { return ::recv(fd, b, n, 0); },
    .poll = ::poll,
    .spawn = Spawn,
    .fopen = [](const char* p, const char* m) { return std::fopen(p, m); },
    .fread = std::fread,
    .fwrite = std::fwrite,
    .fseek = std::fseek,
    .ftell = std::ftell,
    .fclose = std::fclose,
    .getenv = [](const char* n) -> const char* { return std::getenv(n); },
    .time = [](std::time_t* t) { return std::time(t); },
    .sleepMs = SleepMs,
    .fsync = ::fsync,
    .rename = ::rename,
    .notifyInit = [] { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); },
    .notifyAddWatch = ::inotify_add_watch,
    .notifyRemoveWatch = ::inotify_rm_watch,
    .startWriteBack = [](int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); },
};

std::atomic<const Ops*> g_current{&kPosix};

}  // namespace

const Ops& Posix() { return kPosix; }
const Ops& Get() { return *g_current.load(std::memory_order_acquire); }
void Install(const Ops* ops) { g_current.store(ops ? ops : &kPosix, std::memory_order_release); }

}  // namespace win::host
