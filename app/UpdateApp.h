// CUpdateApp: start-up. Reads the command line into the module-wide values below, then
// runs the update dialog modally; the program ends when the dialog ends, with exit status
// 0 only after a successful update.
#pragma once

#include <string>

#include "app/CommandLine.h"
#include "platform/ui/WinApp.h"

class CUpdateApp : public win::CWinApp {
public:
    CUpdateApp();

    // Always FALSE: the program ends when it returns.
    win::BOOL InitInstance() override;
    // The program's exit status: 0 when the update ran and succeeded, else 1 (a refused
    // command line, a cancelled dialog, a failed run).
    int ExitInstance() override;

private:
    int m_nExitCode = 1;
};

// Field 0: -1 for interactive mode, else the number of the client's waiting window.
extern int g_nWaitWnd;
// Field 1: the display name of the program being updated.
extern std::string g_strAppName;
// Module folder + "DownTemp\": the download folder, which holds the package, its unpack
// folder, and the installation's update journal and lock.
extern std::string g_strDownTemp;
// g_strDownTemp + field 2.
extern std::string g_strPackagePath;
// The folder whose files are replaced, with a trailing backslash.
extern std::string g_strTargetDir;

// Sets the values above from the command-line fields. A command line with fewer fields
// than its mode uses, with a used field longer than 259 characters, with a folder that is
// not below the module folder under names Windows keeps (one trailing backslash allowed)
// or with a package name that is not one below the download folder sets nothing: the user
// is told why and, in automatic mode, the waiting window receives -1. False then.
bool ApplyCommandFields(const CommandFields& fields);

// The folder of the running executable, ending in a backslash; asked of the system once
// (again only while the answer is empty).
std::string GetModuleFolder();
