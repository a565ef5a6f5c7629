#include "app/Journal.h"

#include <set>
#include <string_view>

#include "app/FileHelpers.h"
#include "platform/win.h"

using namespace win;

namespace {

constexpr std::string_view kVersionLine = "KorvaneUpdateJournal 1";
// Far above the largest journal a manifest of 1024 entries gives; a bigger file is not one
// of ours and is not read into memory.
constexpr long kMaxJournalSize = 4 << 20;

std::string Join(const std::string& folder, const std::string& relative) {
    return folder + "\\" + relative;
}

// A relative path that stays below the folder: no drive, no leading separator, no part
// made of dots and blanks, nothing that would break the line format.
bool IsInside(const std::string& relative) {
    for (unsigned char c : relative)
        if (c < 0x20) return false;
    return IsKeptRelativePath(relative);
}

// Backups are named after their target followed by the decimal digits of the run's start.
bool IsBackupOf(const std::string& target, const std::string& backup) {
    if (backup.size() <= target.size() || backup.size() > target.size() + 10 ||
        backup.compare(0, target.size(), target) != 0)
        return false;
    for (size_t i = target.size(); i < backup.size(); ++i)
        if (backup[i] < '0' || backup[i] > '9') return false;
    return true;
}

// The path relative to the folder when it lies below it (as the file system compares
// names), else empty.
std::string RelativeTo(const std::string& folder, const std::string& path) {
    const std::u32string folderKey = PathKey(folder) + U'\\';
    const std::u32string key = PathKey(path);
    if (key.size() <= folderKey.size() || key.compare(0, folderKey.size(), folderKey) != 0) return {};
    // The relative part has as many parts as its key has after the folder's.
    const std::vector<std::string> parts = SplitPath(path);
    std::vector<std::string> folderParts = SplitPath(folder);
    if (folderParts.size() > 1 && folderParts.back().empty()) folderParts.pop_back();
    const size_t depth = folderParts.size();
    std::string relative;
    for (size_t i = depth; i < parts.size(); ++i) relative += (i == depth ? "" : "\\") + parts[i];
    return relative;
}

std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// One line after the folder line; false when it is not well formed.
bool ParseLine(std::string_view line, JournalRecord* record) {
    const std::vector<std::string> f = Fields(line);
    if (record->complete) {
        if (f.size() != 1 || f[0] != "replaced") return false;
        record->replaced = true;
        return true;
    }
    if (f.size() == 1 && f[0] == "end") {
        record->complete = true;
        return true;
    }
    if (f.size() == 2 && f[0] == "folder" && IsInside(f[1])) {
        record->newFolders.push_back(f[1]);
        return true;
    }
    if (f.size() == 4 && f[0] == "file" && (f[1] == "0" || f[1] == "1") && IsInside(f[2]) &&
        IsBackupOf(f[2], f[3])) {
        record->entries.push_back({f[2], f[3], f[1] == "1"});
        return true;
    }
    return false;
}

std::string Format(const JournalRecord& record) {
    std::string text = std::string(kVersionLine) + "\ntarget\t" + record.targetDir + "\n";
    for (const std::string& folder : record.newFolders) text += "folder\t" + folder + "\n";
    for (const JournalEntry& e : record.entries)
        text += "file\t" + std::string(e.hadOldFile ? "1" : "0") + "\t" + e.target + "\t" +
                e.backup + "\n";
    text += "end\n";
    if (record.replaced) text += "replaced\n";
    return text;
}

bool ReadWhole(const std::string& path, std::string* text) {
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) return false;
    char buffer[8192];
    bool ok = true;
    for (;;) {
        const int got = _read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text->append(buffer, got);
        if (static_cast<long>(text->size()) > kMaxJournalSize) {
            ok = false;
            break;
        }
    }
    _close(fd);
    return ok;
}

// The folder part of a path, without its separator.
std::string FolderOf(const std::string& path) {
    const std::vector<size_t> seps = SeparatorOffsets(path.c_str());
    return seps.empty() ? std::string() : path.substr(0, seps.back());
}

// Flushes the files and the entries of each existing folder together, with one wait per
// file system; false when that fails.
bool FlushTogether(std::vector<std::string> files, const std::set<std::string>& folders) {
    for (const std::string& folder : folders)
        if (PathExists(folder)) files.push_back(folder);
    return FlushPathsBuffers(files) != FALSE;
}

// The folders whose entries a run of the journal changes: the target folder, each
// target's folder and the folder holding each folder the run created.
std::set<std::string> TouchedFolders(const JournalRecord& record) {
    std::set<std::string> folders{record.targetDir};
    for (const JournalEntry& e : record.entries) folders.insert(FolderOf(Join(record.targetDir, e.target)));
    for (const std::string& folder : record.newFolders)
        folders.insert(FolderOf(Join(record.targetDir, folder)));
    return folders;
}

enum class Written { Nothing, Renamed, Durable };

// Temporary file, flushed; renamed over the journal in one step; then, when asked, the
// folder flushed, which makes the rename itself survive a loss of power. From the rename
// on, every later reader sees the new journal.
Written WriteAtomically(const std::string& path, const JournalRecord& record, bool flushFolder = true) {
    const std::string text = Format(record);
    const std::string temporary = path + ".tmp";
    if (PathExists(temporary)) {
        ClearReadOnly(temporary);
        _unlink(temporary.c_str());
    }
    const int fd = _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                         _S_IREAD | _S_IWRITE);
    if (fd < 0) return Written::Nothing;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const int put = _write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (put <= 0) ok = false;
        else done += put;
    }
    ok = ok && _commit(fd) == 0;
    ok = _close(fd) == 0 && ok;
    if (!ok || !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        _unlink(temporary.c_str());
        return Written::Nothing;
    }
    if (!flushFolder) return Written::Renamed;
    return FlushPathBuffers(FolderOf(path).c_str()) ? Written::Durable : Written::Renamed;
}

// Removes the journal and flushes its folder, so that the removal is not undone by a loss
// of power after later changes.
bool RemoveJournal(const std::string& path) {
    ClearReadOnly(path);
    if (_unlink(path.c_str()) != 0) return false;
    FlushPathBuffers(FolderOf(path).c_str());
    return true;
}

// Deletes a file the run created, read-only or not.
bool DeleteCreated(const std::string& path) {
    ClearReadOnly(path);
    return _unlink(path.c_str()) == 0;
}

// Puts every old file that is still aside back over its target, removes the new files of
// targets that had none, then the folders the run created, if they are empty. Entries with
// an old file but no backup already hold the old file.
bool RollBack(const JournalRecord& record) {
    bool ok = true;
    for (const JournalEntry& e : record.entries) {
        const std::string target = Join(record.targetDir, e.target);
        if (e.hadOldFile) {
            const std::string backup = Join(record.targetDir, e.backup);
            if (!PathExists(backup)) continue;
            if (PathExists(target) && !DeleteCreated(target)) ok = false;
            else if (!MoveFileA(backup.c_str(), target.c_str())) ok = false;
        } else if (PathExists(target) && !DeleteCreated(target)) {
            ok = false;
        }
    }
    for (auto folder = record.newFolders.rbegin(); folder != record.newFolders.rend(); ++folder)
        RemoveDirectoryA(Join(record.targetDir, *folder).c_str());  // kept when not empty
    return ok;
}

// Every new file is in place: only the backups that remain are deleted.
void Complete(const JournalRecord& record) {
    for (const JournalEntry& e : record.entries) {
        const std::string backup = Join(record.targetDir, e.backup);
        if (e.hadOldFile && PathExists(backup)) DeleteCreated(backup);
    }
}

// The folder a journal names must be the installation or lie below it, outside the
// download folder: a journal cannot send its deletions anywhere else.
bool InInstallation(const std::string& downTemp, const std::string& folder) {
    const std::string installation = FolderOf(FolderOf(downTemp));
    if (PathKey(folder) == PathKey(installation)) return true;
    const std::string relative = RelativeTo(installation, folder);
    return IsInside(relative) && PathKey(SplitPath(relative)[0]) != PathKey("DownTemp");
}

}  // namespace

std::string JournalPath(const std::string& downTemp) {
    return downTemp + "Update.journal";
}

bool ReadJournal(const std::string& path, JournalRecord* record) {
    *record = JournalRecord{};
    std::string text;
    if (!ReadWhole(path, &text)) return false;
    size_t lineNumber = 0;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(text.data() + start, end - start);
        switch (lineNumber++) {
        case 0:
            if (line != kVersionLine) return false;
            break;
        case 1:
            if (!line.starts_with("target\t") || line.size() == 7) return false;
            record->targetDir = line.substr(7);
            break;
        default:
            if (!ParseLine(line, record)) ++record->rejected;
        }
    }
    if (lineNumber < 2) return false;
    if (start < text.size()) ++record->rejected;  // a last line cut short
    return true;
}

UpdateJournal::Recovery UpdateJournal::Recover(const std::string& downTemp) {
    const std::string path = JournalPath(downTemp);
    if (!PathExists(path)) return Recovery::Nothing;

    JournalRecord record;
    if (!ReadJournal(path, &record) || !InInstallation(downTemp, record.targetDir))
        return Recovery::Unusable;
    bool ok = true;
    if (record.replaced) Complete(record);
    else ok = RollBack(record) && FlushTogether({}, TouchedFolders(record));
    if (!ok || !RemoveJournal(path)) return Recovery::RestoreFailed;
    return record.complete && record.rejected == 0 ? Recovery::Done : Recovery::DoneDamaged;
}

bool UpdateJournal::Begin(const std::string& downTemp, const char* targetDir,
                          const UpdateFileEntry* targets, int count) {
    m_path = JournalPath(downTemp);
    m_record = JournalRecord{};
    m_replacedOnDisk = false;
    m_record.targetDir = targetDir;
    m_record.complete = true;
    bool described = true;
    for (int i = 0; i < count && described; ++i) {
        JournalEntry entry{RelativeTo(targetDir, targets[i].FullPath),
                           RelativeTo(targetDir, targets[i].BackupPath), PathExists(targets[i].FullPath)};
        described = IsInside(entry.target) && IsBackupOf(entry.target, entry.backup);
        m_record.entries.push_back(std::move(entry));
    }
    if (described && WriteAtomically(m_path, m_record) == Written::Durable) return true;
    if (PathExists(m_path)) RemoveJournal(m_path);  // nothing moved yet
    return false;
}

bool UpdateJournal::RecordNewFolders(const std::vector<std::string>& folders) {
    if (m_path.empty()) return true;
    const size_t known = m_record.newFolders.size();
    for (const std::string& folder : folders) {
        const std::string relative = RelativeTo(m_record.targetDir, folder);
        if (relative.empty()) continue;  // the target folder or above it
        if (!IsInside(relative)) {
            m_record.newFolders.resize(known);
            return false;
        }
        m_record.newFolders.push_back(relative);
    }
    // Should a loss of power undo the rename, the earlier journal still describes every
    // file; only the new folders, empty after the rollback, would stay.
    if (m_record.newFolders.size() == known ||
        WriteAtomically(m_path, m_record, false) != Written::Nothing)
        return true;
    m_record.newFolders.resize(known);
    return false;
}

bool UpdateJournal::RecordReplaced(const UpdateFileEntry* targets, int count) {
    if (m_path.empty()) return true;
    std::vector<std::string> files(count);
    for (int i = 0; i < count; ++i) files[i] = targets[i].FullPath;
    if (!FlushTogether(std::move(files), TouchedFolders(m_record))) return false;
    m_record.replaced = true;
    // Once renamed into place the marker holds for every later start: a failing folder
    // flush after that cannot be undone and is not a reason to go back, but until the
    // marker is on disk the backups stay, and so does the journal that deletes them.
    const Written written = WriteAtomically(m_path, m_record);
    m_replacedOnDisk = written == Written::Durable;
    if (written != Written::Nothing) return true;
    m_record.replaced = false;
    return false;
}

void UpdateJournal::End(const UpdateFileEntry* targets, int count) {
    if (m_path.empty()) return;
    const std::string path = m_path;
    m_path.clear();
    if (m_record.replaced && !m_replacedOnDisk) return;  // the next start deletes the backups
    if (!m_record.replaced) {
        // An old file still aside: the next start puts it back.
        for (int i = 0; i < count; ++i)
            if (PathExists(targets[i].BackupPath)) return;
        // The restores must be on disk before the journal that would redo them goes.
        if (!FlushTogether({}, TouchedFolders(m_record))) return;
    }
    RemoveJournal(path);
}
