// Windows paths on the host: code page, separators, name rules, case-insensitive lookup.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/host.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform_fixture.h"

namespace {

using kvtest::PlatformTest;

// Host() and Win() name the same scratch folder, in host form and in Windows form; a case's
// expected path is compared against Host() of it.
class PathsTest : public PlatformTest {};

// Only Game/Main.exe exists on disk, so any case naming it in another spelling must come back with
// the stored spelling, while New.txt, which does not exist, keeps the spelling it was given.
TEST_F(PathsTest, MapsWindowsPathsToHostPaths) {
    WriteFile(Host("Game/Main.exe"), "x");
    struct Case {
        std::string winRelative;  // appended to the scratch folder's Windows path
        std::string expected;     // relative to the scratch folder; empty: refused
        // The Windows error ToHostPath must return; 0 means success, and only then is the host
        // path checked.
        win::DWORD error;
    };
    const Case cases[] = {
        {"\\Game\\Main.exe", "Game/Main.exe", 0},
        {"\\game\\MAIN.EXE", "Game/Main.exe", 0},       // existing spelling wins
        {"/Game/main.exe", "Game/Main.exe", 0},         // '/' is a separator too
        {"\\GAME\\New.txt", "Game/New.txt", 0},         // a new name keeps its spelling
        {"\\Game\\Main.exe.", "Game/Main.exe", 0},      // trailing dots and blanks dropped
        {"\\Game\\Main.exe . ", "Game/Main.exe", 0},
        {"\\Game\\\\Main.exe", "Game/Main.exe", 0},     // doubled separators
        {"\\Game\\", "Game", 0},
        {"\\\x81\x5c.txt", "\xe4\xb9\x97.txt", 0},      // trail byte 0x5C is not a separator
        {"\\\xd6\xd0\xce\xc4\\a", "\xe4\xb8\xad\xe6\x96\x87/a", 0},
        {"\\a<b", "", win::ERROR_INVALID_NAME},
        {"\\a>b", "", win::ERROR_INVALID_NAME},
        {"\\a:b", "", win::ERROR_INVALID_NAME},
        {"\\a\"b", "", win::ERROR_INVALID_NAME},
        {"\\a|b", "", win::ERROR_INVALID_NAME},
        {"\\a?b", "", win::ERROR_INVALID_NAME},
        {"\\a*b\\c", "", win::ERROR_INVALID_NAME},
        {"\\a\x01" "b", "", win::ERROR_INVALID_NAME},
        {"\\a\xff", "", win::ERROR_INVALID_NAME},       // does not convert exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.winRelative);
        std::string host;
        // The Windows path is built by appending the case's text to Win(), so each case starts
        // from the scratch folder.
        win::DWORD error = win::ToHostPath((Win() + c.winRelative).c_str(), &host);
        EXPECT_EQ(error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(host, Host(c.expected));
        }
    }
}

TEST_F(PathsTest, LengthDriveAndWildcards) {
    std::string host;
    // Win(), a backslash and (259 - Win().size() - 1) letters add up to exactly 259 characters;
    // with a 20-character Win() that is 20 + 1 + 238 = 259. One letter more, 260 characters, must
    // be refused, so 259 is the longest length accepted.
    std::string longest = Win() + "\\" + std::string(259 - Win().size() - 1, 'a');
    EXPECT_EQ(win::ToHostPath(longest.c_str(), &host), 0u);
    EXPECT_EQ(win::ToHostPath((longest + "a").c_str(), &host), win::ERROR_FILENAME_EXCED_RANGE);
    // An empty path is reported as a path not found, not as an invalid name.
    EXPECT_EQ(win::ToHostPath("", &host), win::ERROR_PATH_NOT_FOUND);

    // A leading drive letter is accepted and dropped, so "C:" before the scratch folder maps to
    // the same host folder.
    ASSERT_EQ(win::ToHostPath(("C:" + Win() + "\\x").c_str(), &host), 0u);
    EXPECT_EQ(host, Host("x"));

    EXPECT_EQ(win::ToHostPath((Win() + "\\*.txt").c_str(), &host), win::ERROR_INVALID_NAME);
    // The third argument allows wildcards, but only in the last component: "*.txt" passes through
    // verbatim, while a '*' in a folder component is still refused.
    ASSERT_EQ(win::ToHostPath((Win() + "\\*.txt").c_str(), &host, true), 0u);
    EXPECT_EQ(host, Host("*.txt"));
    EXPECT_EQ(win::ToHostPath((Win() + "\\*\\a").c_str(), &host, true), win::ERROR_INVALID_NAME);
}

// What the platform keeps of a folder never outlives a change made there by anyone: every
// lookup answers as a fresh listing would, with notifications and without them.
TEST_F(PathsTest, CaseLookupFollowsEveryChangeToTheFolder) {
    // Each lookup must give the same answers whether or not change notifications are available, so
    // the whole sequence runs twice.
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "with notifications" : "without");
        win::host::Ops ops = win::host::Posix();
        // Making notifyInit fail with EMFILE forces the platform to work without notifications.
        if (!notifications) ops.notifyInit = [] { errno = EMFILE; return -1; };
        // The installed operations stay in force until Install(nullptr) at the end of the pass.
        win::host::Install(&ops);
        // Each pass starts from a folder that holds only d/Main.exe.
        std::filesystem::remove_all(Host("d"));
        WriteFile(Host("d/Main.exe"), "x");
        const auto lookup = [&](const std::string& relative) {
            std::string host;
            EXPECT_EQ(win::ToHostPath(Win(relative).c_str(), &host), 0u);
            // The result is returned relative to the scratch folder by cutting off Host() and its
            // slash, e.g. Host() + "/d/Main.exe" gives "d/Main.exe".
            return host.substr(Host().size() + 1);
        };
        EXPECT_EQ(lookup("d/main.exe"), "d/Main.exe");
        std::filesystem::rename(Host("d/Main.exe"), Host("d/MAIN.EXE"));
        // After a rename that changes only the case, the new spelling must be returned, not the
        // one seen by the previous lookup.
        EXPECT_EQ(lookup("d/main.exe"), "d/MAIN.EXE");
        std::filesystem::remove(Host("d/MAIN.EXE"));
        // Once no matching name exists, the spelling asked for is kept.
        EXPECT_EQ(lookup("d/main.exe"), "d/main.exe");
        WriteFile(Host("d/mAiN.eXe"), "x");
        EXPECT_EQ(lookup("d/MAIN.exe"), "d/mAiN.eXe");
        // Two names swapped in one step both still exist.
        WriteFile(Host("d/Other.txt"), "y");
        // RENAME_EXCHANGE swaps the two entries in one step, so both names still exist afterwards
        // and both lookups must still find their stored spellings.
        ASSERT_EQ(::renameat2(AT_FDCWD, Host("d/mAiN.eXe").c_str(), AT_FDCWD, Host("d/Other.txt").c_str(), RENAME_EXCHANGE), 0);
        EXPECT_EQ(lookup("d/main.exe"), "d/mAiN.eXe");
        EXPECT_EQ(lookup("d/other.TXT"), "d/Other.txt");
        // The folder itself replaced by another of the same name.
        std::filesystem::rename(Host("d"), Host("old"));
        WriteFile(Host("d/Third.dll"), "z");
        // The new d no longer holds Main.exe, so a listing of the old folder must not answer; the
        // requested spelling comes back.
        EXPECT_EQ(lookup("d/main.exe"), "d/main.exe");
        EXPECT_EQ(lookup("d/third.DLL"), "d/Third.dll");
        std::filesystem::remove_all(Host("old"));
        // Several names that Windows takes for one: the exact one, else the first in byte order.
        WriteFile(Host("d/third.dll"), "z");
        // Both third.dll and Third.dll now exist on the case-sensitive host. The exact spelling
        // wins; for THIRD.dll neither is exact, and 'T' (0x54) sorts before 't' (0x74), so
        // Third.dll is chosen.
        EXPECT_EQ(lookup("d/third.dll"), "d/third.dll");
        EXPECT_EQ(lookup("d/THIRD.dll"), "d/Third.dll");
        win::host::Install(nullptr);
    }
}

// A path below a folder named by its descriptor finds what the walk through /proc finds.
TEST_F(PathsTest, DescriptorFoldersAreLookedUpFromTheirDescriptor) {
    WriteFile(Host("d/file"), "abc");
    ASSERT_EQ(::symlink("file", Host("d/link").c_str()), 0);
    const int folder = ::open(Host("d").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    // A duplicate that is closed at once gives a descriptor number that is no longer open.
    const int closed = ::dup(folder);
    ::close(closed);
    const std::string fd = "/proc/self/fd/" + std::to_string(folder);
    // The names cover a file, a symbolic link, a missing name, a file used as a folder, "..", a
    // doubled slash, a descriptor number with a leading zero, the closed descriptor and the folder
    // itself. Each result must match what the kernel returns for the same /proc path.
    const std::string names[] = {fd + "/file", fd + "/link", fd + "/none", fd + "/file/x", fd + "/../d/file",
                                 fd + "//file", "/proc/self/fd/0" + std::to_string(folder) + "/file",
                                 "/proc/self/fd/" + std::to_string(closed) + "/file", fd};
    const win::host::Ops& ops = win::host::Posix();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        struct stat mine{}, walked{};
        errno = 0;
        // errno is saved right after the call, because the calls that follow may change it.
        const int got = ops.stat(name.c_str(), &mine), gotErrno = errno;
        EXPECT_EQ(got, ::stat(name.c_str(), &walked));
        // The error is compared only on failure; on success this check compares the saved value
        // with itself.
        EXPECT_EQ(gotErrno, got == 0 ? gotErrno : errno);
        EXPECT_EQ(mine.st_ino, walked.st_ino);
        errno = 0;
        const int lgot = ops.lstat(name.c_str(), &mine), lgotErrno = errno;
        EXPECT_EQ(lgot, ::lstat(name.c_str(), &walked));
        EXPECT_EQ(lgotErrno, lgot == 0 ? lgotErrno : errno);
        EXPECT_EQ(mine.st_ino, walked.st_ino);
        const int opened = ops.open(name.c_str(), O_RDONLY, 0), openErrno = errno;
        const int walkedFd = ::open(name.c_str(), O_RDONLY);
        EXPECT_EQ(opened >= 0, walkedFd >= 0);
        if (opened < 0 && walkedFd < 0) {
            EXPECT_EQ(openErrno, errno);
        }
        if (opened >= 0 && walkedFd >= 0) {
            EXPECT_EQ(::fstat(opened, &mine), 0);
            EXPECT_EQ(::fstat(walkedFd, &walked), 0);
            EXPECT_EQ(mine.st_ino, walked.st_ino);
            // Descriptors opened through ops must carry close-on-exec.
            EXPECT_NE(::fcntl(opened, F_GETFD) & FD_CLOEXEC, 0);
        }
        if (opened >= 0) ::close(opened);
        if (walkedFd >= 0) ::close(walkedFd);
    }
    ::close(folder);
}

TEST_F(PathsTest, HostPathsMapBack) {
    // Slashes become backslashes, names are converted from UTF-8 to code page 936, and a relative
    // path stays relative.
    EXPECT_EQ(win::FromHostPath("/opt/korvane/Update"), "\\opt\\korvane\\Update");
    EXPECT_EQ(win::FromHostPath("/\xe4\xb8\xad\xe6\x96\x87/a"), "\\\xd6\xd0\xce\xc4\\a");
    EXPECT_EQ(win::FromHostPath("rel/x"), "rel\\x");
}

// The plain converters replace what cannot be converted and still convert the rest; the Exact
// variants report false whenever anything had to be replaced.
TEST(CodePage, ConvertsBothWays) {
    struct Case {
        std::string cp936, utf8;
        bool exact;
    };
    const Case toUtf8[] = {
        {"plain ASCII", "plain ASCII", true},
        {"\xc9\xfd\xbc\xb6 ok", "\xe5\x8d\x87\xe7\xba\xa7 ok", true},
        {"a\xff" "b", "a\xef\xbf\xbd" "b", false},  // not a character: replaced, not dropped
        {"end\xd6", "end\xef\xbf\xbd", false},       // lead byte cut off
    };
    for (const Case& c : toUtf8) {
        SCOPED_TRACE(c.cp936);
        EXPECT_EQ(win::Cp936ToUtf8(c.cp936), c.utf8);
        std::string out;
        EXPECT_EQ(win::Cp936ToUtf8Exact(c.cp936, &out), c.exact);
    }
    const Case toCp936[] = {
        {"\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87", true},
        {"a?b", "a\xf0\x9f\x98\x80" "b", false},  // no such character in code page 936
    };
    for (const Case& c : toCp936) {
        SCOPED_TRACE(c.cp936);
        EXPECT_EQ(win::Utf8ToCp936(c.utf8), c.cp936);
        std::string out;
        EXPECT_EQ(win::Utf8ToCp936Exact(c.utf8, &out), c.exact);
    }
    // The lead bytes of code page 936 are 0x81 to 0xFE, so both ends are checked along with the
    // values just outside them.
    EXPECT_TRUE(win::IsDBCSLeadByte(0x81));
    EXPECT_TRUE(win::IsDBCSLeadByte(0xFE));
    EXPECT_FALSE(win::IsDBCSLeadByte(0x80));
    EXPECT_FALSE(win::IsDBCSLeadByte(0xFF));
}

TEST(Names, WildcardsMatchAsOnWindows) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*.*" matches a name with no dot and "Main.*" matches "main", comparisons ignore case, and
    // '?' takes one whole character even when it is three UTF-8 bytes.
    const Case cases[] = {
        {"*.*", "Main.exe", true},   {"*.*", "README", true},  {"*", "a.b.c", true},
        {"*.exe", "MAIN.EXE", true}, {"*.exe", "main.ex", false}, {"Main.*", "main", true},
        {"?ain.exe", "Main.exe", true}, {"?.txt", "\xe4\xb8\xad.txt", true},  // '?' is one character
        {"a*b*c", "axxbyyc", true},  {"a*b*c", "axxbyy", false}, {"Main.exe", "main.EXE", true},
        {"Main.exe", "Main.exe1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(Names, KeysCompareWithoutCase) {
    EXPECT_EQ(win::NameKey("main.exe"), win::NameKey("MAIN.EXE"));
    // Case folding must reach past ASCII, not just fold A to Z.
    EXPECT_EQ(win::NameKey("\xc3\xa9t\xc3\xa9"), win::NameKey("\xc3\x89T\xc3\x89"));  // beyond ASCII
    EXPECT_NE(win::NameKey("a"), win::NameKey("b"));
}

TEST_F(PathsTest, RuntimeFolderIsPrivate) {
    std::string folder = win::RuntimeFolder();
    // The fixture's environment puts the runtime folder under Host("run"), and the folder is
    // created with mode 0700.
    EXPECT_EQ(folder, Host("run/korvane"));
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(win::RuntimeObjectPath("mutex", "Korvane.Update"), folder + "/mutex.Korvane.Update");
    // An object path is the kind, a dot and the name, with '/', ' ' and '%' percent-encoded as
    // %2F, %20 and %25.
    EXPECT_EQ(win::RuntimeObjectPath("window", "a/b c%"), folder + "/window.a%2Fb%20c%25");

    ::unsetenv("XDG_RUNTIME_DIR");
    // Without XDG_RUNTIME_DIR, the folder falls back to one under /tmp named with the user id;
    // only the group and other bits are checked to be zero.
    std::string fallback = "/tmp/korvane-" + std::to_string(::getuid());
    EXPECT_EQ(win::RuntimeFolder(), fallback);
    EXPECT_EQ(Mode(fallback) & 077, 0u);
}

}  // namespace
