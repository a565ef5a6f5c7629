// The third step: reading the update manifest into the file tables.
#include <cstdio>
#include <cstring>
#include <string>
#include <set>

#include "app/FileHelpers.h"
#include "app/StepMessage.h"
#include "app/UpdateDlg.h"
#include "app/UpdateFiles.h"
#include "app/UpdateApp.h"
#include "platform/win.h"

using namespace win;

UpdateFileEntry g_SourceFiles[kMaxUpdateFiles];
UpdateFileEntry g_TargetFiles[kMaxUpdateFiles];

namespace {

// The target's path below the updated folder (FilePath without its leading backslash,
// then FileName), or empty when the entry does not name a file there under the names
// given: no leading backslash, a part Windows would refuse, shorten or take for a device,
// or a '/', which the manifest does not use as a separator.
std::string RelativeTarget(const char* filePath, const char* fileName) {
    if (filePath[0] != '\\') return {};
    const std::string relative = std::string(filePath + 1) + fileName;
    if (relative.find('/') != std::string::npos || !IsKeptRelativePath(relative)) return {};
    return relative;
}

// True when the path is the download folder or lies inside it (the package, its unpack
// folder, the journal and the lock live there).
bool InDownloadFolder(const char* path) {
    if (g_strDownTemp.empty()) return false;
    std::u32string folder = PathKey(g_strDownTemp);
    const std::u32string key = PathKey(path);
    if (key == folder) return true;
    folder += U'\\';
    return key.compare(0, folder.size(), folder) == 0;
}

// Far above what the format needs (1024 entries of two values of 259 characters, some
// 600 KB); every query scans the whole text, so a larger manifest, which a small package
// can unpack to, would keep the run busy for hours.
constexpr long kMaxManifestSize = 4L << 20;

bool TooLarge(const char* path) {
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd == -1) return false;  // loading reports it
    const long size = _lseek(fd, 0, SEEK_END);
    _close(fd);
    return size > kMaxManifestSize;
}

// Writes the text into the field; false when it does not fit in 259 characters.
template <std::size_t N>
bool Compose(char (&field)[N], const char* format, const char* a, const char* b, const char* c = "") {
    const int length = std::snprintf(field, N, format, a, b, c);
    return length >= 0 && length < MAX_PATH;
}

}  // namespace

int CUpdateDlg::ReadManifest() {
    if (TooLarge(m_strManifestPath.c_str()) || m_ini.Load(m_strManifestPath.c_str()) != 0) return 1;
    m_ini.GetInt("VerInfo", "UpdateFileNum", &m_nFileCount, -1);
    if (m_nFileCount <= 0 || m_nFileCount > kMaxUpdateFiles) return -1;

    const std::string stamp = std::to_string(static_cast<unsigned>(m_tStart));
    std::set<std::u32string> targets;
    for (int i = 1; i <= m_nFileCount; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "File%d", i);
        UpdateFileEntry& s = g_SourceFiles[i - 1];
        UpdateFileEntry& t = g_TargetFiles[i - 1];
        std::memset(&s, 0, sizeof s);
        m_ini.GetString(section, "FileName", s.FileName, sizeof s.FileName, "");
        m_ini.GetString(section, "FilePath", s.FilePath, sizeof s.FilePath, "");
        m_ini.GetInt(section, "RegFlag", &s.RegFlag, 0);

        // Refuse entries that would address something outside the two folders or inside
        // the download folder, name a folder or a device, hold a name Windows refuses or
        // shortens, overflow the path fields (the backup name included) or replace a file
        // that another entry replaces, as the file system compares names: backing up and
        // restoring rely on one distinct target file per entry.
        const std::string relative = RelativeTarget(s.FilePath, s.FileName);
        bool valid = !relative.empty() &&
                     Compose(s.FullPath, "%s%s%s", m_strExtractedDir.c_str(), s.FilePath, s.FileName);
        t = s;
        valid = valid && Compose(t.FullPath, "%s%s%s", m_szTargetDir, t.FilePath, t.FileName) &&
                Compose(t.BackupPath, "%s%s", t.FullPath, stamp.c_str()) &&
                !InDownloadFolder(t.FullPath) && targets.insert(PathKey(relative)).second;
        if (!valid) {
            const std::string entry = std::string(s.FilePath) + s.FileName;
            ShowStepMessage(IDS_MANIFEST_ENTRY_INVALID, section, entry.c_str());
            return -1;
        }

        if (!PathExists(s.FullPath)) {
            ShowStepMessage(IDS_LISTED_FILE_MISSING, s.FullPath);
            return -1;
        }
    }
    return 0;
}
