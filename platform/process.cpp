// Starting programs through the shell.
#include "platform/process.h"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/host.h"
#include "platform/hostfile.h"
#include "platform/names.h"
#include "platform/path_call.h"
#include "platform/system.h"

namespace win {
namespace {

// The record only holds the pid. Closing its handle just destroys this record; the program is
// neither waited on nor stopped.
struct Process : detail::HandleObject {
    pid_t pid;
    explicit Process(pid_t id) : pid(id) {}
};

// Splits parameter text into arguments as a Windows command line is split: blanks
// separate; quotes group; 2n backslashes before a quote give n and the quote groups,
// 2n+1 give n and a literal quote; "" inside quotes is a literal quote.
std::vector<std::string> SplitParameters(const std::string& text) {
    // For example, a "b c" d\"e splits into a, b c and d"e. A lone "" still yields an empty
    // argument, because the quote sets inArgument.
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false, quoted = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            size_t count = 0;
            while (i < text.size() && text[i] == '\\') ++count, ++i;
            // A run of backslashes that is not followed by a quote is copied literally.
            if (i < text.size() && text[i] == '"') {
                current.append(count / 2, '\\');
                if (count % 2) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(count, '\\');
            }
        } else if (c == '"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
        } else {
            current += c;
            ++i;
        }
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}

bool EndsWithExe(const std::string& name) {
    // The extension is compared case-insensitively through NameKey, so ".exe" and ".Exe" both
    // match.
    return name.size() >= 4 && NameKey(name.substr(name.size() - 4)) == NameKey(".EXE");
}

// Returns 0 and the pid, or the Windows error.
DWORD Launch(const char* operation, const char* file, const char* parameters, const char* directory, int show,
             pid_t* pid) {
    // The start is recorded before the fault point and the path mapping, so refused launches and
    // launches failed by a fault are recorded too.
    faults::StartedProgram record{file ? file : "", parameters ? parameters : "", directory ? directory : "", "",
                                  show};
    char current[MAX_PATH * 4];
    if (GetCurrentDirectoryA(sizeof current, current) < sizeof current) record.currentFolder = current;
    faults::RecordStart(record);
    // An empty directory counts as absent, so Host2() stays empty and the program starts in the
    // current folder.
    detail::PathCall call(operation, file, directory && *directory ? directory : nullptr);
    if (!call) return GetLastError();

    std::string program = call.Host();
    const host::Ops& ops = host::Get();
    // Relative names come from the current folder, never from the search path.
    if (program[0] != '/') {
        char cwd[4096];
        if (!ops.getcwd(cwd, sizeof cwd)) return detail::ErrorFromErrno(errno);
        program = std::string(cwd) + "/" + program;
    }
    struct stat info;
    if (ops.stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ERROR_FILE_NOT_FOUND;
    // These are the execute bits the umask allows: 0111 under umask 022, and 0100 under 077. Only
    // ".exe" files get the missing bits added. The other mode bits are kept, and the chmod result
    // is ignored.
    mode_t allowed = 0111 & ~detail::ProcessUmask();
    if (EndsWithExe(program) && (info.st_mode & allowed) != allowed)
        ops.chmod(program.c_str(), (info.st_mode & 07777) | allowed);

    const std::string& folder = call.Host2();
    // The program, unquoted, becomes argv[0] ahead of the split parameters.
    std::vector<std::string> arguments = SplitParameters(Cp936ToUtf8(parameters ? parameters : ""));
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    // argv points into the strings of arguments, which must stay alive until spawn returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int error = ops.spawn(folder.empty() ? nullptr : folder.c_str(), argv.data(), pid);
    return error ? detail::ErrorFromErrno(error) : ERROR_SUCCESS;
}

}  // namespace

// ShellExecute callers take a value above 32 as success. On failure the Windows error itself is
// returned as the instance.
HINSTANCE ShellExecuteA(HWND, LPCSTR, LPCSTR file, LPCSTR parameters, LPCSTR directory, int showCommand) {
    pid_t pid = 0;
    DWORD error = Launch("ShellExecuteA", file, parameters, directory, showCommand, &pid);
    if (error) {
        detail::SetErrorAndErrno(error);
        return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(error));
    }
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
    if (!info) return detail::FailWith(ERROR_INVALID_PARAMETER, FALSE);
    pid_t pid = 0;
    DWORD error = Launch("ShellExecuteExA", info->lpFile, info->lpParameters, info->lpDirectory, info->nShow, &pid);
    // hProcess is cleared before the outcome is known, so it stays null on failure or when no
    // handle is asked for.
    info->hProcess = nullptr;
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(error ? error : 42));
    if (error) return detail::FailWith(error, FALSE);
    // The handle is only made when SEE_MASK_NOCLOSEPROCESS is set. The caller owns it and closes
    // it with CloseHandle.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = detail::RegisterHandle(std::make_unique<Process>(pid));
    return TRUE;
}

}  // namespace win
