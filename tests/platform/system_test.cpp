// Command line, own location, system folder, environment, clock and socket start-up.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/system.h"
#include "platform_fixture.h"

namespace {

using kvtest::Child;
using kvtest::PlatformTest;

// Run as a child with this variable set, the test program prints its command line.
const bool kPrintsCommandLine = [] {
    // This initializer runs before main, so a child started with the variable set prints its
    // command line and leaves through _Exit before any test runs; _Exit also skips exit handlers
    // and static destructors.
    if (std::getenv("KV_PRINT_COMMAND_LINE")) {
        std::fputs(win::GetCommandLineA(), stdout);
        std::fflush(stdout);
        std::_Exit(0);
    }
    return false;
}();

std::string SelfPath() {
    char path[4096];
    // readlink adds no terminator, so the length it returns builds the string, and a failure gives
    // an empty string.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, length > 0 ? length : 0);
}

class SystemTest : public PlatformTest {};

TEST_F(SystemTest, CommandLineIsArgvJoinedInCodePage936) {
    // UTF-8 arguments are converted to code page 936, and the arguments are joined with single
    // blanks with no quoting added, so doubled blanks and quotes appear as passed.
    Child self({SelfPath(), "^3^Game^\xe5\x8c\x85.cab^Sub^", "two  blanks", "\"q\""}, {"KV_PRINT_COMMAND_LINE=1"});
    EXPECT_EQ(self.ReadAll(), SelfPath() +
                                  " ^3^Game^\xb0\xfc.cab^Sub^ two  blanks \"q\"");
    EXPECT_EQ(kvtest::ExitCode(self.Wait()), 0);

    win::faults::OverrideCommandLine("Update ^-1^Game^p.cab^");
    EXPECT_STREQ(win::GetCommandLineA(), "Update ^-1^Game^p.cab^");
}

TEST_F(SystemTest, ModuleFileNameIsTheExecutableInWindowsForm) {
    char buffer[win::MAX_PATH];
    std::string expected = win::FromHostPath(SelfPath());
    // The return value is the length without the terminator.
    ASSERT_EQ(win::GetModuleFileNameA(nullptr, buffer, sizeof buffer), expected.size());
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(buffer[0], '\\');

    // A 5-byte buffer receives 4 characters and the terminator, returns 5 and sets
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(win::GetModuleFileNameA(nullptr, buffer, 5), 5u);  // cut short, terminated
    EXPECT_EQ(std::string(buffer), expected.substr(0, 4));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);

    win::faults::OverrideModuleFileName("\\opt\\korvane\\Update");
    unsigned long before = win::faults::Calls("GetModuleFileNameA");
    // 19 is the length of the overriding name; Calls shows that each call is counted even when
    // overridden.
    EXPECT_EQ(win::GetModuleFileNameA(nullptr, buffer, sizeof buffer), 19u);
    EXPECT_STREQ(buffer, "\\opt\\korvane\\Update");
    EXPECT_EQ(win::faults::Calls("GetModuleFileNameA"), before + 1);
}

// KORVANE_SYSTEM_DIR first; else the system folder of the tree the program is installed
// in, when it exists; else the one under the configured prefix.
TEST_F(SystemTest, SystemFolderComesFromTheEnvironmentOrTheInstalledTree) {
    char buffer[win::MAX_PATH];
    std::filesystem::create_directories(Host("root/usr/bin"));
    std::filesystem::create_directories(Host("root/usr/lib/korvane/system"));
    std::filesystem::create_directories(Host("client"));
    ::setenv("KORVANE_SYSTEM_DIR", (Host("sys") + "/").c_str(), 1);
    // The program appears to sit in root/usr/bin, next to the existing root/usr/lib system folder.
    win::faults::OverrideModuleFileName(Win("root/usr/bin/Update").c_str());
    // The variable's trailing slash is dropped, and the length without the terminator is returned.
    EXPECT_EQ(win::GetSystemDirectoryA(buffer, sizeof buffer), Win("sys").size());
    EXPECT_EQ(buffer, Win("sys"));
    // When the buffer is too small, the size needed including the terminator is returned.
    EXPECT_EQ(win::GetSystemDirectoryA(buffer, 3), Win("sys").size() + 1);

    ::unsetenv("KORVANE_SYSTEM_DIR");
    win::GetSystemDirectoryA(buffer, sizeof buffer);
    EXPECT_EQ(buffer, Win("root/usr/lib/korvane/system"));

    // No system folder exists beside client, so the configured default is used.
    win::faults::OverrideModuleFileName(Win("client/Update").c_str());
    win::GetSystemDirectoryA(buffer, sizeof buffer);
    EXPECT_EQ(buffer, win::FromHostPath(KORVANE_SYSTEM_DIR_DEFAULT));
}

TEST_F(SystemTest, EnvironmentClockAndSockets) {
    char buffer[16];
    ::setenv("KV_VALUE", "\xe4\xb8\xad", 1);
    // Three UTF-8 bytes become two code page 936 bytes, and 2 is returned.
    EXPECT_EQ(win::GetEnvironmentVariableA("KV_VALUE", buffer, sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "\xd6\xd0");
    // A buffer too small returns the size needed including the terminator, here 3; an unset
    // variable gives 0.
    EXPECT_EQ(win::GetEnvironmentVariableA("KV_VALUE", buffer, 2), 3u);
    EXPECT_EQ(win::GetEnvironmentVariableA("KV_UNSET_VALUE", buffer, sizeof buffer), 0u);

    std::time_t now = std::time(nullptr);
    std::time_t reported = 0;
    EXPECT_GE(win::time(&reported), now);
    // The reported time may lead the earlier reading by at most 2 seconds.
    EXPECT_LE(reported - now, 2);

    // slept is static so that the capture-free lambda can reach it.
    static unsigned slept = 0;
    win::host::Ops recording = win::host::Posix();
    recording.sleepMs = [](unsigned milliseconds) { slept += milliseconds; };
    win::host::Install(&recording);
    win::Sleep(500);
    EXPECT_EQ(slept, 500u);

    EXPECT_TRUE(win::AfxSocketInit());
    // The rule makes the next call fail and only that one, as the success that follows shows.
    ASSERT_TRUE(win::faults::AddRules("AfxSocketInit:*:1"));
    EXPECT_FALSE(win::AfxSocketInit());
    EXPECT_TRUE(win::AfxSocketInit());
}

}  // namespace
