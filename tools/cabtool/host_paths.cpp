/*
 * Opens host folders and cabinets so the cabinet code can reach them by Windows paths. HostFolder
 * holds an open directory descriptor and names it by that descriptor's path. HostCabinet opens the
 * cabinet file, rejects a directory, and opens the cabinet's parent through a HostFolder. A
 * cabinet whose name passes the code page 936 checks is then named inside that folder and, if its
 * link fields read, may be moved to its set's first member; any other cabinet keeps its descriptor
 * open and is named by it. ForUser turns such descriptor paths in messages back into host paths.
 */
#include "tools/cabtool/host_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cab/cabinet_set.h"
#include "platform/win.h"
#include "tools/cabtool/commands.h"

namespace {

const char kDescriptors[] = "\\proc\\self\\fd\\";

std::string DescriptorPath(int fd)
{
    return kDescriptors + std::to_string(fd);
}

} // namespace

std::string SystemError(const std::string& hostPath, int error)
{
    return hostPath + ": " + std::strerror(error);
}

HostFolder::~HostFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool HostFolder::Open(const std::string& hostPath, std::string* error)
{
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = SystemError(hostPath, errno);
        return false;
    }
    // The old descriptor is closed only after the new open has succeeded, so a failed Open leaves
    // the folder as it was.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_hostPath = hostPath;
    m_winPath = DescriptorPath(fd);
    return true;
}

bool HostFolder::OpenOrCreate(const std::string& hostPath, bool* created, std::string* error)
{
    // create_directories returns false without an error when the folder already exists, so
    // *created is false then.
    std::error_code ec;
    *created = std::filesystem::create_directories(hostPath, ec);
    if (ec) {
        *error = SystemError(hostPath, ec.value());
        return false;
    }
    return Open(hostPath, error);
}

HostCabinet::~HostCabinet()
{
    if (m_fileFd >= 0)
        ::close(m_fileFd);
}

bool HostCabinet::Open(const std::string& hostPath, std::string* error)
{
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // errno is read before close can change it.
        const int reason = fd < 0 ? errno : EISDIR;
        if (fd >= 0)
            ::close(fd);
        *error = SystemError(hostPath, reason);
        return false;
    }
    m_hostPath = hostPath;
    const std::filesystem::path path(hostPath);
    std::string folder = path.parent_path().string();
    // A bare file name has an empty parent, so the current folder is opened.
    if (!m_folder.Open(folder.empty() ? "." : folder, error)) {
        ::close(fd);
        return false;
    }
    const std::string name = path.filename().string();
    if (name.find('\\') == std::string::npos && win::Utf8ToCp936Exact(name, &m_winName) &&
        win::IsKeptName(m_winName)) {
        // Its own link fields come from the descriptor at hand.
        CabinetLink link;
        const bool isCabinet =
            ReadCabinetLink([fd](uint8_t* pb, unsigned cb) { return int(::read(fd, pb, cb)); }, &link);
        ::close(fd);
        m_winFolder = m_folder.WinPath() + '\\';
        return !isCabinet || StartAtFirstMember(link, error);
    } else {
        // The descriptor stays open until the destructor, since the name built from it is only
        // valid while it is.
        m_fileFd = fd;
        m_winFolder = kDescriptors;
        m_winName = std::to_string(fd);
    }
    return true;
}

// Given a later cabinet of a set, the work starts at the set's first cabinet beside it.
bool HostCabinet::StartAtFirstMember(const CabinetLink& link, std::string* error)
{
    std::string first;
    const std::string problem = FindFirstMember(WinPath().c_str(), link, &first);
    if (!problem.empty()) {
        *error = ForUser(problem, &m_folder);
        return false;
    }
    if (first == WinPath())
        return true;
    const std::string given = m_hostPath;
    m_winName = first.substr(m_winFolder.size());
    m_hostPath = ForUser(first, &m_folder);
    if (!g_bQuiet)
        std::fprintf(stderr, "cabtool: %s is a later cabinet of a set; starting at its first, %s\n",
                     given.c_str(), m_hostPath.c_str());
    return true;
}

std::string ForUser(const std::string& text, const HostFolder* a, const HostFolder* b)
{
    for (const HostFolder* folder : {a, b}) {
        if (!folder || folder->WinPath().empty())
            continue;
        const std::string& alias = folder->WinPath();
        size_t at = 0;
        while ((at = text.find(alias, at)) != std::string::npos) {
            const size_t end = at + alias.size();
            // A match counts only at a path boundary: with the alias \proc\self\fd\3, the text
            // \proc\self\fd\31\x is left alone.
            if (end == text.size() || text[end] == '\\') {
                std::string rest = win::Cp936ToUtf8(text.substr(end));
                for (char& c : rest)
                    if (c == '\\')
                        c = '/';
                // Only the first match is replaced: a is tried before b, and the rest of the text
                // is not searched again.
                return win::Cp936ToUtf8(text.substr(0, at)) + folder->HostPath() + rest;
            }
            at = end;
        }
    }
    return win::Cp936ToUtf8(text);
}
