// Unpacking the package and finding its top folder.
#include <filesystem>
#include <string>

#include "app/UpdateApp.h"
#include "app/UpdateFiles.h"
#include "platform/faults.h"
#include "platform/win.h"
#include "support/StepFixture.h"
#include "support/pattern.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

class ExtractTest : public StepTest {
protected:
    // Points the global package path at the named file in DownTemp, in Windows form. It also
    // clears g_strUnpackDir, so a value left by an earlier call cannot satisfy the checks.
    void UsePackage(const std::string& name)
    {
        g_strPackagePath = WinPath(m_downTemp + "/" + name);
        g_strUnpackDir.clear();
    }
};

TEST_F(ExtractTest, UnpacksBesideThePackageAndFindsTheManifest)
{
    // "a.b.cab" checks that only the last extension is dropped when the manifest name is derived.
    for (const std::string name : {"Patch_7.cab", "a.b.cab"}) {
        UsePackage(name);
        WritePackage(m_downTemp + "/" + name, PackageFiles(name, {{"x.dll", "\\bin\\"}}));
        ASSERT_EQ(m_dlg.ExtractPackage(), 0) << name;
        // The unpack folder is the package path followed by ".Folder", beside the package.
        const std::string unpack = WinPath(m_downTemp) + "\\" + name + ".Folder";
        // rfind takes the last dot: "a.b.cab" gives "a.b.update" and "Patch_7.cab" gives
        // "Patch_7.update".
        const std::string manifest = name.substr(0, name.rfind('.')) + ".update";
        EXPECT_EQ(g_strUnpackDir, unpack);
        EXPECT_STREQ(m_dlg.m_szManifestName, manifest.c_str());

        // Locating runs after extraction and finds the package's top folder, Files, inside the
        // unpack folder.
        ASSERT_EQ(m_dlg.LocateExtractedFolder(), 0) << name;
        EXPECT_EQ(m_dlg.m_strExtractedDir, unpack + "\\Files");
        EXPECT_EQ(m_dlg.m_strManifestPath, unpack + "\\Files\\" + manifest);
        EXPECT_EQ(ReadFile(m_downTemp + "/" + name + ".Folder/Files/bin/x.dll"), "new \\bin\\x.dll");
    }
    // Neither name may raise a message box.
    EXPECT_TRUE(m_ui->boxes.empty());
}

TEST_F(ExtractTest, MissingOrMisnamedPackage)
{
    UsePackage("Patch_7.cab");
    // A missing package fails with one message naming it, and no unpack folder is created.
    EXPECT_EQ(m_dlg.ExtractPackage(), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"待解压的文件" + g_strPackagePath + "不存在!"});
    EXPECT_FALSE(fs::exists(m_downTemp + "/Patch_7.cab.Folder"));

    m_ui->boxes.clear();
    // A package name without an extension is refused silently, and no ".Folder" is made for it.
    UsePackage("Patch");
    WritePackage(m_downTemp + "/Patch", PackageFiles("Patch", {{"x.dll", "\\"}}));
    EXPECT_EQ(m_dlg.ExtractPackage(), -1);
    EXPECT_TRUE(m_ui->boxes.empty());
    EXPECT_FALSE(fs::exists(m_downTemp + "/Patch.Folder"));
}

TEST_F(ExtractTest, DamagedPackage)
{
    UsePackage("Patch_7.cab");
    // A file that is not a cabinet fails the step with the unpacking message.
    PutFile(m_downTemp + "/Patch_7.cab", "this is not a cabinet");
    EXPECT_EQ(m_dlg.ExtractPackage(), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"解压下载的文件失败【" + g_strPackagePath +
                                                   "】,请确认下载的文件是否正确!"});
}

TEST_F(ExtractTest, LaterCabinetOfASetIsRefusedBeforeAnyChange)
{
    // A package big enough for three cabinets; the second is given as the package.
    std::vector<PackageFile> files = PackageFiles("Patch_7.cab", {{"x.dll", "\\bin\\"}});
    // Forty files of 1500 bytes each, written with a maximum cabinet size of 20000, give a set of
    // at least three cabinets.
    for (int i = 0; i < 40; ++i)
        files.push_back({"Files\\f" + std::to_string(i), Pattern(1500, i)});
    // WritePackage returns the names of the set's cabinets in order, with the first being
    // Patch_7.cab.
    const auto names = WritePackage(m_downTemp + "/Patch_7.cab", files, 20000);
    ASSERT_GE(names.size(), 3u);
    UsePackage(names[1]);
    const std::string unpack = m_downTemp + "/" + names[1] + ".Folder";
    // A file left in the second cabinet's unpack folder must survive, which shows that the refusal
    // comes before any cleanup.
    PutFile(unpack + "/Files/old.txt", "left by an earlier run");
    EXPECT_EQ(m_dlg.ExtractPackage(), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"解压下载的文件失败【" + g_strPackagePath +
                                                   "】,请确认下载的文件是否正确!"});
    EXPECT_EQ(ReadFile(unpack + "/Files/old.txt"), "left by an earlier run");
    for (const std::string& name : names)
        EXPECT_TRUE(fs::exists(m_downTemp + "/" + name)) << name;

    // From the first cabinet the whole set is unpacked.
    m_ui->boxes.clear();
    UsePackage("Patch_7.cab");
    // Starting from the first cabinet, files stored in later members, such as f39, are unpacked
    // too.
    ASSERT_EQ(m_dlg.ExtractPackage(), 0);
    EXPECT_EQ(ReadFile(m_downTemp + "/Patch_7.cab.Folder/Files/f39"), Pattern(1500, 39));
    // m_setMembers counts only the members after the first.
    EXPECT_EQ(m_dlg.m_setMembers.size(), names.size() - 1);
}

// A failed earlier run may have left the unpack folder with read-only files and a top
// folder that sorts before the new package's one.
TEST_F(ExtractTest, LeftoverUnpackFolderIsReplaced)
{
    UsePackage("Patch_7.cab");
    const std::string unpack = m_downTemp + "/Patch_7.cab.Folder";
    // The leftover holds a read-only file and a folder named Early, which sorts before Files. Both
    // have to go for the new top folder to be found.
    PutFile(unpack + "/Files/bin/x.dll", "stale", FILE_ATTRIBUTE_READONLY);
    PutFile(unpack + "/Early/Patch_7.update", "[VerInfo]\nUpdateFileNum=1\n");
    WritePackage(m_downTemp + "/Patch_7.cab", PackageFiles("Patch_7.cab", {{"x.dll", "\\bin\\"}}));

    ASSERT_EQ(m_dlg.ExtractPackage(), 0);
    ASSERT_EQ(m_dlg.LocateExtractedFolder(), 0);
    EXPECT_EQ(m_dlg.m_strExtractedDir, WinPath(unpack) + "\\Files");
    EXPECT_EQ(ReadFile(unpack + "/Files/bin/x.dll"), "new \\bin\\x.dll");
    EXPECT_FALSE(fs::exists(unpack + "/Early"));
}

TEST_F(ExtractTest, LeftoverThatCannotBeRemovedFailsTheUnpacking)
{
    UsePackage("Patch_7.cab");
    PutFile(m_downTemp + "/Patch_7.cab.Folder/Early/x", "stale");
    WritePackage(m_downTemp + "/Patch_7.cab", PackageFiles("Patch_7.cab", {{"x.dll", "\\"}}));
    // This fault rule makes SHFileOperationA fail, so the leftover folder cannot be removed. The
    // step then fails with a single message.
    ASSERT_TRUE(faults::AddRules("SHFileOperationA:*:0"));
    EXPECT_EQ(m_dlg.ExtractPackage(), -1);
    EXPECT_EQ(BoxTexts().size(), 1u);
}

// A package name that Windows would refuse, shorten or take for a device, or that climbs
// out of the download folder, is refused before anything beside it is looked at or removed.
TEST_F(ExtractTest, InvalidPackageNameIsRefusedBeforeAnyChange)
{
    // The kept folder and the package sit in the client folder, one level above DownTemp, so
    // "..\Patch_7.cab" would reach them. They must stay untouched.
    PutFile(m_client + "/Patch_7.cab.Folder/kept", "kept");
    WritePackage(m_client + "/Patch_7.cab", PackageFiles("Patch_7.cab", {{"x.dll", "\\"}}));
    for (const std::string name : {"..\\Patch_7.cab", "Patch_7.cab.", "Patch_7.cab ", "CON.cab",
                                   "Pa|tch.cab", "Pa<tch.cab", "Patch\x01.cab"}) {
        m_ui->boxes.clear();
        g_strPackagePath = WinPath(m_downTemp) + "\\" + name;
        EXPECT_EQ(m_dlg.ExtractPackage(), -1) << name;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"解压下载的文件失败【" + g_strPackagePath +
                                                       "】,请确认下载的文件是否正确!"})
            << name;
    }
    EXPECT_EQ(ReadFile(m_client + "/Patch_7.cab.Folder/kept"), "kept");
    EXPECT_FALSE(fs::exists(m_client + "/Patch_7.cab.Folder/Files"));
}

// A disk that fills up while the package is unpacked fails the step with its message; the
// client's folder is not touched.
TEST_F(ExtractTest, FullDiskFailsTheUnpacking)
{
    UsePackage("Patch_7.cab");
    PutFile(m_target + "/x.dll", "old");
    WritePackage(m_downTemp + "/Patch_7.cab",
                 PackageFiles("Patch_7.cab", {{"x.dll", "\\"}, {"y.dll", "\\bin\\"}}));
    // This rule makes writes come up short, as on a full disk, while the package is unpacked.
    ASSERT_TRUE(faults::AddRules("_write:*:0:short"));
    EXPECT_EQ(m_dlg.ExtractPackage(), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"解压下载的文件失败【" + g_strPackagePath +
                                                   "】,请确认下载的文件是否正确!"});
    EXPECT_EQ(ReadFile(m_target + "/x.dll"), "old");
    // The target still holds only its one old file, so nothing new was written there.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(m_target), {}), 1);
}

// The same as a whole run: the updater says why it stops, tells the waiting client, and
// leaves the client's folder as it was.
TEST(FullDiskRun, ReportsTheFailureAndLeavesTheClientAlone)
{
    UsePrivateRuntimeFolder();
    TempDir tmp;
    const std::string client = tmp / "Client";
    fs::create_directories(client + "/DownTemp");
    fs::copy_file(BinPath("Update"), client + "/Update");
    PutFile(client + "/Sub/Main.exe", "old main");
    WritePackage(client + "/DownTemp/Patch_7.cab",
                 PackageFiles("Patch_7.cab", {{"Main.exe", "\\"}, {"Plugin.dll", "\\bin\\"}}));

    // A helper window process is started, waiting for the updater's result. The loop polls every
    // 10 ms, for up to 10 seconds, until its socket appears.
    ChildProcess window({BinPath("waitwnd"), "-t", "60", "3"});
    const std::string socket = RuntimeObjectPath("window", "WaitForUpdateResultWnd3");
    for (int waited = 0; waited < 10000 && !fs::exists(socket); waited += 10)
        Sleep(10);
    Sleep(100);  // from bound to listening
    // The same short-write fault is passed to the child process through KORVANE_FAULTS.
    ChildProcess update({client + "/Update", "^3^Game^Patch_7.cab^Sub^"},
                        {"KORVANE_UI=quiet", "KORVANE_FAULTS=_write:*:0:short"});
    EXPECT_EQ(update.Wait(60000), 1);
    EXPECT_EQ(window.Wait(10000), 1);
    // The helper reports the one message it received: message 8071 with wParam -1.
    EXPECT_EQ(window.Stdout(), "message=8071 wParam=-1 lParam=0\n");
    // The message's path is converted from code page 936 to UTF-8 before comparing.
    EXPECT_EQ(update.Stderr(), "Update: 解压下载的文件失败【" +
                                   Cp936ToUtf8(WinPath(client + "/DownTemp/Patch_7.cab")) +
                                   "】,请确认下载的文件是否正确!\n");
    EXPECT_EQ(ReadFile(client + "/Sub/Main.exe"), "old main");
    // Sub holds only Main.exe afterwards, so Plugin.dll was never put in place.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(client + "/Sub"), {}), 1);
    EXPECT_TRUE(fs::exists(client + "/DownTemp/Patch_7.cab"));
}

// The top folder is the first listed entry that does not begin with '.' and whose
// attributes are not exactly archive, or archive and read-only.
TEST_F(ExtractTest, ListingRules)
{
    struct Entry {
        const char* name;
        // The other values are Windows attribute bits: 32 is archive, 33 is archive plus
        // read-only, and 34 is archive plus hidden.
        DWORD attributes;  // 0: a folder
    };
    struct Case {
        const char* why;
        std::vector<Entry> entries;
        const char* taken;  // null: none
    } cases[] = {
        {"archive files only", {{"a.txt", 32}, {"b.txt", 33}}, nullptr},
        {"hidden file listed first", {{"A.txt", 34}, {"Files", 0}}, "A.txt"},
        {"dot folder never", {{".git", 0}, {".x", 0}}, nullptr},
        {"dot folder before", {{".a", 0}, {"Files", 0}}, "Files"},
        {"first of two folders", {{"Files", 0}, {"Old", 0}}, "Files"},
        {"empty", {}, nullptr},
    };
    const std::string unpack = m_downTemp + "/Listing";
    g_strUnpackDir = WinPath(unpack);
    // Each case gets an empty listing folder of its own.
    for (const Case& c : cases) {
        fs::remove_all(unpack);
        fs::create_directories(unpack);
        for (const Entry& e : c.entries) {
            if (e.attributes == 0)
                fs::create_directories(unpack + "/" + e.name);
            else
                PutFile(unpack + "/" + e.name, "x", e.attributes);
        }
        // Cleared so that a value from the previous case cannot pass the check.
        m_dlg.m_strExtractedDir.clear();
        // LocateExtractedFolder returns 0 when a top folder is taken and 1 when none is.
        EXPECT_EQ(m_dlg.LocateExtractedFolder(), c.taken ? 0 : 1) << c.why;
        if (c.taken) {
            EXPECT_EQ(m_dlg.m_strExtractedDir, g_strUnpackDir + "\\" + c.taken) << c.why;
        }
    }
    fs::remove_all(unpack);
    // With no unpack folder at all, the result is also 1.
    EXPECT_EQ(m_dlg.LocateExtractedFolder(), 1) << "no unpack folder";
}

}  // namespace
