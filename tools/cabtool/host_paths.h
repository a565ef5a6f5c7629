// Host paths for the cabinet code. cabtool takes any Linux path for a cabinet, a destination
// or an input, but the cabinet code works on Windows paths, which refuse characters Linux
// allows (':', '?', ...) and text outside code page 936. A host folder is therefore opened
// once and named to that code by its descriptor, "\proc\self\fd\N", which the Windows
// mapping passes through unchanged; only names from inside a cabinet are appended to it,
// and those follow the Windows rules (no "..", no leading separator, no drive).
#pragma once
#include <string>

#include "cab/cabinet_set.h"

class HostFolder {
public:
    HostFolder() = default;
    ~HostFolder();
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    // Opens an existing folder; false with "PATH: reason" in *error.
    bool Open(const std::string& hostPath, std::string* error);
    // Opens the folder, creating it and its missing parents first; *created tells whether
    // the folder itself was made.
    bool OpenOrCreate(const std::string& hostPath, bool* created, std::string* error);

    // The Windows path naming the folder, without a trailing backslash.
    const std::string& WinPath() const { return m_winPath; }
    const std::string& HostPath() const { return m_hostPath; }

private:
    int m_fd = -1;
    std::string m_hostPath;
    std::string m_winPath;
};

// A cabinet named by a host path, as the reader opens it: the folder where the other
// cabinets of its set are looked for, and the cabinet's name in it. A cabinet whose own
// name Windows refuses is opened by its descriptor; the other members of its set are then
// not found (their names, stored in the cabinet, are looked for beside that descriptor).
class HostCabinet {
public:
    HostCabinet() = default;
    ~HostCabinet();
    HostCabinet(const HostCabinet&) = delete;
    HostCabinet& operator=(const HostCabinet&) = delete;

    // Opens the cabinet's folder and checks that the cabinet can be read; false with
    // "PATH: reason" in *error. A later cabinet of a set is replaced by the set's first,
    // found beside it by the previous-cabinet names (said on stderr); a member missing on
    // the way there fails, named.
    bool Open(const std::string& hostPath, std::string* error);

    // The cabinet folder with its trailing backslash, and the name in it (code page 936).
    const std::string& WinFolder() const { return m_winFolder; }
    const std::string& WinName() const { return m_winName; }
    std::string WinPath() const { return m_winFolder + m_winName; }
    const std::string& HostPath() const { return m_hostPath; }
    const HostFolder& Folder() const { return m_folder; }

private:
    bool StartAtFirstMember(const CabinetLink& link, std::string* error);

    HostFolder m_folder;
    std::string m_hostPath;
    std::string m_winFolder;
    std::string m_winName;
    int m_fileFd = -1;
};

// A text of the cabinet code made readable: every Windows path below one of the folders
// becomes the host path of the folder, then the rest in UTF-8 with '/'; the remaining text
// is converted from code page 936.
std::string ForUser(const std::string& text, const HostFolder* a, const HostFolder* b = nullptr);

// "PATH: reason" for a failed system call, the reason from the error number.
std::string SystemError(const std::string& hostPath, int error);
