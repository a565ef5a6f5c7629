// Fault rules: their text form, which call they hit, process exit, forced step results.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/files.h"
#include "platform/filetime.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "platform/system.h"
#include "platform_fixture.h"

namespace {

using kvtest::Child;
using kvtest::PlatformTest;

// Fixture for the fault-rule tests; MakeFile gives each test a real file to aim rules and calls
// at.
class FaultsTest : public PlatformTest {
protected:
    // Writes the one byte "x" at the relative host path and returns the same path in the Windows
    // spelling that the win:: calls take.
    std::string MakeFile(const std::string& relative) {
        WriteFile(Host(relative), "x");
        return Win(relative);
    }
};

TEST_F(FaultsTest, RuleTextIsCheckedWhole) {
    struct Case {
        const char* text;
        bool valid;
    };
    // A rule is name:glob:count with an optional action (exit, short, fail), or step:Name:result.
    // Rules are split by semicolons, spaces and a trailing ";" are allowed, and empty text holds
    // no rules. A call count of -1 or a word is refused, while a step result may be -1. One bad
    // rule makes the whole text fail.
    const Case cases[] = {
        {"MoveFileA:*Main.exe:1", true},
        {"any:*:37:exit", true},
        {"_write:*:1:short", true},
        {"CopyFileA:C:\\*:*:fail", true},  // a glob may hold colons
        {" step:ExtractPackage:-1 ; _open:*:0 ;", true},
        {"", true},
        {"MoveFileA:*", false},
        {"MoveFileA:*:x", false},
        {"MoveFileA:*:-1", false},
        {"step:Name", false},
        {"step:Name:one", false},
        {"_open:*:1; bad", false},
    };
    // The rule text is streamed into the failure message, so a mismatch names the case that was
    // judged wrongly.
    for (const Case& c : cases) EXPECT_EQ(win::faults::AddRules(c.text), c.valid) << c.text;
}

// A count of 2 fails the second call whose source or destination matches the glob. Calls that do
// not match are still counted by Calls but do not move the match count on.
TEST_F(FaultsTest, TheNthMatchingCallFails) {
    std::string main = MakeFile("Main.exe"), other = MakeFile("Other.dll");
    ASSERT_TRUE(win::faults::AddRules("MoveFileA:*Main.exe:2"));
    EXPECT_TRUE(win::MoveFileA(other.c_str(), Win("o1").c_str()));  // does not match, not counted
    EXPECT_TRUE(win::MoveFileA(main.c_str(), Win("m1").c_str()));   // first match
    // The failed move leaves m1 where it was, as the Exists check shows, so an injected failure
    // does nothing on disk.
    EXPECT_FALSE(win::MoveFileA(Win("m1").c_str(), main.c_str()));  // second: the destination matches
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(Host("m1")));
    // Only the second match fails, so a later match goes through again.
    EXPECT_TRUE(win::MoveFileA(Win("m1").c_str(), Win("MAIN.EXE").c_str()));  // third; case ignored in globs
    // Calls counts every MoveFileA call, matching or not: the o1, m1, failed and MAIN.EXE moves
    // make 4.
    EXPECT_EQ(win::faults::Calls("MoveFileA"), 4u);
}

TEST_F(FaultsTest, EveryCallOrAnyOperation) {
    std::string file = MakeFile("f");
    // A count of * fails every matching call, not only one.
    ASSERT_TRUE(win::faults::AddRules("GetFileAttributesA:*:*"));
    EXPECT_EQ(win::GetFileAttributesA(file.c_str()), win::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win::GetFileAttributesA(file.c_str()), win::INVALID_FILE_ATTRIBUTES);

    // Reset drops the counts as well as the rules. Otherwise the two GetFileAttributesA calls
    // above would bring "any" to 6 below instead of 4.
    win::faults::Reset();
    // "any" matches every operation, so one count runs across _access, GetFileAttributesA and
    // _open together.
    ASSERT_TRUE(win::faults::AddRules("any:*:3"));
    EXPECT_EQ(win::_access(file.c_str(), 0), 0);
    EXPECT_NE(win::GetFileAttributesA(file.c_str()), win::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win::_open(file.c_str(), win::_O_RDONLY), -1);  // the third call of any kind
    // For a C-runtime call, the injected failure shows as EACCES in errno.
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(win::_access(file.c_str(), 0), 0);
    EXPECT_EQ(win::faults::Calls("any"), 4u);
}

// "short" acts as a full disk: writes store half of what they are asked, anything else fails.
TEST_F(FaultsTest, ShortActsAsAFullDisk) {
    // Three rules in one text, each counting only its own operation.
    ASSERT_TRUE(win::faults::AddRules("_write:*:2:short;fwrite:*:1:short;CopyFileA:*:1:short"));
    const int fd = win::_open(Win("w").c_str(), win::_O_WRONLY | win::_O_CREAT, win::_S_IWRITE);
    ASSERT_NE(fd, -1);
    EXPECT_EQ(win::_write(fd, "abcd", 4), 4);
    // The cut-short write stores 2 of its 4 bytes ("ef") and sets the disk-full error. The next
    // write goes on after "ef", which gives "abcdefij".
    EXPECT_EQ(win::_write(fd, "efgh", 4), 2);
    EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
    EXPECT_EQ(win::_write(fd, "ij", 2), 2);  // only the second call was cut short
    win::_close(fd);
    EXPECT_EQ(ReadFile(Host("w")), "abcdefij");

    FILE* stream = win::fopen(Win("s").c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    // The first fwrite call is matched, so 6 one-byte items become 3.
    EXPECT_EQ(win::fwrite("123456", 1, 6, stream), 3u);
    win::fclose(stream);
    EXPECT_EQ(ReadFile(Host("s")), "123");

    // For an operation other than a write, "short" is a plain failure reporting both the Windows
    // disk-full error and ENOSPC.
    EXPECT_FALSE(win::CopyFileA(Win("w").c_str(), Win("copy").c_str(), win::FALSE));
    EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
    EXPECT_EQ(errno, ENOSPC);
}

// A child started with KORVANE_FAULTS in its environment obeys those rules. An exit rule that
// matches one of its calls kills it with SIGKILL, and a rule that never matches lets it exit with
// code 2 on its own.
TEST_F(FaultsTest, RulesReachOtherProcessesThroughTheEnvironment) {
    struct Case {
        const char* rules;
        bool killed;
    };
    const Case cases[] = {
        {"CreateWindowExA:WaitForUpdateResultWnd1:1:exit", true},
        {"any:*:1:exit", true},
        {"CreateWindowExA:Other*:1:exit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        Child waitwnd({kvtest::BinPath("waitwnd"), "-t", "0", "1"}, {std::string("KORVANE_FAULTS=") + c.rules});
        int status = waitwnd.Wait();
        // The exit action shows as death by SIGKILL rather than as a normal exit status.
        EXPECT_EQ(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, c.killed);
        if (!c.killed) {
            EXPECT_EQ(kvtest::ExitCode(status), 2);
        }
    }
}

// Reset rereads KORVANE_FAULTS, so environment rules take effect only after it. A step rule does
// not fail a call; it gives a named step a forced result.
TEST_F(FaultsTest, ForcedResultsAndResetReadTheEnvironment) {
    int result = 0;
    EXPECT_FALSE(win::faults::ForcedResult("ReadManifest", &result));
    ::setenv("KORVANE_FAULTS", "step:ReadManifest:-1;step:ReplaceFiles:1", 1);
    win::faults::Reset();
    // The forced value is written through the pointer: -1 for ReadManifest and 1 for ReplaceFiles.
    // A step without a rule reports false.
    EXPECT_TRUE(win::faults::ForcedResult("ReadManifest", &result));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(win::faults::ForcedResult("ReplaceFiles", &result));
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(win::faults::ForcedResult("BackupTargets", &result));

    ::setenv("KORVANE_FAULTS", "step:ReadManifest:-1;nonsense", 1);  // malformed: ignored whole
    win::faults::Reset();
    EXPECT_FALSE(win::faults::ForcedResult("ReadManifest", &result));
    ::unsetenv("KORVANE_FAULTS");

    // Step rules can also be added directly, and Reset drops them again, because the environment
    // variable has been removed by now and nothing is reloaded.
    win::faults::AddRules("step:ExtractPackage:1");
    EXPECT_TRUE(win::faults::ForcedResult("ExtractPackage", &result));
    win::faults::Reset();
    EXPECT_FALSE(win::faults::ForcedResult("ExtractPackage", &result));
}

// Sends a message to a window by its wire format alone, and waits for the answer.
void SendRaw(const std::string& socketPath) {
    // Nothing is checked here: a failed connect or write only closes the socket. The caller needs
    // nothing from this but the release of a waiting receiver.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path short instead of running past it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Aggregate initialization zero-fills every byte after the fifth.
    const unsigned char request[16] = {'K', 'W', 'M', '1', 1};
    char answer[8];
    // The read happens only after a connect and a full write. Its result is discarded with
    // (void)!, and the answer is never looked at.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, request, sizeof request) == sizeof request)
        (void)!::read(fd, answer, sizeof answer);
    ::close(fd);
}

// Each operation the platform offers passes its fault point: a rule for it makes the call
// fail and say so (the access-denied error), and without the rule the same call works.
// Operations that cannot fail (the text of the command line, the clock, a pause, closing
// a stream) are still counted.
TEST_F(FaultsTest, EveryOperationReportsAnInjectedFailure) {
    using namespace win;
    const std::string file = MakeFile("file");
    // Each of these files is used up by one successful call below: u1 and u2 are deleted, move and
    // moveEx are renamed, and tree/x goes with the shell delete.
    for (const char* name : {"u1", "u2", "move", "moveEx", "tree/x"}) MakeFile(name);
    // The folder that RemoveDirectoryA removes.
    std::filesystem::create_directory(Host("rd"));
    // The descriptor and stream are opened with the host's own calls, ready for the win:: read,
    // write, seek and flush calls under test.
    const int fd = ::open(Host("file").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    FILE* stream = std::fopen(Host("file").c_str(), "r+");
    ASSERT_NE(stream, nullptr);
    WIN32_FIND_DATAA found;
    // A listing kept open so that FindNextFileA has entries to step through.
    const HANDLE listing = FindFirstFileA((Win() + "\\*.*").c_str(), &found);
    // A handle for the file-time calls.
    const HANDLE opened = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    // The window gives FindWindowA and SendMessageA a target.
    MessageWindow window;
    ASSERT_TRUE(window.Create("kvtest.faults"));
    const HWND hwnd = FindWindowA(nullptr, "kvtest.faults");
    char buffer[MAX_PATH];
    FILETIME time{};
    SHELLEXECUTEINFOA shell{};
    shell.cbSize = sizeof shell;
    shell.lpFile = "\\bin\\true";
    // The names in pFrom are ended by an empty name, so the path needs a second NUL after its own
    // terminator.
    std::string tree = Win("tree");
    tree.push_back('\0');
    SHFILEOPSTRUCTA deletion{};
    deletion.wFunc = FO_DELETE;
    deletion.pFrom = tree.c_str();

    struct Case {
        const char* operation;
        std::function<bool()> succeeds;
    };
    // Each lambda reports whether the operation succeeded. Some close what they open, since every
    // case runs twice: first under a rule, where it must fail without effect, then without one,
    // where it must work.
    const Case cases[] = {
        {"_access", [&] { return _access(file.c_str(), 0) == 0; }},
        {"_unlink", [&] { return _unlink(Win("u1").c_str()) == 0; }},
        {"DeleteFileA", [&] { return DeleteFileA(Win("u2").c_str()) != FALSE; }},
        {"_mkdir", [&] { return _mkdir(Win("m1").c_str()) == 0; }},
        {"CreateDirectoryA", [&] { return CreateDirectoryA(Win("m2").c_str(), nullptr) != FALSE; }},
        {"RemoveDirectoryA", [&] { return RemoveDirectoryA(Win("rd").c_str()) != FALSE; }},
        {"_chdir", [&] { return _chdir(Win().c_str()) == 0; }},
        {"_open", [&] { const int f = _open(file.c_str(), _O_RDONLY); return f >= 0 && ::close(f) == 0; }},
        {"_read", [&] { return _read(fd, buffer, 1) >= 0; }},
        {"_write", [&] { return _write(fd, "x", 1) == 1; }},
        {"_lseek", [&] { return _lseek(fd, 0, 0) == 0; }},
        {"_close", [&] { return _close(::dup(fd)) == 0; }},
        {"_commit", [&] { return _commit(fd) == 0; }},
        {"FlushPathBuffers", [&] { return FlushPathBuffers(file.c_str()) != FALSE; }},
        {"FlushPathsBuffers", [&] { return FlushPathsBuffers({file, Win()}) != FALSE; }},
        {"CreateAnonymousTempFile", [&] { const int f = CreateAnonymousTempFile(); return f >= 0 && ::close(f) == 0; }},
        {"MoveFileA", [&] { return MoveFileA(Win("move").c_str(), Win("moved").c_str()) != FALSE; }},
        {"MoveFileExA", [&] { return MoveFileExA(Win("moveEx").c_str(), Win("file2").c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE; }},
        {"CopyFileA", [&] { return CopyFileA(file.c_str(), Win("copy").c_str(), FALSE) != FALSE; }},
        {"GetFileAttributesA", [&] { return GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES; }},
        {"SetFileAttributesA", [&] { return SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL) != FALSE; }},
        {"GetCurrentDirectoryA", [&] { return GetCurrentDirectoryA(sizeof buffer, buffer) > 0; }},
        {"FindFirstFileA", [&] { const HANDLE h = FindFirstFileA(file.c_str(), &found); return h != INVALID_HANDLE_VALUE && FindClose(h); }},
        {"FindNextFileA", [&] { return FindNextFileA(listing, &found) != FALSE; }},
        {"FindClose", [&] { return FindClose(FindFirstFileA((Win() + "\\*.*").c_str(), &found)) != FALSE; }},
        {"SHFileOperationA", [&] { return SHFileOperationA(&deletion) == 0; }},
        {"fopen", [&] { FILE* f = win::fopen(file.c_str(), "rb"); return f && std::fclose(f) == 0; }},
        {"fread", [&] { return win::fread(buffer, 1, 1, stream) == 1; }},
        {"fwrite", [&] { return win::fwrite("x", 1, 1, stream) == 1; }},
        {"fseek", [&] { return win::fseek(stream, 0, SEEK_SET) == 0; }},
        {"ftell", [&] { return win::ftell(stream) >= 0; }},
        {"DosDateTimeToFileTime", [&] { return DosDateTimeToFileTime(0x5021, 0x6000, &time) != FALSE; }},
        {"LocalFileTimeToFileTime", [&] { return LocalFileTimeToFileTime(&time, &time) != FALSE; }},
        {"CreateFileA", [&] { const HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); return h != INVALID_HANDLE_VALUE && CloseHandle(h); }},
        {"SetFileTime", [&] { return SetFileTime(opened, nullptr, nullptr, &time) != FALSE; }},
        {"GetFileTime", [&] { return GetFileTime(opened, nullptr, nullptr, &time) != FALSE; }},
        {"CloseHandle", [&] { return CloseHandle(CreateMutexA(nullptr, FALSE, nullptr)) != FALSE; }},
        {"CreateMutexA", [&] { const HANDLE h = CreateMutexA(nullptr, FALSE, "kvtest.faults"); return h && CloseHandle(h); }},
        {"ShellExecuteA", [&] { return reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, nullptr, "\\bin\\true", "", nullptr, 0)) > 32; }},
        {"ShellExecuteExA", [&] { return ShellExecuteExA(&shell) != FALSE; }},
        {"GetModuleFileNameA", [&] { return GetModuleFileNameA(nullptr, buffer, sizeof buffer) > 0; }},
        {"GetSystemDirectoryA", [&] { return GetSystemDirectoryA(buffer, sizeof buffer) > 0; }},
        {"GetEnvironmentVariableA", [&] { return GetEnvironmentVariableA("XDG_RUNTIME_DIR", buffer, sizeof buffer) > 0; }},
        {"AfxSocketInit", [&] { return AfxSocketInit() != FALSE; }},
        {"FindWindowA", [&] { return FindWindowA(nullptr, "kvtest.faults") != nullptr; }},
        {"SendMessageA", [&] {
             // Receive runs on its own thread because SendMessageA waits for the answer. The
             // handler answers 7.
             std::thread receiver([&] { window.Receive([](UINT, WPARAM, LPARAM) -> LRESULT { return 7; }, 5000); });
             const LRESULT answer = SendMessageA(hwnd, 1, 0, 0);
             // A message refused by a rule never reached the window, so a raw message on the
             // window's socket releases the receiver before the join.
             if (answer != 7) SendRaw(RuntimeObjectPath("window", "kvtest.faults"));  // the receiver still waits
             receiver.join();
             return answer == 7;
         }},
        {"CreateWindowExA", [&] { MessageWindow other; return other.Create("kvtest.other"); }},
    };
    // For each operation, a rule for it alone is set, the call must fail with the access-denied
    // error and be counted, and after Reset the same call must succeed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        faults::Reset();
        // A count of 0 with the glob * makes the next call of the operation fail, whatever its
        // path.
        ASSERT_TRUE(faults::AddRules((std::string(c.operation) + ":*:0").c_str()));
        // Last error is cleared first, so the check below shows the injected failure set it and no
        // earlier call did.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(c.succeeds());
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_GE(faults::Calls(c.operation), 1u);
        faults::Reset();
        EXPECT_TRUE(c.succeeds());
    }
    // Each pass makes all four calls once after Reset and checks that the named one was counted
    // exactly once. win::fclose uses up the stream, so it is reopened with the host fopen for the
    // next pass.
    for (const char* operation : {"GetCommandLineA", "Sleep", "time", "fclose"}) {
        SCOPED_TRACE(operation);
        faults::Reset();
        GetCommandLineA();
        Sleep(0);
        win::time(nullptr);
        win::fclose(stream);
        stream = nullptr;
        EXPECT_EQ(faults::Calls(operation), 1u);
        stream = std::fopen(Host("file").c_str(), "r");
    }
    std::fclose(stream);
    CloseHandle(opened);
    FindClose(listing);
    ::close(fd);
}

}  // namespace
