// Reading the update manifest into the file tables.
#include <algorithm>
#include <filesystem>
#include <string>

#include "app/UpdateFiles.h"
#include "platform/win.h"
#include "support/StepFixture.h"

namespace {

using ManifestTest = StepTest;

TEST_F(ManifestTest, FillsBothTablesInSectionOrder)
{
    // The tables are indexed by section number, not by order in the text, so File3 ends up third
    // although it comes before File1.
    Unpacked({{"Main.exe", "\\"}, {"Plugin.dll", "\\bin\\"}, {"Tool.exe", "\\"}});
    // Sections out of order and a missing RegFlag; entry i belongs to File(i+1).
    WriteManifest("[File2]\nFileName=Plugin.dll\nFilePath=\\bin\\\nRegFlag=7\n"
                  "[VerInfo]\nUpdateFileNum=3\n"
                  "[File3]\nFilePath=\\\nFileName=Tool.exe\n"
                  "[File1]\nFileName=Main.exe\nFilePath=\\\nRegFlag=0\n");

    ASSERT_EQ(m_dlg.ReadManifest(), 0);
    EXPECT_TRUE(m_ui->boxes.empty());
    ASSERT_EQ(m_dlg.m_nFileCount, 3);

    const std::string source = WinPath(m_extracted);
    const std::string target = WinPath(m_target);
    // Each backup path is the target path followed by the run's start time, in decimal.
    const std::string stamp = std::to_string(static_cast<unsigned>(m_dlg.m_tStart));
    struct {
        const char* name;
        const char* path;
        int regFlag;
    } expected[] = {{"Main.exe", "\\", 0}, {"Plugin.dll", "\\bin\\", 7}, {"Tool.exe", "\\", 0}};
    for (int i = 0; i < 3; ++i) {
        const UpdateFileEntry& s = g_SourceFiles[i];
        const UpdateFileEntry& t = g_TargetFiles[i];
        const std::string relative = std::string(expected[i].path) + expected[i].name;
        EXPECT_STREQ(s.FileName, expected[i].name);
        EXPECT_STREQ(s.FilePath, expected[i].path);
        EXPECT_EQ(s.RegFlag, expected[i].regFlag);
        EXPECT_EQ(t.RegFlag, expected[i].regFlag);
        EXPECT_EQ(s.FullPath, source + relative);
        EXPECT_EQ(t.FullPath, target + relative);
        EXPECT_EQ(t.BackupPath, target + relative + stamp);
    }
}

TEST_F(ManifestTest, UnreadableManifestGivesOneWithoutMessage)
{
    Unpacked({{"a.dll", "\\"}});
    // Appending "x" names a file that does not exist. The result is 1, and no message box appears.
    m_dlg.m_strManifestPath += "x";
    EXPECT_EQ(m_dlg.ReadManifest(), 1);
    EXPECT_TRUE(m_ui->boxes.empty());
}

// A manifest far larger than the format needs counts as unreadable, whatever it holds; up
// to 4 MB it is read.
TEST_F(ManifestTest, OversizedManifestCountsAsUnreadable)
{
    Unpacked({{"a.dll", "\\"}});
    const std::string text = ManifestText({{"a.dll", "\\"}}) + "[Notes]\r\n";
    // Each filler line is a comment of 1026 bytes: "; ", then 1022 dots, then CRLF.
    const std::string filler = "; " + std::string(1022, '.') + "\r\n";
    std::string large = text;
    // The text grows while one more filler still fits within 4u << 20 = 4194304 bytes. That size
    // is read, and one filler more is refused.
    while (large.size() + filler.size() <= (4u << 20))
        large += filler;
    WriteManifest(large);
    EXPECT_EQ(m_dlg.ReadManifest(), 0);
    WriteManifest(large + filler);
    EXPECT_EQ(m_dlg.ReadManifest(), 1);
    EXPECT_TRUE(m_ui->boxes.empty());
}

TEST_F(ManifestTest, RefusesBadCountWithoutMessage)
{
    Unpacked({{"a.dll", "\\"}});
    // Zero, non-numeric, negative and above-1024 counts are tried, and a null pointer leaves the
    // UpdateFileNum line out.
    for (const char* count : {"0", "abc", "-2", "1025", static_cast<const char*>(nullptr)}) {
        std::string text = "[File1]\nFileName=a.dll\nFilePath=\\\n[VerInfo]\n";
        if (count)
            text += std::string("UpdateFileNum=") + count + "\n";
        WriteManifest(text);
        // The first name is cleared beforehand, so any write to the tables for a refused count
        // would show.
        g_SourceFiles[0].FileName[0] = 0;
        EXPECT_EQ(m_dlg.ReadManifest(), -1) << (count ? count : "missing");
        EXPECT_STREQ(g_SourceFiles[0].FileName, "") << "tables written for a refused count";
    }
    EXPECT_TRUE(m_ui->boxes.empty());
}

TEST_F(ManifestTest, MissingNewFileNamesItsFullPath)
{
    Unpacked({{"a.dll", "\\"}, {"b.dll", "\\bin\\"}, {"c.dll", "\\"}});
    // Two files are missing, but the single message names b.dll, the first missing one in section
    // order.
    std::filesystem::remove(m_extracted + "/bin/b.dll");
    std::filesystem::remove(m_extracted + "/c.dll");
    EXPECT_EQ(m_dlg.ReadManifest(), -1);
    const std::string missing = WinPath(m_extracted) + "\\bin\\b.dll";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"下载文件有误:文件" + missing + "不存在!"});
}

// Entries that would write outside the target folder, name a folder, overflow the path
// fields or replace the same file twice are refused before anything is touched.
TEST_F(ManifestTest, RefusesUnsafeEntries)
{
    // 250 characters plus ".dll" under "\bin\" overflows the entry's path fields.
    const std::string longName(250, 'x');
    struct Case {
        const char* why;
        std::vector<ManifestEntry> entries;
        std::string shown;  // the entry as the message shows it
    } cases[] = {
        {"empty file name", {{"", "\\bin\\"}}, "\\bin\\"},
        {"empty folder", {{"x.dll", ""}}, "x.dll"},
        {"folder without leading separator", {{"x.dll", "bin\\"}}, "bin\\x.dll"},
        {"parent folder", {{"x.dll", "\\..\\"}}, "\\..\\x.dll"},
        {"parent folder in name", {{"..\\x.dll", "\\"}}, "\\..\\x.dll"},
        {"dots that Windows shortens", {{"x.dll", "\\bin\\.. \\"}}, "\\bin\\.. \\x.dll"},
        {"drive", {{"x.dll", "\\C:\\"}}, "\\C:\\x.dll"},
        {"name ending in a separator", {{"sub\\", "\\"}}, "\\sub\\"},
        {"too long", {{longName + ".dll", "\\bin\\"}}, "\\bin\\" + longName + ".dll"},
        {"same target", {{"a.dll", "\\bin\\"}, {"A.DLL", "\\Bin\\"}}, "\\Bin\\A.DLL"},
        {"same target after trailing dot", {{"a.dll", "\\"}, {"a.dll.", "/"}}, "/a.dll."},
        {"control character", {{"x\x01.dll", "\\"}}, "\\x\x01.dll"},
        {"character Windows refuses", {{"x|y.dll", "\\bin\\"}}, "\\bin\\x|y.dll"},
        {"wildcard", {{"x*.dll", "\\"}}, "\\x*.dll"},
        {"trailing dot", {{"x.dll.", "\\"}}, "\\x.dll."},
        {"trailing blank in folder", {{"x.dll", "\\bin \\"}}, "\\bin \\x.dll"},
        {"device name", {{"nul.dll", "\\"}}, "\\nul.dll"},
        {"device folder", {{"x.dll", "\\COM1\\"}}, "\\COM1\\x.dll"},
        {"same target in another case beyond ASCII",
         {{"\xA6\xC1.txt", "\\"}, {"\xA6\xA1.txt", "\\"}}, "\\\xCE\x91.txt"},
        {"slash in the folder", {{"x.dll", "\\bin/"}}, "\\bin/x.dll"},
        {"slash in the name", {{"bin/x.dll", "\\"}}, "\\bin/x.dll"},
        {"slash as the first separator", {{"x.dll", "/bin\\"}}, "/bin\\x.dll"},
    };
    for (const Case& c : cases) {
        m_ui->boxes.clear();
        Unpacked(c.entries);
        EXPECT_EQ(m_dlg.ReadManifest(), -1) << c.why;
        // The message names the last entry's section. For the "same target" cases that is File2,
        // because the duplicate shows up at the second entry.
        const std::string section = "File" + std::to_string(c.entries.size());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"下载文件有误:" + section + "中的文件" +
                                                       c.shown + "无效!"})
            << c.why;
    }
}

// The backup name (the target followed by the run's start time) must fit in 259
// characters too, or the move aside would fail after other files had moved.
TEST_F(ManifestTest, RefusesTargetWhoseBackupNameWouldNotFit)
{
    const std::string target = WinPath(m_target) + "\\" + std::string(40, 'y');
    std::snprintf(m_dlg.m_szTargetDir, sizeof m_dlg.m_szTargetDir, "%s", target.c_str());
    m_dlg.m_tStart = 1000000000;  // ten digits
    // The "- 1" is the "\" of the entry's FilePath. A name of room characters makes target + "\" +
    // name exactly 259 characters long.
    const std::size_t room = 259 - target.size() - 1;  // the name that fills 259 characters
    // With the ten-digit stamp, cut 10 gives a backup name of 259 characters, which is accepted.
    // Cut 9 gives 260, which is refused with one message.
    for (std::size_t cut : {10u, 9u}) {
        m_ui->boxes.clear();
        const std::string name = std::string(room - cut, 'n');
        Unpacked({{name, "\\"}});
        EXPECT_EQ(m_dlg.ReadManifest(), cut == 10 ? 0 : -1) << cut;
        EXPECT_EQ(BoxTexts().size(), cut == 10 ? 0u : 1u);
    }
}

// Nothing in the download folder (the package, its unpack folder, the journal, the lock)
// may be a target, in whatever case it is spelled.
TEST_F(ManifestTest, RefusesTargetsInTheDownloadFolder)
{
    // The target folder is the client folder itself, so "\DownTemp\" is the download folder.
    std::snprintf(m_dlg.m_szTargetDir, sizeof m_dlg.m_szTargetDir, "%s", WinPath(m_client).c_str());
    // Each of these is spelled in a different case, and "DOWNTEMP" at the top names the download
    // folder itself.
    for (const ManifestEntry& e : std::vector<ManifestEntry>{{"Update.journal", "\\DownTemp\\"},
                                                             {"Patch_7.cab", "\\downtemp\\"},
                                                             {"DOWNTEMP", "\\"}}) {
        m_ui->boxes.clear();
        Unpacked({e});
        EXPECT_EQ(m_dlg.ReadManifest(), -1) << e.fileName;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"下载文件有误:File1中的文件" + e.filePath +
                                                       e.fileName + "无效!"});
    }
    // A name that only begins with DownTemp is a different file and is accepted.
    Unpacked({{"DownTemp.txt", "\\"}});
    EXPECT_EQ(m_dlg.ReadManifest(), 0);
}

TEST_F(ManifestTest, AcceptsNameWithSubFoldersBelowTarget)
{
    // A file name may carry its own sub folder below FilePath: "data\x.dat" under "\bin\" becomes
    // "\bin\data\x.dat".
    Unpacked({{"data\\x.dat", "\\bin\\"}, {"x.dat", "\\bin\\"}});
    ASSERT_EQ(m_dlg.ReadManifest(), 0);
    EXPECT_EQ(std::string(g_TargetFiles[0].FullPath), WinPath(m_target) + "\\bin\\data\\x.dat");
}

// Chinese names in code page 936, one with a trail byte 0x7C ('|' on its own).
TEST_F(ManifestTest, AcceptsChineseNames)
{
    const std::vector<ManifestEntry> entries{{"\xB8\xFC\xD0\xC2.dll", "\\\xCE\xC4\xBC\xFE\\"},
                                             {"\x81\x7C.dat", "\\"}};
    Unpacked(entries);
    for (const ManifestEntry& e : entries) {
        // Each new file is also put at the UTF-8, slash-separated form of its path under the
        // extracted folder.
        std::string host = win::Cp936ToUtf8(e.filePath + e.fileName);
        std::replace(host.begin(), host.end(), '\\', '/');
        PutFile(m_extracted + host, "new");
    }
    ASSERT_EQ(m_dlg.ReadManifest(), 0);
    EXPECT_TRUE(m_ui->boxes.empty());
    // The target path keeps the manifest's code page 936 bytes unchanged.
    EXPECT_EQ(std::string(g_TargetFiles[0].FullPath),
              WinPath(m_target) + "\\\xCE\xC4\xBC\xFE\\\xB8\xFC\xD0\xC2.dll");
}

}  // namespace
