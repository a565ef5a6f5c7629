// The updater built with a trusted key (UpdateTestKey, the tests' key made at build time)
// as a real process: it installs signed packages, single cabinets and sets, and refuses
// every changed one with its message, the client folder and the package left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sign/keys.h"
#include "sign/member_digest.h"
#include "support/ChildProcess.h"
#include "support/UpdateSandbox.h"
#include "tools/cabwriter/writer.h"

namespace fs = std::filesystem;

namespace {

using Cabinets = std::vector<cabwriter::Cabinet>;
using Bytes = std::vector<uint8_t>;

// Parses the secret half of the build-time test key from KORVANE_TEST_KEY plus ".key". EXPECT_TRUE
// is used rather than ASSERT_TRUE because a fatal assertion cannot return from a function that
// returns a value. A parse failure is recorded with its error text, and the keys are returned as
// they stand.
sign::KeyPair TestKey()
{
    sign::KeyPair keys;
    std::string error;
    EXPECT_TRUE(sign::ParseSecretKey(ReadFile(std::string(KORVANE_TEST_KEY) + ".key"), &keys, &error))
        << error;
    return keys;
}

// The package Patch_7: Files\Patch_7.update replacing Main.exe, and a file of noise that
// makes it a set when `maxSize` is given. Signed when `keys` are given.
Cabinets Package(uint32_t maxSize, const sign::KeyPair* keys, unsigned seed = 1)
{
    cabwriter::Settings settings;
    settings.method = "mszip";
    settings.name = "Patch_7.cab";
    settings.maxCabinetSize = maxSize;
    // When signing, the cabinet header's reserve area is sized to sign::kRecordSize and begins
    // with the record from MakeReserveRecord, so that SignSet has room in every member's header.
    if (keys) {
        const sign::ReserveRecord record = sign::MakeReserveRecord();
        settings.headerReserveStart.assign(record.begin(), record.end());
        settings.headerReserve = sign::kRecordSize;
    }
    cabwriter::Writer writer(settings);
    // The manifest lists one file, Main.exe, with FilePath "\" and RegFlag 0, so only Main.exe in
    // the target folder is replaced.
    const std::string manifest =
        "[VerInfo]\r\nUpdateFileNum=1\r\n[File1]\r\nFileName=Main.exe\r\nFilePath=\\\r\nRegFlag=0\r\n";
    writer.addFile("Files\\Patch_7.update", Bytes(manifest.begin(), manifest.end()));
    writer.addFile("Files\\Main.exe", Bytes{'v', '2', '\n'});
    // The noise comes from a seeded mt19937, so the same seed gives the same bytes and seed 2
    // gives other content. Random bytes barely compress, so 100000 of them under maxSize 40000
    // spill over several cabinets.
    std::mt19937 rng(seed);
    Bytes noise(100000);
    for (uint8_t& b : noise)
        b = uint8_t(rng());
    writer.addFile("Files\\noise.bin", noise);
    Cabinets cabinets = writer.finish();
    // All members are signed together, in place, through pointers to each cabinet's bytes.
    if (keys) {
        std::vector<std::vector<uint8_t>*> members;
        for (cabwriter::Cabinet& cab : cabinets)
            members.push_back(&cab.bytes);
        sign::SignSet(members, *keys);
    }
    return cabinets;
}

// Each test gets a client folder holding DownTemp, Sub and a copy of the UpdateTestKey build named
// Update.
class SignedUpdateTest : public ::testing::Test {
protected:
    SignedUpdateTest() : keys_(TestKey())
    {
        UsePrivateRuntimeFolder();
        fs::create_directories(client_ / "DownTemp");
        fs::create_directories(client_ / "Sub");
        fs::copy_file(BinPath("UpdateTestKey"), client_ / "Update");
    }

    // Runs the checking updater on the package; its exit status (0: updated).
    int Install(const Cabinets& package, std::string* stderrText)
    {
        // Sub and DownTemp are rebuilt on every call, so each package in a loop starts from
        // Main.exe "v1" plus a settings.txt that no package touches.
        fs::remove_all(client_ / "Sub");
        fs::remove_all(client_ / "DownTemp");
        fs::create_directories(client_ / "DownTemp");
        fs::create_directories(client_ / "Sub");
        WriteFile(client_ / "Sub/Main.exe", "v1\n");
        WriteFile(client_ / "Sub/settings.txt", "kept\n");
        cabwriter::WriteCabinets(package, client_ / "DownTemp");
        // These snapshots are taken after the package is written and before the run, and
        // ExpectRefused compares against them.
        downloaded_ = Snapshot(client_ / "DownTemp");
        before_ = Snapshot(client_ / "Sub");
        // The caret-separated argument names the package Patch_7.cab and the target folder Sub.
        // With KORVANE_UI=quiet, the updater's message appears on stderr, where ExpectRefused
        // reads it.
        ChildProcess update({client_ / "Update", "^7^Game^Patch_7.cab^Sub^"}, {"KORVANE_UI=quiet"});
        const int status = update.Wait(60000);
        *stderrText = update.Stderr();
        return status;
    }

    void ExpectRefused(const Cabinets& package)
    {
        std::string err;
        // A refused package exits with status 1.
        EXPECT_EQ(Install(package, &err), 1);
        // The message names the first member with backslashes, so the host path's '/' are turned
        // into '\'.
        std::string winPath = client_ / "DownTemp/Patch_7.cab";
        std::replace(winPath.begin(), winPath.end(), '/', '\\');
        EXPECT_EQ(err, "Update: 升级包签名无效【" + winPath + "】,升级未进行!\n");
        EXPECT_TRUE(Snapshot(client_ / "Sub") == before_);
        // The package stays as it was downloaded, and nothing was unpacked beside it (the
        // installation's lock file aside).
        FolderState downTemp = Snapshot(client_ / "DownTemp");
        // The updater may leave Update.lock in DownTemp, so it is dropped before comparing with
        // the downloaded snapshot.
        downTemp.erase("Update.lock");
        EXPECT_TRUE(downTemp == downloaded_);
        EXPECT_FALSE(fs::exists(client_ / "DownTemp/Patch_7.cab.Folder"));
    }

    TempDir client_;
    sign::KeyPair keys_;
    FolderState downloaded_, before_;
};

TEST_F(SignedUpdateTest, SignedPackagesAreInstalled)
{
    // maxSize 0 gives a single cabinet, and 40000 gives a set of several.
    for (uint32_t maxSize : {0u, 40000u}) {
        SCOPED_TRACE(maxSize);
        const Cabinets package = Package(maxSize, &keys_);
        std::string err;
        ASSERT_EQ(Install(package, &err), 0) << err;
        EXPECT_EQ(ReadFile(client_ / "Sub/Main.exe"), "v2\n");
        EXPECT_EQ(ReadFile(client_ / "Sub/settings.txt"), "kept\n");
        // After a successful install, the package is gone from DownTemp.
        EXPECT_FALSE(fs::exists(client_ / "DownTemp/Patch_7.cab"));
    }
}

TEST_F(SignedUpdateTest, ChangedPackagesAreRefusedAndNothingIsTouched)
{
    const Cabinets set = Package(40000, &keys_);
    // At least three members are needed so that member 0, member 1 and the last one are distinct
    // cabinets.
    ASSERT_GE(set.size(), 3u);
    const Cabinets otherSet = Package(40000, &keys_);  // the same content, signed again
    const Cabinets otherContent = Package(40000, &keys_, 2);
    sign::KeyPair stranger;
    ASSERT_TRUE(sign::GenerateKeyPair(&stranger));
    // The index of the last member, used by the cases that change or extend it.
    const size_t last = set.size() - 1;
    struct Case {
        const char* name;
        std::function<Cabinets()> make;
    };
    const Case cases[] = {
        {"unsigned package", [] { return Package(40000, nullptr); }},
        {"unknown key", [&] { return Package(0, &stranger); }},
        {"one byte changed in the first member", [&] { auto c = set; c[0].bytes[200] ^= 1; return c; }},
        {"one byte changed in the last member",
         [&] { auto c = set; c[last].bytes[c[last].bytes.size() / 2] ^= 1; return c; }},
        {"member of another signed set swapped in", [&] { auto c = set; c[1] = otherSet[1]; return c; }},
        {"signature block from another package",
         [&] {
             // Overwrites the final sign::kBlockSize bytes of member 1 with the same span from a
             // set built with other noise.
             auto c = set;
             std::copy(otherContent[1].bytes.end() - long(sign::kBlockSize), otherContent[1].bytes.end(),
                       c[1].bytes.end() - long(sign::kBlockSize));
             return c;
         }},
        {"truncated member", [&] { auto c = set; c[1].bytes.resize(c[1].bytes.size() - 1); return c; }},
        {"extended member", [&] { auto c = set; c[last].bytes.push_back('x'); return c; }},
        {"last member missing", [&] { auto c = set; c.pop_back(); return c; }},
    };
    // Each case builds its package anew from set through make, so no change carries over to the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.make());
    }
}

}  // namespace
