// What a whole update costs in host calls as its number of files grows: a name looked up
// without regard to case, or a file looked for, must not list its folder each time, and
// the new files are flushed together, so that an update of a thousand files in one folder
// costs about a thousand times one file.
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/StepFixture.h"

namespace {

using win::host::Ops;

std::map<std::string, unsigned long> g_calls;
std::mutex g_mutex;  // flushes come from several threads at once

// A host operation that counts its calls under `name` and then does what POSIX does.
template <auto Member>
struct Counted;
template <class R, class... A, R (*Ops::*Member)(A...)>
struct Counted<Member> {
    static const char* name;
    static R Call(A... args) {
        {
            std::lock_guard lock(g_mutex);
            ++g_calls[name];
        }
        return (win::host::Posix().*Member)(args...);
    }
};
template <class R, class... A, R (*Ops::*Member)(A...)>
const char* Counted<Member>::name;

template <auto Member>
void Count(Ops* ops, const char* name) {
    Counted<Member>::name = name;
    ops->*Member = &Counted<Member>::Call;
}

// The file system's part of the host table, counted.
Ops CountingOps() {
    Ops ops = win::host::Posix();
    Count<&Ops::open>(&ops, "open");
    Count<&Ops::close>(&ops, "close");
    Count<&Ops::read>(&ops, "read");
    Count<&Ops::write>(&ops, "write");
    Count<&Ops::pread>(&ops, "pread");
    Count<&Ops::fstat>(&ops, "fstat");
    Count<&Ops::stat>(&ops, "stat");
    Count<&Ops::lstat>(&ops, "lstat");
    Count<&Ops::chmod>(&ops, "chmod");
    Count<&Ops::fchmod>(&ops, "fchmod");
    Count<&Ops::mkdir>(&ops, "mkdir");
    Count<&Ops::rmdir>(&ops, "rmdir");
    Count<&Ops::unlink>(&ops, "unlink");
    Count<&Ops::renameNoReplace>(&ops, "renameNoReplace");
    Count<&Ops::rename>(&ops, "rename");
    Count<&Ops::listFolder>(&ops, "listFolder");
    Count<&Ops::getxattr>(&ops, "getxattr");
    Count<&Ops::setxattr>(&ops, "setxattr");
    Count<&Ops::removexattr>(&ops, "removexattr");
    Count<&Ops::futimens>(&ops, "futimens");
    Count<&Ops::fsync>(&ops, "fsync");
    Count<&Ops::notifyAddWatch>(&ops, "notifyAddWatch");
    return ops;
}

class HostCallsTest : public StepTest {
protected:
    // Calls of an update of `count` files in one folder, each replacing an installed one.
    std::map<std::string, unsigned long> UpdateCalls(int count) {
        std::vector<ManifestEntry> entries;
        for (int i = 0; i < count; ++i) {
            entries.push_back({"file" + std::to_string(i) + ".dat", "\\"});
            PutFile(m_target + "/file" + std::to_string(i) + ".dat", "old");
        }
        WritePackage(m_downTemp + "/Patch_7.cab", PackageFiles("Patch_7.cab", entries));
        const Ops counting = CountingOps();
        g_calls.clear();
        win::host::Install(&counting);
        const int result = m_dlg.RunUpdate();
        win::host::Install(nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadFile(m_target + "/file0.dat"), "new \\file0.dat");
        unsigned long total = 0;
        for (const auto& [name, calls] : g_calls) total += calls;
        g_calls["total"] = total;
        return g_calls;
    }
};

TEST_F(HostCallsTest, AnUpdateCostsTheSameForEachFileWhateverTheirNumber) {
    auto small = UpdateCalls(16);
    std::filesystem::remove_all(m_target);
    std::filesystem::create_directories(m_target);
    auto large = UpdateCalls(256);
    std::printf("host calls per file: %.1f for 16 files, %.1f for 256; folder listings: %lu and %lu\n",
                small["total"] / 16.0, large["total"] / 256.0, small["listFolder"], large["listFolder"]);
    // Each further file costs no more than the first ones did on average.
    EXPECT_LE((large["total"] - small["total"]) / 240.0, small["total"] / 16.0);
    // Folders are listed a fixed number of times, not once per file.
    EXPECT_LE(large["listFolder"], small["listFolder"] + 2);
    // New files are flushed together, in one call: the flushes per file do not grow.
    EXPECT_LE(large["fsync"] / 256.0, small["fsync"] / 16.0);
}

}  // namespace
