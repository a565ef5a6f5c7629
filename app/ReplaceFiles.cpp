// Steps four and five: moving every installed file that is replaced aside, then copying
// the new files into place, with the old files moved back when that fails.
#include <string>
#include <vector>

#include "app/FileHelpers.h"
#include "app/Journal.h"
#include "app/StepMessage.h"
#include "app/UpdateApp.h"
#include "app/UpdateDlg.h"
#include "app/UpdateFiles.h"
#include "platform/win.h"

using namespace win;

namespace {

// Puts the file moved aside back in its place, dropping whatever stands there now.
bool MoveBack(const UpdateFileEntry& t) {
    if (PathExists(t.FullPath)) {
        ClearReadOnly(t.FullPath);
        _unlink(t.FullPath);
    }
    return MoveFileA(t.BackupPath, t.FullPath) != FALSE;
}

}  // namespace

int CUpdateDlg::BackupTargets() {
    // The journal describes the run before the first file moves.
    if (!m_journal.Begin(g_strDownTemp, m_szTargetDir, g_TargetFiles, m_nFileCount)) {
        ShowStepMessage(IDS_JOURNAL_WRITE_FAILED, JournalPath(g_strDownTemp).c_str());
        return -1;
    }
    int failed = -1;
    for (int i = 0; i < m_nFileCount && failed < 0; ++i) {
        const UpdateFileEntry& t = g_TargetFiles[i];
        if (!PathExists(t.FullPath)) continue;
        ClearReadOnly(t.FullPath);
        if (!MoveFileA(t.FullPath, t.BackupPath)) {
            ShowStepMessage(IDS_TARGET_IN_USE, t.FullPath, g_strAppName.c_str());
            failed = i;
        }
    }
    if (failed < 0) return 0;

    // Entries without a backup simply fail to move back.
    for (int j = 0; j < failed; ++j) MoveBack(g_TargetFiles[j]);
    return -1;
}

int CUpdateDlg::ReplaceFiles() {
    bool copied = true;
    for (int n = 0; n < m_nFileCount && copied; ++n) {
        const UpdateFileEntry& s = g_SourceFiles[n];
        const UpdateFileEntry& t = g_TargetFiles[n];
        if (!EnsureParentFolder(t.FullPath)) {
            copied = false;
        } else if (!CopyFileKeepAttributes(s.FullPath, t.FullPath)) {
            ShowStepMessage(IDS_REPLACE_FAILED, s.FullPath, t.FullPath);
            copied = false;
        }
    }

    // Backups are deleted only once every new file is on disk and that is recorded.
    if (copied && !m_journal.RecordReplaced(g_TargetFiles, m_nFileCount)) {
        ShowStepMessage(IDS_JOURNAL_WRITE_FAILED, m_journal.Path().c_str());
        copied = false;
    }
    if (copied) {
        if (m_journal.ReplacedOnDisk())
            for (int i = 0; i < m_nFileCount; ++i)
                if (PathExists(g_TargetFiles[i].BackupPath)) _unlink(g_TargetFiles[i].BackupPath);
        return 0;
    }

    // Every old file goes back, also those of the entries not reached: a target whose old
    // file stayed under its backup name would be missing. Entries that had no old file
    // keep their new one.
    for (int j = 0; j < m_nFileCount; ++j) {
        const UpdateFileEntry& t = g_TargetFiles[j];
        if (!PathExists(t.BackupPath)) continue;
        if (!MoveBack(t)) {
            ShowStepMessage(IDS_RESTORE_FAILED);
            break;
        }
    }
    return -1;
}

BOOL CUpdateDlg::EnsureParentFolder(const char* path) {
    const std::vector<std::size_t> separators = SeparatorOffsets(path);
    if (separators.empty()) return FALSE;
    if (_access(std::string(path, separators.back() + 1).c_str(), 0) == 0) return TRUE;

    // Below the first folder that is missing every folder is missing.
    std::vector<std::string> missing;
    for (std::size_t at : separators)
        if (!missing.empty() || _access(std::string(path, at + 1).c_str(), 0) != 0)
            missing.emplace_back(path, at);
    if (missing.empty()) return TRUE;
    // Recorded first, so that an interrupted run's folders are removed with it.
    if (!m_journal.RecordNewFolders(missing)) {
        ShowStepMessage(IDS_JOURNAL_WRITE_FAILED, m_journal.Path().c_str());
        return FALSE;
    }
    for (const std::string& folder : missing)
        if (_mkdir((folder + "\\").c_str()) != 0) return FALSE;
    return TRUE;
}
