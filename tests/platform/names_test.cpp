// The one rule for names: what Windows keeps, the key under which the file system finds a
// path, and splitting code page 936 paths.
#include "platform/files.h"
#include "platform/names.h"
#include "platform_fixture.h"

namespace {

using kvtest::PlatformTest;

class NameRuleTest : public PlatformTest {};

TEST(NameRule, SplitsAtEitherSeparatorButNeverInsideACharacter) {
    using V = std::vector<std::string>;
    EXPECT_EQ(win::SplitPath("a\\b/c"), (V{"a", "b", "c"}));
    EXPECT_EQ(win::SplitPath("\\a\\\\b\\"), (V{"", "a", "", "b", ""}));
    EXPECT_EQ(win::SplitPath(""), (V{""}));
    // 0x81 0x5C is one character whose trail byte is a backslash.
    EXPECT_EQ(win::SplitPath("\x81\x5C\\x"), (V{"\x81\x5C", "x"}));
    EXPECT_EQ(win::SeparatorOffsets("\x81\x5C\\x/"), (std::vector<std::size_t>{2, 4}));
}

// Two paths have equal keys exactly when the platform opens them as one file.
TEST_F(NameRuleTest, EqualKeysAreExactlyThePathsThatOpenOneFile) {
    struct Case {
        const char* created;
        const char* other;
    } cases[] = {
        {"a.txt", "A.TXT"},
        {"\xA6\xC1.txt", "\xA6\xA1.txt"},         // Greek small and capital alpha
        {"\xA3\xE1.txt", "\xA3\xC1.txt"},         // full-width a and A
        {"bin\\a.txt", "BIN/a.txt"},
        {"a.txt", "a.txt. "},                     // trailing dots and blanks dropped
        {"a.txt", "b.txt"},
        {"a.txt", "a.txt1"},
        {"\xD6\xD0.txt", "\xCE\xC4.txt"},         // two different Chinese characters
        {"x\\\x81\x5C", "x\\\x81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.created) + " / " + c.other);
        std::filesystem::remove_all(Host());
        std::filesystem::create_directories(Host());
        const std::string folder = Win() + "\\";
        win::CreateDirectoryA((folder + "x").c_str(), nullptr);
        win::CreateDirectoryA((folder + "bin").c_str(), nullptr);
        const int fd = win::_open((folder + c.created).c_str(), win::_O_CREAT | win::_O_WRONLY, win::_S_IWRITE);
        ASSERT_GE(fd, 0);
        win::_close(fd);
        const bool sameFile = win::_access((folder + c.other).c_str(), 0) == 0;
        EXPECT_EQ(win::PathKey(c.created) == win::PathKey(c.other), sameFile);
    }
    EXPECT_EQ(win::PathKey("C:\\Client\\Sub\\"), win::PathKey("c:\\client\\SUB"));
}

TEST(NameRule, KeptNamesAndPaths) {
    for (const char* name : {"a.dll", ".hidden", "a b.txt", " lead", "a..b", "CONSOLE.dll",
                             "COM0", "COM10", "nul_x", "\xB8\xFC\xD0\xC2", "\x81\x7C.dll"})
        EXPECT_TRUE(win::IsKeptName(name)) << name;
    for (const char* name : {"", ".", "..", "a.", "a ", "a:b", "a|b", "a*b", "a\x01", "CON",
                             "con.txt", "NUL .txt", "lpt9", "\xB8", "a\\b", "a/b"})
        EXPECT_FALSE(win::IsKeptName(name)) << name;
    EXPECT_TRUE(win::IsKeptRelativePath("bin\\\x81\x5C\\a.dll"));
    EXPECT_TRUE(win::IsKeptRelativePath("bin/a.dll"));
    for (const char* path : {"\\a", "a\\", "a\\\\b", "..\\a", "C:\\a", "bin\\CON\\a"})
        EXPECT_FALSE(win::IsKeptRelativePath(path)) << path;
}

}  // namespace
