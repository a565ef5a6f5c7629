// Windows attributes on host files: read-only is the owner-write bit; hidden, system and
// archive live in the extended attribute user.korvane.attrib as decimal text.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/hostfile.h"
#include "platform/path_call.h"

namespace win {
namespace detail {
namespace {

constexpr const char* kAttributeName = "user.korvane.attrib";

// Reads at most 15 bytes so one is left for the terminator. A missing or empty attribute, or text
// with anything after the digits, counts as nothing stored: "32" gives 32, "32x" gives false.
bool ReadStored(const std::string& hostPath, DWORD* value) {
    char text[16];
    ssize_t length = host::Get().getxattr(hostPath.c_str(), kAttributeName, text, sizeof text - 1);
    if (length <= 0) return false;
    text[length] = '\0';
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 10);
    if (*end != '\0') return false;
    *value = static_cast<DWORD>(parsed);
    return true;
}

}  // namespace

// Folders are never read-only here; a file is when its owner lacks write permission, whatever the
// group and other bits say.
bool IsReadOnly(const struct stat& info) { return !S_ISDIR(info.st_mode) && !(info.st_mode & S_IWUSR); }

// Read-only comes from the mode, never from the stored value, and a file with nothing stored reads
// as archive plus that bit. Stored 0x23 on a file of mode 0644 gives 0x22; stored 0x80 there
// leaves 0, which becomes FILE_ATTRIBUTE_NORMAL.
DWORD AttributesOf(const std::string& hostPath, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    DWORD readOnly = IsReadOnly(info) ? FILE_ATTRIBUTE_READONLY : 0;
    DWORD stored = 0;
    if (!ReadStored(hostPath, &stored)) return FILE_ATTRIBUTE_ARCHIVE | readOnly;
    DWORD result = (stored & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL)) | readOnly;
    return result ? result : FILE_ATTRIBUTE_NORMAL;
}

// Stores the whole value, read-only bit included, as decimal text; flag 0 lets setxattr create or
// replace it.
bool StoreAttributes(const std::string& hostPath, DWORD attributes) {
    std::string text = std::to_string(attributes);
    if (host::Get().setxattr(hostPath.c_str(), kAttributeName, text.data(), text.size(), 0) == 0) return true;
    // A file system without user extended attributes keeps only the read-only bit.
    return errno == ENOTSUP;
}

// Makes `to` carry the stored value of `from`, removing any it had when `from` has none, so both
// read back the same attributes.
void CopyStoredAttributes(const std::string& from, const std::string& to) {
    DWORD stored = 0;
    if (ReadStored(from, &stored)) StoreAttributes(to, stored);
    else host::Get().removexattr(to.c_str(), kAttributeName);
}

// umask can only be read by setting it, so the first call sets 022 and puts the old value straight
// back. The result is cached, and later umask changes are not seen.
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        mode_t current = ::umask(022);
        ::umask(current);
        return current;
    }();
    return mask;
}

// Only regular files still linked and opened for writing qualify. The bits added are those the
// umask allows: umask 022 adds 0111 and umask 077 only 0100. A file that already has them all is
// left alone.
void AddExecBitsIfProgram(int fd) {
    const host::Ops& ops = host::Get();
    int flags = ops.getfl(fd);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return;
    struct stat info;
    if (ops.fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink == 0) return;
    mode_t allowed = 0111 & ~ProcessUmask();
    if ((info.st_mode & allowed) == allowed) return;
    // The handle may be write-only: read the start through a fresh read-only open.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int reader = ops.open(self.c_str(), O_RDONLY, 0);
    if (reader < 0) return;
    unsigned char start[4] = {};
    ssize_t got = ops.pread(reader, start, sizeof start, 0);
    ops.close(reader);
    // An ELF header or a leading #! marks a program; files too short for either never do.
    bool program = (got == 4 && std::memcmp(start, "\x7f" "ELF", 4) == 0) || (got >= 2 && start[0] == '#' && start[1] == '!');
    if (program) ops.fchmod(fd, (info.st_mode & 07777) | allowed);
}

}  // namespace detail

DWORD GetFileAttributesA(LPCSTR path) {
    detail::PathCall call("GetFileAttributesA", path);
    if (!call) return INVALID_FILE_ATTRIBUTES;
    struct stat info;
    if (host::Get().stat(call.Host().c_str(), &info) != 0) return detail::FailWithErrno(INVALID_FILE_ATTRIBUTES);
    return detail::AttributesOf(call.Host(), info);
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
    detail::PathCall call("SetFileAttributesA", path);
    if (!call) return FALSE;
    const std::string& hostPath = call.Host();
    const host::Ops& ops = host::Get();
    struct stat info;
    if (ops.stat(hostPath.c_str(), &info) != 0) return detail::FailWithErrno(FALSE);
    // Folders keep no stored attributes, and the call succeeds without changing anything.
    if (S_ISDIR(info.st_mode)) return TRUE;
    mode_t mode = info.st_mode & 07777;
    // Without write permission an unprivileged owner cannot set the extended attribute.
    if (!(mode & S_IWUSR) && ops.chmod(hostPath.c_str(), mode | S_IWUSR) != 0) return detail::FailWithErrno(FALSE);
    bool stored = detail::StoreAttributes(hostPath, attributes);
    // The store's errno is kept because the chmod below may overwrite it. The mode is set even
    // when the store failed, and that failure is reported afterwards.
    int storeError = errno;
    // Read-only clears every write bit, so 0644 becomes 0444; otherwise only the owner's bit is
    // added, so 0444 becomes 0644.
    mode_t target = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    if (ops.chmod(hostPath.c_str(), target) != 0) return detail::FailWithErrno(FALSE);
    if (!stored) {
        errno = storeError;
        return detail::FailWithErrno(FALSE);
    }
    return TRUE;
}

}  // namespace win
