// The step before unpacking, in an updater built with trusted keys: every cabinet of the
// package must carry a valid signature by one of them, for this set and its place in it.
// The checked cabinets stay open, and ExtractPackage unpacks from them alone.
#include "app/FileHelpers.h"
#include "app/StepMessage.h"
#include "app/TrustedKeys.h"
#include "app/UpdateApp.h"
#include "app/UpdateDlg.h"

int CUpdateDlg::CheckPackage()
{
    if (TrustedKeys().empty())
        return 0;
    // A missing package, or a path that is refused, is ExtractPackage's to report; it then
    // finds no checked cabinet to open either.
    if (!IsSafePackagePath(g_strPackagePath) || !PathExists(g_strPackagePath))
        return 0;
    if (m_checkedPackage.Run(g_strPackagePath, TrustedKeys()))
        return 0;
    ShowStepMessage(IDS_SIGNATURE_INVALID, g_strPackagePath.c_str());
    return -1;
}
