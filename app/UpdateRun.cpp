// The update run: the installation's lock and journal around the steps in order, and the
// report of their result.
#include "app/FileHelpers.h"
#include "app/Journal.h"
#include "app/Leftovers.h"
#include "app/ResultReport.h"
#include "app/StepMessage.h"
#include "app/UpdateApp.h"
#include "app/UpdateDlg.h"
#include "app/UpdateFiles.h"
#include "app/UpdateLock.h"
#include "platform/faults.h"
#include "platform/win.h"
#include "platform/ui/WinApp.h"

using namespace win;

namespace {

struct Step {
    const char* name;          // also the name a test rule "step:NAME:VALUE" forces
    int (CUpdateDlg::*run)();  // 0 for success
    UINT failureMessage;       // shown by the run when the step fails; 0: none (or its own)
};

constexpr Step kSteps[] = {
    {"ExtractPackage", &CUpdateDlg::ExtractPackage, 0},
    {"LocateExtractedFolder", &CUpdateDlg::LocateExtractedFolder, IDS_PACKAGE_FAULTY},
    {"ReadManifest", &CUpdateDlg::ReadManifest, 0},
    {"BackupTargets", &CUpdateDlg::BackupTargets, 0},  // begins the journal
    {"ReplaceFiles", &CUpdateDlg::ReplaceFiles, 0},    // records "replaced" in it
    {"RegisterComponents", &CUpdateDlg::RegisterComponents, 0},
};

// Puts right a run that the installation's journal shows was interrupted. False when this
// run must not go on.
bool RecoverInterruptedRun() {
    switch (UpdateJournal::Recover(g_strDownTemp)) {
    case UpdateJournal::Recovery::Nothing:
    case UpdateJournal::Recovery::Done:
        return true;
    case UpdateJournal::Recovery::DoneDamaged:
        ShowStepMessage(IDS_JOURNAL_DAMAGED, JournalPath(g_strDownTemp).c_str());
        return true;
    case UpdateJournal::Recovery::Unusable:
        ShowStepMessage(IDS_JOURNAL_UNUSABLE, JournalPath(g_strDownTemp).c_str());
        return false;
    case UpdateJournal::Recovery::RestoreFailed:
        break;
    }
    ShowStepMessage(IDS_RESTORE_FAILED);
    return false;
}

}  // namespace

int CUpdateDlg::RunSteps()
{
    for (const Step& step : kSteps) {
        int result;
        if (!faults::ForcedResult(step.name, &result))  // test seam
            result = (this->*step.run)();
        if (result != 0) {
            if (step.failureMessage != 0)
                ShowStepMessage(step.failureMessage);
            return result;
        }
    }
    return 0;
}

// Under the installation's lock: an interrupted run is put right first, abandoned unpack
// folders go, then the steps run; the run's own journal goes once they have finished,
// whatever their result. Without a download folder there is no package, no journal and
// nothing to lock: the first step reports the missing package. Messages wait until the
// lock is released.
int CUpdateDlg::RunUpdate()
{
    HeldStepMessages messages;
    UpdateLock lock;
    int result = -1;
    if (!PathExists(g_strDownTemp)) {
        result = RunSteps();
    } else if (!lock.Acquire(g_strDownTemp)) {
        ShowStepMessage(IDS_JOURNAL_WRITE_FAILED, UpdateLock::PathIn(g_strDownTemp).c_str());
    } else if (RecoverInterruptedRun()) {
        RemoveAbandonedUnpackFolders(g_strDownTemp);
        result = RunSteps();
        m_journal.End(g_TargetFiles, m_nFileCount);
    }
    lock.Release();
    messages.Show();
    return result;
}

void CUpdateDlg::OnOK()
{
    m_nRunResult = RunUpdate();
    if (g_nWaitWnd != -1) {
        SendUpdateResult(g_nWaitWnd, m_nRunResult);
    } else if (m_nRunResult == 0) {
        m_strStatus = ui::AfxLoadString(IDS_UPDATE_SUCCEEDED);
        UpdateData(FALSE);
        Sleep(500);
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpFile = m_szClientExe;
        info.lpParameters = "";
        info.nShow = SW_SHOW;
        if (ShellExecuteExA(&info) && info.hProcess)
            CloseHandle(info.hProcess);
    } else {
        m_strStatus = ui::AfxLoadString(IDS_UPDATE_FAILED);
        UpdateData(FALSE);
    }
    CDialog::OnOK();
}
