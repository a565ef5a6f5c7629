/*
 * Runs the built updater on the host against a client folder, with a regsvr32.exe shell script in
 * a system folder that logs each call. The constructor writes the update package and two hotfix
 * packages once, and Reset puts the old files and a fresh package copy in place before each run.
 * Run starts a waiting window, then the updater with fault rules, and gathers the exit code,
 * stderr and the message the window received. Snapshot records a folder's files with a read-only
 * marker, and Classify, ClassifyUnderHotfix and Describe judge that snapshot against the old and
 * new file sets.
 */
#include "support/UpdateSandbox.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/win.h"
#include "support/StepFixture.h"

namespace fs = std::filesystem;

namespace {

// Appended to a file's content in a FolderState to carry its read-only flag, so one string
// compares both content and flag.
const char kReadOnly[] = " (read-only)";
// The title the waiting window's socket is looked up under, and so the one WaitForWindow polls
// for.
const char kWindowTitle[] = "WaitForUpdateResultWnd3";

// Text that compresses like program data: words drawn from a small set by a fixed sequence.
std::string Payload(std::size_t bytes, unsigned seed)
{
    static const char* const words[] = {"korvane ", "update ", "0x1F87 ", "frame\n", "client ",
                                        "\x01\x02\x03", "skin ", "plugin ", "window ", "\xff\xfe"};
    std::string text;
    text.reserve(bytes + 16);
    // The state is advanced by a fixed multiply-add, so the same seed always yields the same text.
    // Seeds 1 to 4 keep the different files' contents apart.
    unsigned state = seed * 2654435761u + 1;
    while (text.size() < bytes) {
        state = state * 1103515245u + 12345u;
        // Bits above the lowest 16 choose among the ten words; the resize below then cuts the last
        // word, so the length is exactly bytes.
        text += words[(state >> 16) % (sizeof words / sizeof *words)];
    }
    text.resize(bytes);
    return text;
}

// A registered executable: records each start in the system folder, never in the client.
std::string ToolScript(const std::string& version, const std::string& systemFolder)
{
    // Each start appends "version|working folder|arguments" to tool.log in the system folder, so a
    // test can tell which version ran and from where.
    return "#!/bin/sh\n# tool " + version + "\necho \"" + version + "|$PWD|$*\" >> '" +
           systemFolder + "/tool.log'\n";
}

std::string WithoutReadOnly(const std::string& content)
{
    // Only one marker at the very end is removed: "x (read-only)" becomes "x", while text without
    // the marker is returned as it is.
    const std::size_t n = sizeof kReadOnly - 1;
    if (content.size() >= n && content.compare(content.size() - n, n, kReadOnly) == 0)
        return content.substr(0, content.size() - n);
    return content;
}

// The start of a file's content on one line, and its read-only flag.
std::string Abbreviated(const std::string& content)
{
    const std::string text = WithoutReadOnly(content);
    // Keeps 24 characters with newlines shown as '|', so "old main\n" plus payload with the marker
    // shows as "\"old main|...\" (read-only)".
    std::string shown = text.substr(0, 24);
    for (char& c : shown)
        if (c == '\n')
            c = '|';
    return "\"" + shown + (text.size() > 24 ? "...\"" : "\"") +
           (text.size() != content.size() ? kReadOnly : "");
}

// The two files both hotfix packages carry; ClassifyUnderHotfix lays them over the old or new set.
const FolderState kHotfix = {{"Main.exe", "hotfix main\n"}, {"hotfix.txt", "hotfix\n"}};

// The same files with the same content, whatever their read-only flags.
bool SameFiles(const FolderState& a, const FolderState& b)
{
    // After the size check, both maps are walked in step and compared pair by pair on name and
    // unmarked content.
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || WithoutReadOnly(i->second) != WithoutReadOnly(j->second))
            return false;
    return true;
}

}  // namespace

FolderState Snapshot(const std::string& folder)
{
    FolderState files;
    std::error_code error;
    // A walk error ends the loop without a report, so the result may hold only the files read
    // before the error.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        std::string content = ReadFile(it->path().string());
        if (Attributes(it->path().string()) & win::FILE_ATTRIBUTE_READONLY)
            content += kReadOnly;
        // Keys are relative to the folder, for example "bin/Plugin.dll", matching the keys of
        // m_old and m_new.
        files[fs::relative(it->path(), folder).string()] = content;
    }
    return files;
}

// Waits until the window's socket accepts connections (bound is not enough: a window
// search would take a socket that does not listen yet for a dead one).
bool WaitForWindow(const char* title)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = win::RuntimeObjectPath("window", title);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // A new socket for each try, every 5 ms up to 10000 ms, which is at most 2000 connection
    // attempts.
    for (int waited = 0; waited < 10000; waited += 5) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The start of a file's content on one line, and its read-only flag.
WaitingWindow::WaitingWindow(const std::string& waitwnd) : m_process({waitwnd, "-t", "120", "3"})
{
    // The constructor returns only once the window accepts connections, so an updater started
    // afterwards can find it.
    EXPECT_TRUE(WaitForWindow(kWindowTitle));
}

void WaitingWindow::Collect(RunOutcome* outcome) const
{
    int lParam = 0;
    // The counts are read from the start of the child's stdout. reported is true only when both
    // numbers parse; lParam is read and then dropped.
    outcome->reported = std::sscanf(m_process.Stdout().c_str(), "message=8071 wParam=%d lParam=%d",
                                    &outcome->wParam, &lParam) == 2;
}

UpdateSandbox::UpdateSandbox(std::size_t payloadBytes, const std::string& binFolder)
    : m_bin(binFolder),
      m_client(m_tmp / "Client"),
      m_sub(m_client + "/Sub"),
      m_system(m_tmp / "System"),
      m_package(m_tmp / "Patch_7.cab"),
      m_hotfix{m_tmp / "auto/Hotfix_2.cab", m_tmp / "interactive/Hotfix_2.cab"},
      m_payload(payloadBytes)
{
    UsePrivateRuntimeFolder();
    fs::create_directories(m_client);
    // The updater runs from its own copy inside the client folder.
    fs::copy_file(m_bin + "/Update", m_client + "/Update");
    PutFile(m_system + "/regsvr32.exe",
            "#!/bin/sh\necho \"$PWD|$*\" >> '" + m_system + "/regsvr32.log'\n");
    // The script needs the execute bit before the updater can start it.
    chmod((m_system + "/regsvr32.exe").c_str(), 0755);

    // Replaced: a read-only file, a registered executable and a file in an existing
    // sub-folder; new: a registered library in a new folder and a file two new folders deep.
    const std::vector<ManifestEntry> entries = {{"Main.exe", "\\"},
                                                {"Tool.exe", "\\", 1},
                                                {"Plugin.dll", "\\bin\\", 1},
                                                {"blue.skin", "\\skins\\blue\\"},
                                                {"readme.txt", "\\docs\\"}};
    // settings.txt is not in the manifest and has the same content in m_old, so it marks files
    // that an update must leave alone.
    m_new = {{"Main.exe", "new main\n" + Payload(m_payload, 1)},
             {"Tool.exe", ToolScript("new", m_system)},
             {"bin/Plugin.dll", "new plugin\n" + Payload(m_payload / 2, 2)},
             {"skins/blue/blue.skin", "new skin\n" + Payload(m_payload / 2, 3)},
             {"docs/readme.txt", "new readme\n"},
             {"settings.txt", "settings the update leaves alone\n"}};
    std::vector<PackageFile> package = {{"Files\\Patch_7.update", ManifestText(entries)}};
    for (const ManifestEntry& e : entries) {
        // The leading backslash is dropped: "\\bin\\" with "Plugin.dll" gives "bin\\Plugin.dll",
        // whose slash form "bin/Plugin.dll" is the key looked up in m_new.
        std::string relative = (e.filePath + e.fileName).substr(1);
        std::string hostRelative = relative;
        for (char& c : hostRelative)
            if (c == '\\')
                c = '/';
        package.push_back({"Files\\" + relative, m_new.at(hostRelative)});
    }
    // No maximum size is given, so the package is a single cabinet.
    WritePackage(m_package, package);

    for (const bool interactive : {false, true}) {
        // The interactive package names Sub in its FilePath entries, while the automatic one
        // writes to the root folder; m_hotfix[false] is the automatic package and m_hotfix[true]
        // the interactive one.
        const std::string folder = interactive ? "\\Sub\\" : "\\";
        std::vector<PackageFile> hotfix = {{"Files\\Hotfix_2.update",
                                            ManifestText({{"Main.exe", folder}, {"hotfix.txt", folder}})}};
        for (const auto& [name, content] : kHotfix)
            hotfix.push_back({"Files" + folder + name, content});
        WritePackage(m_hotfix[interactive], hotfix);
    }

    // Main.exe starts read-only; Plugin.dll and blue.skin do not exist yet, so the update has to
    // create their folders.
    m_old = {{"Main.exe", "old main\n" + Payload(m_payload, 4) + kReadOnly},
             {"Tool.exe", ToolScript("old", m_system)},
             {"docs/readme.txt", "old readme\n"},
             {"settings.txt", m_new.at("settings.txt")}};
}

void UpdateSandbox::Install() const
{
    for (const auto& [name, content] : m_old) {
        // The marker decides the attribute, and the file is written without it.
        const bool readOnly = WithoutReadOnly(content) != content;
        PutFile(m_sub + "/" + name, WithoutReadOnly(content),
                readOnly ? win::FILE_ATTRIBUTE_READONLY : 0);
    }
}

void UpdateSandbox::Reset()
{
    // The target folder and the download folder are removed whole, so any journal or backup from a
    // previous run is gone before the next one starts.
    fs::remove_all(m_sub);
    fs::remove_all(m_client + "/DownTemp");
    fs::create_directories(m_client + "/DownTemp");
    fs::copy_file(m_package, m_client + "/DownTemp/Patch_7.cab");
    Install();
}

std::unique_ptr<ChildProcess> UpdateSandbox::Start(const std::string& faults) const
{
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{m_client + "/Update", "^3^Game^Patch_7.cab^Sub^"},
        std::vector<std::string>{"KORVANE_UI=quiet", "KORVANE_SYSTEM_DIR=" + m_system,
                                 "KORVANE_FAULTS=" + faults});
}

std::unique_ptr<WaitingWindow> UpdateSandbox::OpenWindow() const
{
    return std::make_unique<WaitingWindow>(m_bin + "/waitwnd");
}

// The window opens before the updater starts, so the updater can find it; it is destroyed at the
// end of the call, after Collect has read its output.
RunOutcome UpdateSandbox::Run(const std::string& faults) const
{
    const std::unique_ptr<WaitingWindow> window = OpenWindow();
    std::unique_ptr<ChildProcess> update = Start(faults);
    RunOutcome outcome;
    outcome.exitCode = update->Wait(120000);
    outcome.stderrText = update->Stderr();
    window->Collect(&outcome);
    return outcome;
}

UpdateSandbox::State UpdateSandbox::Classify(const FolderState& files) const
{
    // Read-only flags do not decide: old files moved back after a failure have lost theirs
    // (moving them aside cleared it), and a new file copied over a target that was not
    // moved aside takes the old file's.
    if (SameFiles(files, m_old))
        return State::Old;
    if (SameFiles(files, m_new))
        return State::New;
    FolderState withoutBackups;
    bool backups = false;
    for (const auto& [name, content] : files) {
        // A backup is the old file's name followed by the run's start time in decimal.
        const std::size_t digits = name.find_last_not_of("0123456789") + 1;
        const auto old = m_old.find(name.substr(0, digits));
        // A file counts as a backup only if it has a digit suffix, its prefix is an old name and
        // its content equals that old file's.
        if (digits < name.size() && old != m_old.end() &&
            WithoutReadOnly(old->second) == WithoutReadOnly(content))
            backups = true;
        else
            withoutBackups[name] = content;
    }
    if (backups)
        return SameFiles(withoutBackups, m_new) ? State::NewWithBackups : State::Mixed;

    FolderState oldPart;
    // Every remaining file must either carry an old name or be a new file with its new content. A
    // Main.exe with new content lands in oldPart and fails the comparison, which gives Mixed.
    for (const auto& [name, content] : files) {
        if (m_old.count(name))
            oldPart[name] = content;
        else if (!m_new.count(name) || WithoutReadOnly(content) != m_new.at(name))
            return State::Mixed;
    }
    return SameFiles(oldPart, m_old) ? State::OldWithNewFiles : State::Mixed;
}

std::string UpdateSandbox::Describe(const FolderState& files) const
{
    // The union of names from the current, old and new sets, in key order; the values are unused.
    std::map<std::string, int> names;
    for (const FolderState* state : {&files, &m_old, &m_new})
        for (const auto& entry : *state)
            names[entry.first] = 0;
    const auto content = [](const FolderState& state, const std::string& name) {
        const auto found = state.find(name);
        return found == state.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    const auto shown = [](const std::optional<std::string>& text) {
        return text ? Abbreviated(*text) : std::string("(none)");
    };
    std::string text;
    for (const auto& [name, unused] : names) {
        const std::optional<std::string> now = content(files, name);
        // A name is left out only when the current, old and new contents all agree, as for
        // settings.txt after a clean run.
        if (now == content(m_old, name) && now == content(m_new, name))
            continue;
        text += "  " + name + ": now " + shown(now) + ", old " + shown(content(m_old, name)) +
                ", new " + shown(content(m_new, name)) + "\n";
    }
    return text;
}

RunOutcome UpdateSandbox::RunHotfix(bool interactive) const
{
    // overwrite_existing lets the hotfix be copied over one left by an earlier call.
    fs::copy_file(m_hotfix[interactive], m_client + "/DownTemp/Hotfix_2.cab",
                  fs::copy_options::overwrite_existing);
    const std::vector<std::string> env = {"KORVANE_UI=" + std::string(interactive ? "terminal" : "quiet"),
                                          "KORVANE_SYSTEM_DIR=" + m_system};
    RunOutcome outcome;
    if (interactive) {
        ChildProcess update({m_client + "/Update", "^-1^Game^Hotfix_2.cab^"}, env, m_client, true);
        // If the prompt does not appear within the wait, no input is written and the run is still
        // waited for.
        if (update.WaitForOutput("请您先关闭Korvane", 20000))  // the prompt to close the client
            update.Write("\n");
        outcome.exitCode = update.Wait(120000);
        outcome.stderrText = update.Stderr();
        return outcome;
    }
    const std::unique_ptr<WaitingWindow> window = OpenWindow();
    ChildProcess update({m_client + "/Update", "^3^Game^Hotfix_2.cab^Sub^"}, env);
    outcome.exitCode = update.Wait(120000);
    outcome.stderrText = update.Stderr();
    window->Collect(&outcome);
    return outcome;
}

UpdateSandbox::State UpdateSandbox::ClassifyUnderHotfix(const FolderState& files) const
{
    for (const State state : {State::Old, State::New}) {
        // The hotfix files are laid over the expected old or new set, replacing Main.exe's content
        // with the hotfix's.
        FolderState expected = state == State::Old ? m_old : m_new;
        for (const auto& [name, content] : kHotfix)
            expected[name] = content;
        if (SameFiles(files, expected))
            return state;
    }
    return State::Mixed;
}

bool UpdateSandbox::PackageRemains() const
{
    return fs::exists(m_client + "/DownTemp/Patch_7.cab");
}

bool UpdateSandbox::JournalRemains() const
{
    return fs::exists(m_client + "/DownTemp/Update.journal");
}

const char* StateName(UpdateSandbox::State state)
{
    // Mixed breaks out to the return below, which also answers for any value outside the listed
    // cases.
    switch (state) {
    case UpdateSandbox::State::Old:
        return "old";
    case UpdateSandbox::State::OldWithNewFiles:
        return "old, new files kept";
    case UpdateSandbox::State::New:
        return "new";
    case UpdateSandbox::State::NewWithBackups:
        return "new, backup left";
    case UpdateSandbox::State::Mixed:
        break;
    }
    return "mixed";
}
