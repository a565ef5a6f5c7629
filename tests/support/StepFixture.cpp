/*
 * Builds the inputs for tests of the update steps: manifest text in the updater's section format,
 * cabinet packages made by the project's writer, and host files carrying Windows attributes.
 * StepTest's constructor clears fault rules and points the updater's globals and the dialog at a
 * temporary client folder. Unpacked then lays out an unpacked package under the download folder
 * and aims the dialog at it, and ReadUnpacked runs the dialog's ReadManifest on that layout.
 */
#include "support/StepFixture.h"

#include <filesystem>

#include "app/UpdateApp.h"
#include "tools/cabwriter/writer.h"
#include "app/UpdateFiles.h"
#include "platform/faults.h"
#include "platform/ui/Resources.h"
#include "platform/win.h"
#include "res/Resources.h"

// Sections are numbered from 1 and lines end in CRLF. For example, {"a.exe", "\\", 1} gives
// "[VerInfo]\r\nUpdateFileNum=1\r\n[File1]\r\nFileName=a.exe\r\nFilePath=\\\r\nRegFlag=1\r\n".
std::string ManifestText(const std::vector<ManifestEntry>& entries)
{
    std::string text = "[VerInfo]\r\nUpdateFileNum=" + std::to_string(entries.size()) + "\r\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        text += "[File" + std::to_string(i + 1) + "]\r\nFileName=" + entries[i].fileName +
                "\r\nFilePath=" + entries[i].filePath +
                "\r\nRegFlag=" + std::to_string(entries[i].regFlag) + "\r\n";
    }
    return text;
}

std::vector<std::string> WritePackage(const std::string& hostPath, const std::vector<PackageFile>& files,
                                      uint32_t maxCabinetSize)
{
    const std::filesystem::path path(hostPath);
    cabwriter::Settings settings;
    settings.method = "mszip";
    settings.maxCabinetSize = maxCabinetSize;
    // The writer names the first cabinet after the host file, and further cabinets are written
    // next to it.
    settings.name = path.filename().string();
    cabwriter::Writer writer(settings);
    for (const PackageFile& file : files) {
        cabwriter::FileInfo info;
        info.attribs = file.attributes;
        writer.addFile(file.name, std::vector<uint8_t>(file.content.begin(), file.content.end()),
                       info);
    }
    // The parent folder is created before WriteCabinets writes into it.
    std::filesystem::create_directories(path.parent_path());
    const std::vector<cabwriter::Cabinet> cabinets = writer.finish();
    cabwriter::WriteCabinets(cabinets, path.parent_path().string());
    std::vector<std::string> names;
    for (const cabwriter::Cabinet& cabinet : cabinets)
        names.push_back(cabinet.name);
    return names;
}

std::vector<PackageFile> PackageFiles(const std::string& packageName,
                                      const std::vector<ManifestEntry>& entries)
{
    // "Patch_7.cab" gives "Patch_7.update". For a name with no dot, rfind returns npos and the
    // whole name is kept.
    const std::string manifest = packageName.substr(0, packageName.rfind('.')) + ".update";
    std::vector<PackageFile> files{{"Files\\" + manifest, ManifestText(entries)}};
    for (const ManifestEntry& e : entries)
        files.push_back({"Files" + e.filePath + e.fileName, "new " + e.filePath + e.fileName});
    return files;
}

std::string WinPath(const std::string& hostPath)
{
    return win::FromHostPath(hostPath);
}

void PutFile(const std::string& hostPath, const std::string& content, win::DWORD attributes)
{
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    WriteFile(hostPath, content);
    if (attributes != 0) {
        // ASSERT in a void helper returns only from this helper; the calling test keeps running,
        // with the failure recorded.
        ASSERT_TRUE(win::SetFileAttributesA(WinPath(hostPath).c_str(), attributes));
    }
}

win::DWORD Attributes(const std::string& hostPath)
{
    return win::GetFileAttributesA(WinPath(hostPath).c_str());
}

// Each path is built from the one before, which relies on the header declaring m_tmp, m_client,
// m_target, m_downTemp and m_extracted in that order.
StepTest::StepTest()
    : m_client(m_tmp / "Client"),
      m_target(m_client + "/Sub"),
      m_downTemp(m_client + "/DownTemp"),
      m_extracted(m_downTemp + "/Patch_7.cab.Folder/Files")
{
    // Fault rules left by an earlier test are cleared before this test sets anything up.
    win::faults::Reset();
    win::ui::AfxSetResourceModule(&res::UpdaterResources());
    std::filesystem::create_directories(m_target);
    std::filesystem::create_directories(m_downTemp);
    g_nWaitWnd = 3;
    g_strAppName = "Game";
    g_strDownTemp = WinPath(m_downTemp) + "\\";
    // The package path and the unpack folder ("Patch_7.cab.Folder") agree with m_extracted, so the
    // globals and the files laid out by Unpacked describe the same place.
    g_strPackagePath = g_strDownTemp + "Patch_7.cab";
    g_strTargetDir = WinPath(m_target) + "\\";
    g_strUnpackDir = g_strPackagePath + ".Folder";
    // snprintf cuts a path that is too long down to the buffer and always ends it with a
    // terminator.
    std::snprintf(m_dlg.m_szTargetDir, sizeof m_dlg.m_szTargetDir, "%s", WinPath(m_target).c_str());
    std::snprintf(m_dlg.m_szSystemDir, sizeof m_dlg.m_szSystemDir, "%s",
                  WinPath(m_tmp / "System").c_str());
    std::snprintf(m_dlg.m_szManifestName, sizeof m_dlg.m_szManifestName, "Patch_7.update");
}

StepTest::~StepTest()
{
    win::faults::Reset();
}

void StepTest::Unpacked(const std::vector<ManifestEntry>& entries)
{
    WriteManifest(ManifestText(entries));
    for (const ManifestEntry& e : entries) {
        // Names are converted from code page 936 so non-ASCII names become the host's file names.
        // A leading '/' stays, so the result can be appended to m_extracted.
        std::string relative = win::Cp936ToUtf8(e.filePath + e.fileName);
        for (char& c : relative)
            if (c == '\\')
                c = '/';
        // An entry whose path and name end in a backslash names a folder (for example FilePath
        // "\\bin\\" with an empty FileName), so no file is written for it.
        if (!relative.empty() && relative.back() != '/')
            PutFile(m_extracted + relative, "new " + e.filePath + e.fileName);
    }
    m_dlg.m_strExtractedDir = WinPath(m_extracted);
    m_dlg.m_strManifestPath = m_dlg.m_strExtractedDir + "\\Patch_7.update";
}

void StepTest::WriteManifest(const std::string& text)
{
    PutFile(m_extracted + "/Patch_7.update", text);
}

void StepTest::ReadUnpacked(const std::vector<ManifestEntry>& entries)
{
    Unpacked(entries);
    // ReadManifest must return 0 and show no message box; if either fails, the calling test gets a
    // fatal failure here.
    ASSERT_EQ(m_dlg.ReadManifest(), 0);
    ASSERT_TRUE(m_ui->boxes.empty());
}

std::vector<std::string> StepTest::BoxTexts()
{
    // Texts of the boxes the recording backend captured, in the order they were shown.
    std::vector<std::string> texts;
    for (const auto& box : m_ui->boxes)
        texts.push_back(box.text);
    return texts;
}
