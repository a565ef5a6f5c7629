#include "app/UpdateApp.h"

#include "app/ResultReport.h"
#include "app/StepMessage.h"
#include "app/UpdateDlg.h"
#include "platform/names.h"
#include "platform/system.h"
#include "res/Resources.h"

int g_nWaitWnd = 0;
std::string g_strAppName;
std::string g_strPackagePath;
std::string g_strTargetDir;
std::string g_strDownTemp;

namespace {

// The folder field as a path below the updater's folder, its parts joined by backslashes,
// or empty when it does not name a folder there under the names given. One trailing
// backslash is allowed: the folder then reads the same.
std::string BelowModuleFolder(const std::string& field)
{
    std::vector<std::string> parts = win::SplitPath(field);
    if (parts.size() > 1 && parts.back().empty() && field.back() == '\\')
        parts.pop_back();
    std::string folder;
    for (const std::string& part : parts) {
        if (!win::IsKeptName(part))
            return {};
        folder += (folder.empty() ? "" : "\\") + part;
    }
    return folder;
}

}  // namespace

CUpdateApp::CUpdateApp()
{
    win::ui::AfxSetResourceModule(&res::UpdaterResources());
}

win::BOOL CUpdateApp::InitInstance()
{
    if (!win::AfxSocketInit()) {
        win::AfxMessageBox(IDP_SOCKETS_INIT_FAILED, win::MB_OK);
        return win::FALSE;
    }
    if (!ApplyCommandFields(CutCommandFields(win::GetCommandLineA())))
        return win::FALSE;

    CUpdateDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    m_nExitCode = dlg.m_nRunResult == 0 ? 0 : 1;
    return win::FALSE;
}

int CUpdateApp::ExitInstance()
{
    return m_nExitCode;
}

bool ApplyCommandFields(const CommandFields& fields)
{
    const bool haveNumber = fields.nCount >= 1 && !fields.bTooLong[0];
    const int nWaitWnd = haveNumber ? ReadFieldNumber(fields.szField[0]) : 0;
    const bool interactive = haveNumber && nWaitWnd == -1;
    const int needed = interactive ? 3 : 4;
    bool tooLong = false;
    for (int i = 0; i < needed; ++i)
        tooLong = tooLong || fields.bTooLong[i];
    const bool complete = fields.nCount >= needed && !tooLong;
    const std::string downTemp = GetModuleFolder() + "DownTemp\\";
    const std::string packagePath = downTemp + fields.szField[2];
    // The folder to update must lie below the updater's own folder: a drive, a leading
    // separator or a ".." part would send the update (and its deletions) elsewhere. The
    // package must lie below the download folder under the name given, or a run could
    // remove something else beside it.
    const std::string folder = complete && !interactive ? BelowModuleFolder(fields.szField[3]) : "";
    const bool badFolder = complete && !interactive && folder.empty();
    const bool badPackage = complete && !badFolder && !win::IsKeptRelativePath(fields.szField[2]);
    if (!complete || badFolder || badPackage) {
        if (badPackage)
            ShowStepMessage(IDS_EXTRACT_FAILED, packagePath.c_str());
        else
            win::AfxMessageBox(tooLong     ? IDS_ARGS_TOO_LONG
                               : badFolder ? IDS_ARGS_INVALID
                                           : IDS_ARGS_INCOMPLETE,
                               win::MB_OK);
        if (haveNumber && !interactive)
            SendUpdateResult(nWaitWnd, -1);
        return false;
    }

    g_nWaitWnd = nWaitWnd;
    g_strAppName = fields.szField[1];
    g_strDownTemp = downTemp;
    g_strPackagePath = packagePath;
    g_strTargetDir = interactive ? GetModuleFolder() : GetModuleFolder() + folder + "\\";
    return true;
}

std::string GetModuleFolder()
{
    static std::string folder;
    if (folder.empty()) {
        char path[win::MAX_PATH] = "";
        win::GetModuleFileNameA(nullptr, path, win::MAX_PATH);
        path[win::MAX_PATH - 1] = '\0';
        const std::string full(path);
        const size_t slash = full.find_last_of('\\');
        if (slash != std::string::npos)
            folder = full.substr(0, slash + 1);
    }
    return folder;
}
