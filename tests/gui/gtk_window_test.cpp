// The updater's windows on a real X display: a private Xvfb, the real Update, holdmutex and
// waitwnd programs, and xdotool clicking and typing as a person would. The window backend
// reports what it shows (KORVANE_UI_REPORT); the tests check the layout from those reports
// (controls at their template positions inside the client area, no overlap, no clipped
// text) and save screenshots under the build folder (artifacts/gui).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/Resources.h"
#include "platform/window.h"
#include "platform/ui/WinUser.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "support/ChildProcess.h"
#include "support/ForcedSteps.h"

namespace {

constexpr const char* kCaption = "Korvane更新程序";
constexpr const char* kPrompt = "安装程序需要更新大厅，请您先关闭Korvane";
constexpr const char* kRefusal = "请先关闭大厅才能进行自动安装！";
constexpr const char* kStarting = "开始升级Korvane，请稍候...";
constexpr const char* kSucceeded = "Korvane升级成功,正在调入...";

// Reads the command's whole standard output in 4096-byte chunks until fread returns 0. If popen
// fails, the result is an empty string, which looks the same as a command that printed nothing.
// The exit status is dropped.
std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// True only when the shell's command -v finds the program on PATH. Its output is thrown away, so
// only system's return value decides.
bool Installed(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// x and y are the top-left corner and w and h the extents. Contains counts the edges as inside: a
// parent of 0,0,100,50 contains 90,40,10,10 because 90+10 <= 100. Overlaps uses strict
// comparisons, so a control ending at x=100 and one starting at x=100 do not overlap.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(const Rect& r) const
    {
        return r.x >= x && r.y >= y && r.x + r.w <= x + w && r.y + r.h <= y + h;
    }
    bool Overlaps(const Rect& r) const
    {
        return r.x < x + w && x < r.x + r.w && r.y < y + h && y < r.y + r.h;
    }
};

// Prints in the W x H + X + Y geometry form, so x=3 y=4 w=10 h=20 prints as 10x20+3+4. ReadRect
// instead reads x y w h, so the two orders differ.
std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
}

// Fields the stream cannot read keep their zero defaults, so a short line gives a partly zero
// Rect.
Rect ReadRect(std::istream& in)
{
    Rect r;
    in >> r.x >> r.y >> r.w >> r.h;
    return r;
}

// One line of the backend's report: its time, kind and the rest.
struct ReportLine {
    // Millisecond time stamp, used only to compare the order of events between report lines.
    long long ms;
    std::string kind;
    std::string rest;
};

// rect is the control's box and text the box its label or image lies in. inkW and inkH are the
// drawn extent, which ExpectSoundLayout requires to fit inside text.
struct ControlLayout {
    int id;
    bool shown;
    Rect rect, text;
    int inkW, inkH;
    std::string label;
};

// One repaint of a dialog as reported.
struct DialogLayout {
    // baseX and baseY are the base units that turn template units into pixels.
    int templateId;
    Rect client;
    int baseX, baseY;
    std::string font;
    Rect menu;
    std::vector<ControlLayout> controls;
};

// Rounds half up by adding half the denominator before the integer division. For example, 185*7 =
// 1295, plus 2 is 1297, and 1297/4 = 324.
int MulDiv(int value, int numerator, int denominator)
{
    return (value * numerator + denominator / 2) / denominator;
}

// Searches the updater's dialogs in order. It throws when no dialog has the id, so a missing
// template fails the test instead of returning a bad reference.
const win::ui::DialogTemplate& Template(int id)
{
    for (const auto& dialog : res::UpdaterResources().dialogs)
        if (dialog.id == id)
            return dialog;
    throw std::runtime_error("no template " + std::to_string(id));
}

// Checks one reported layout against its template, as a person would look at it.
void ExpectSoundLayout(const DialogLayout& layout)
{
    SCOPED_TRACE("dialog " + std::to_string(layout.templateId));
    const win::ui::DialogTemplate& dialog = Template(layout.templateId);
    // Both base units must be positive, or the size checks below would only compare zeros.
    EXPECT_GT(layout.baseX, 0);
    EXPECT_GT(layout.baseY, 0);
    // Horizontal dialog units are quarters of baseX and vertical ones eighths of baseY. For
    // example, cx 200 with baseX 7 gives 350 pixels.
    EXPECT_EQ(layout.client.w, MulDiv(dialog.cx, layout.baseX, 4));
    EXPECT_EQ(layout.client.h, MulDiv(dialog.cy, layout.baseY, 8));
    // ASSERT stops the check here so the loop cannot index past the template's items. Controls are
    // paired with items by position, so the report must list them in template order.
    ASSERT_EQ(layout.controls.size(), dialog.items.size());
    std::vector<Rect> shown;
    for (size_t i = 0; i < layout.controls.size(); ++i) {
        const ControlLayout& control = layout.controls[i];
        const win::ui::DialogItem& item = dialog.items[i];
        SCOPED_TRACE("control " + std::to_string(i) + " \"" + control.label + "\"");
        EXPECT_EQ(control.id, item.id);
        // Hidden controls skip every geometry check and are not added to shown, so they may
        // overlap others.
        if (!control.shown)
            continue;
        // At its template position; an icon control takes its icon's size, others theirs.
        EXPECT_EQ(control.rect.x - layout.client.x, MulDiv(item.x, layout.baseX, 4));
        EXPECT_EQ(control.rect.y - layout.client.y, MulDiv(item.y, layout.baseY, 8));
        // The low four style bits select the static type. Only a STATIC item of type SS_ICON gets
        // the fixed 32 by 32 size.
        if ((item.style & 0xF) == win::SS_ICON && std::string(item.windowClass) == "STATIC") {
            EXPECT_EQ(control.rect.w, 32);
            EXPECT_EQ(control.rect.h, 32);
        } else {
            EXPECT_EQ(control.rect.w, MulDiv(item.cx, layout.baseX, 4));
            EXPECT_EQ(control.rect.h, MulDiv(item.cy, layout.baseY, 8));
        }
        EXPECT_TRUE(layout.client.Contains(control.rect)) << control.rect << " in " << layout.client;
        // What it holds fits: the label (or image) lies inside and its text is not cut.
        EXPECT_TRUE(control.rect.Contains(control.text)) << control.text << " in " << control.rect;
        EXPECT_LE(control.inkW, control.text.w);
        EXPECT_LE(control.inkH, control.text.h);
        EXPECT_GT(control.inkW, 0);
        // Each shown control is checked against all earlier shown ones, so every pair is compared
        // once.
        for (const Rect& other : shown)
            EXPECT_FALSE(other.Overlaps(control.rect)) << other << " and " << control.rect;
        shown.push_back(control.rect);
    }
}

// A private X display for the whole suite.
class GtkWindowTest : public ::testing::Test {
protected:
    // On a missing tool or a failed server, this sets s_skip instead of failing. SetUp then skips
    // every test with that reason, and s_display stays empty.
    static void SetUpTestSuite()
    {
#ifdef KORVANE_UI_GTK
        for (const char* program : {"Xvfb", "xdotool", "xprop"})
            if (!Installed(program)) {
                s_skip = std::string(program) + " is not installed";
                return;
            }
        // -displayfd 1: Xvfb picks a free display and prints its number when it is ready.
        s_server = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp"});
        // Polls every 20 ms, up to 20000 ms in total, until Xvfb's output holds a full line.
        for (int waited = 0; waited < 20000 && s_server->Stdout().find('\n') == std::string::npos;
             waited += 20)
            usleep(20000);
        const std::string number = s_server->Stdout();
        if (number.find('\n') == std::string::npos) {
            s_skip = "Xvfb did not start: " + s_server->Stderr();
            s_server.reset();
            return;
        }
        // Becomes ":" plus the printed number, so an output of "99\n" gives ":99".
        s_display = ":" + number.substr(0, number.find('\n'));
#else
        s_skip = "built without GTK 3";
#endif
    }

    static void TearDownTestSuite() { s_server.reset(); }

    // The skip check comes first, so nothing is copied when there is no display. client is a new
    // TempDir for each test.
    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        UsePrivateRuntimeFolder();
        std::filesystem::copy_file(BinPath("Update"), client / "Update");
        // A stand-in for the client that records its start.
        WriteFile(client / "Korvane.exe", "#!/bin/sh\ntouch '" + client / "started" + "'\n", 0755);
        std::filesystem::create_directories(Artifacts());
    }

    std::vector<std::string> Environment(const std::string& ui, const std::string& faults) const
    {
        // The emptied WAYLAND_DISPLAY leaves only the X display for the toolkit. faults is
        // appended directly after kStepsSucceed, with no separator added here.
        return {"DISPLAY=" + s_display,
                "WAYLAND_DISPLAY=",
                "KORVANE_UI=" + ui,
                "KORVANE_UI_REPORT=" + Report(),
                "KORVANE_FAULTS=" + std::string(kStepsSucceed) + faults,
                "NO_AT_BRIDGE=1",
                // The toolkit keeps its caches until exit, by design.
                "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
    }

    // The whole command line is one argument, and the program runs in the client folder.
    std::unique_ptr<ChildProcess> StartUpdate(const std::string& commandLine, const std::string& ui,
                                              const std::string& faults = "")
    {
        return std::make_unique<ChildProcess>(std::vector<std::string>{client / "Update", commandLine},
                                              Environment(ui, faults), client.path());
    }

    std::string Report() const { return client / "report"; }
    static std::string Artifacts() { return std::string(KORVANE_BIN_DIR) + "/../artifacts/gui"; }

    // Rereads the whole report file on every call, so pollers see lines as they are appended. The
    // rest field is everything after the kind, with leading whitespace removed.
    std::vector<ReportLine> ReportLines() const
    {
        std::vector<ReportLine> lines;
        std::istringstream in(ReadFile(Report()));
        std::string text;
        while (std::getline(in, text)) {
            std::istringstream fields(text);
            ReportLine line;
            fields >> line.ms >> line.kind;
            std::getline(fields >> std::ws, line.rest);
            lines.push_back(line);
        }
        return lines;
    }

    // The first report line of `kind` whose rest begins with `prefix`, within the time.
    bool WaitForReport(const std::string& kind, const std::string& prefix, ReportLine* found = nullptr,
                       int timeoutMs = 20000) const
    {
        // Polls every 20 ms and rereads the full report each time. rfind(prefix, 0) == 0 is a
        // starts-with test, so an empty prefix matches any line of that kind.
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            for (const ReportLine& line : ReportLines())
                if (line.kind == kind && line.rest.rfind(prefix, 0) == 0) {
                    if (found)
                        *found = line;
                    return true;
                }
            usleep(20000);
        }
        return false;
    }

    // Each match adds the bool as 1. With an empty prefix, this counts every line of the kind.
    int Count(const std::string& kind, const std::string& prefix) const
    {
        int n = 0;
        for (const ReportLine& line : ReportLines())
            n += line.kind == kind && line.rest.rfind(prefix, 0) == 0;
        return n;
    }

    // Every reported repaint of dialog `templateId`, in order.
    std::vector<DialogLayout> Layouts(int templateId) const
    {
        // A dialog line starts a new layout. Later menu and control lines with the same id attach
        // to the newest one, so a control line that comes before any dialog line is dropped.
        std::vector<DialogLayout> layouts;
        for (const ReportLine& line : ReportLines()) {
            std::istringstream in(line.rest);
            int id = 0;
            in >> id;
            if (id != templateId)
                continue;
            if (line.kind == "dialog") {
                DialogLayout layout{};
                std::string word;
                layout.templateId = id;
                in >> word;
                layout.client = ReadRect(in);
                in >> word >> layout.baseX >> layout.baseY >> word;
                std::getline(in >> std::ws, layout.font);
                layouts.push_back(layout);
            } else if (line.kind == "menu" && !layouts.empty()) {
                layouts.back().menu = ReadRect(in);
            } else if (line.kind == "control" && !layouts.empty()) {
                ControlLayout control{};
                int index, shown;
                std::string word;
                in >> index >> control.id >> shown;
                control.shown = shown != 0;
                control.rect = ReadRect(in);
                in >> word;
                control.text = ReadRect(in);
                in >> control.inkW >> control.inkH;
                std::getline(in >> std::ws, control.label);
                layouts.back().controls.push_back(control);
            }
        }
        return layouts;
    }

    // Points every tool at the private server. stderr is discarded, so a failing tool yields an
    // empty string.
    std::string X(const std::string& command) const
    {
        return Capture("DISPLAY=" + s_display + " " + command + " 2>/dev/null");
    }

    // The shown window of the updater titled `title` (its _NET_WM_NAME), or "".
    std::string FindWindow(const std::string& title, int timeoutMs = 20000) const
    {
        // Polls every 50 ms. The title must match exactly inside xprop's quoted value, and the
        // first visible Update-class window that matches wins.
        for (int waited = 0; waited <= timeoutMs; waited += 50) {
            std::istringstream ids(X("xdotool search --onlyvisible --class Update"));
            std::string id;
            while (ids >> id)
                if (X("xprop -id " + id + " _NET_WM_NAME").find("= \"" + title + "\"") !=
                    std::string::npos)
                    return id;
            usleep(50000);
        }
        return "";
    }

    // Checks once, with no waiting: any visible Update-class window whose type mentions MENU
    // counts.
    bool MenuOpen() const
    {
        std::istringstream ids(X("xdotool search --onlyvisible --class Update"));
        std::string id;
        while (ids >> id)
            if (X("xprop -id " + id + " _NET_WM_WINDOW_TYPE").find("MENU") != std::string::npos)
                return true;
        return false;
    }

    void Click(const std::string& window, const Rect& r) const
    {
        // Clicks the middle of r, relative to the window. A rect of 10,20,80,24 is clicked at
        // 50,32.
        X("xdotool mousemove --window " + window + " " + std::to_string(r.x + r.w / 2) + " " +
          std::to_string(r.y + r.h / 2) + " click 1");
    }

    void Key(const std::string& window, const std::string& key) const
    {
        // Focuses the window and pauses before the key, so the key goes to that window.
        X("xdotool windowfocus " + window + " sleep 0.1 key " + key);
    }

    void Screenshot(const std::string& name) const
    {
        // Skipped silently when no import program is installed. The whole root window is captured,
        // so every open window appears in the image.
        if (Installed("import"))
            X("import -window root '" + Artifacts() + "/" + name + ".png'");
    }

    // Returns a pointer into layout.controls, valid only while that layout lives, or null when no
    // control has the id.
    const ControlLayout* Control(const DialogLayout& layout, int id) const
    {
        for (const ControlLayout& control : layout.controls)
            if (control.id == id)
                return &control;
        return nullptr;
    }

    bool ClientStarted(int timeoutMs) const
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            if (std::filesystem::exists(client / "started"))
                return true;
            usleep(20000);
        }
        return false;
    }

    TempDir client;

    // These are shared by the whole suite and set once in SetUpTestSuite.
    static inline std::unique_ptr<ChildProcess> s_server;
    static inline std::string s_display;
    static inline std::string s_skip;
};

TEST_F(GtkWindowTest, InteractiveRunRefusedWhileTheClientRunsThenUpdates)
{
    ChildProcess holder({BinPath("holdmutex"), "Korvane.Update"});
    // Update is started only after the holder has printed "held", so the first confirm happens
    // while it still holds.
    ASSERT_TRUE(holder.WaitForOutput("held", 20000));
    // No KORVANE_UI: the display alone chooses the windows.
    auto update = StartUpdate("^-1^Game^Patch_7.cab^", "");
    ASSERT_TRUE(WaitForReport("dialog", "102")) << update->Stderr();
    const std::string window = FindWindow(kCaption);
    ASSERT_NE(window, "");
    Screenshot("update_dialog");
    // Its own taskbar entry, and the icon in both sizes.
    const std::string properties = X("xprop -id " + window);
    // Having neither property means the main dialog is a top-level window, not one owned by
    // another.
    EXPECT_EQ(properties.find("WM_TRANSIENT_FOR"), std::string::npos);
    EXPECT_EQ(properties.find("SKIP_TASKBAR"), std::string::npos);
    EXPECT_NE(properties.find("Icon (32 x 32)"), std::string::npos);
    EXPECT_NE(properties.find("Icon (16 x 16)"), std::string::npos);

    std::vector<DialogLayout> layouts = Layouts(IDD_UPDATE_DIALOG);
    ASSERT_FALSE(layouts.empty());
    const DialogLayout first = layouts.front();
    ExpectSoundLayout(first);
    EXPECT_EQ(first.font, "WenQuanYi Zen Hei");  // no "宋体" here: the CJK font stands in
    const ControlLayout* status = Control(first, IDC_STATUS);
    const ControlLayout* button = Control(first, IDC_CONFIRM);
    ASSERT_TRUE(status && button);
    EXPECT_EQ(status->label, kPrompt);
    EXPECT_EQ(button->label, "确认");
    EXPECT_TRUE(status->shown && button->shown);
    // The status text's bottom edge must not pass the button's top edge.
    EXPECT_LE(status->rect.y + status->rect.h, button->rect.y);  // the button below the text

    // Confirming while the client runs: the refusal box, owned by the dialog.
    Click(window, button->rect);
    // The rest of a box line is the box's title, a tab, then its text.
    ASSERT_TRUE(WaitForReport("box", std::string("Update\t") + kRefusal));
    const std::string box = FindWindow("Update");
    ASSERT_NE(box, "");
    EXPECT_NE(X("xprop -id " + box + " WM_TRANSIENT_FOR").find("window id"), std::string::npos);
    Screenshot("refusal_box");
    Key(box, "Escape");
    ASSERT_TRUE(WaitForReport("box-closed", ""));
    // Dismissing the refusal must leave the dialog as it was: no status text change and no hiding.
    EXPECT_EQ(Count("text", ""), 0);
    EXPECT_EQ(Count("visible", ""), 0);
    EXPECT_FALSE(std::filesystem::exists(client / "started"));

    // Once the client has ended, the same button (now with the keyboard) runs the update.
    holder.Terminate();
    Key(window, "Return");
    ReportLine success;
    // The rest of a text line is the dialog id, the control id, then the new text.
    ASSERT_TRUE(WaitForReport("text", "102 1001 " + std::string(kSucceeded), &success));
    Screenshot("update_succeeded");
    EXPECT_EQ(update->Wait(20000), 0);
    ASSERT_TRUE(ClientStarted(20000));
    ReportLine closed, hidden, starting;
    ASSERT_TRUE(WaitForReport("closed", "102", &closed));
    ASSERT_TRUE(WaitForReport("visible", "102 3 0", &hidden));
    ASSERT_TRUE(WaitForReport("text", "102 1001 " + std::string(kStarting), &starting));
    // The order required is: hiding, then the starting text, then the success text. Closing comes
    // at least 500 ms later.
    EXPECT_LE(hidden.ms, starting.ms);
    EXPECT_LE(starting.ms, success.ms);
    EXPECT_GE(closed.ms - success.ms, 500);  // the success text stays up before the client starts
    EXPECT_EQ(Count("box", ""), 1);

    layouts = Layouts(IDD_UPDATE_DIALOG);
    ASSERT_GE(layouts.size(), 3u);  // drawn, then repainted after each change
    for (const DialogLayout& layout : layouts)
        ExpectSoundLayout(layout);
    const ControlLayout* last = Control(layouts.back(), IDC_STATUS);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->label, kSucceeded);
    EXPECT_FALSE(Control(layouts.back(), IDC_CONFIRM)->shown);
}

TEST_F(GtkWindowTest, AboutBoxFromTheHeaderBarMenu)
{
    // "gtk" selects the backend explicitly, unlike the first test.
    auto update = StartUpdate("^-1^Game^Patch_7.cab^", "gtk");
    ASSERT_TRUE(WaitForReport("dialog", "102")) << update->Stderr();
    const std::string window = FindWindow(kCaption);
    ASSERT_NE(window, "");
    const DialogLayout layout = Layouts(IDD_UPDATE_DIALOG).front();
    ASSERT_GT(layout.menu.w, 0);
    // The menu button's bottom edge is at or above the client area's top edge.
    EXPECT_LE(layout.menu.y + layout.menu.h, layout.client.y);  // in the header bar

    Click(window, layout.menu);
    // Waits up to 200 polls of 50 ms, about 10 seconds, for the menu to appear.
    for (int i = 0; i < 200 && !MenuOpen(); ++i)
        usleep(50000);
    ASSERT_TRUE(MenuOpen());
    Screenshot("system_menu");
    // No window is given, so the key goes to whatever has focus, which is the open menu.
    X("xdotool key a");  // the entry's access key: 关于 Update(&A)...
    ASSERT_TRUE(WaitForReport("dialog", "100"));
    const std::string about = FindWindow("关于 Update");
    ASSERT_NE(about, "");
    EXPECT_NE(X("xprop -id " + about + " WM_TRANSIENT_FOR").find("window id"), std::string::npos);
    Screenshot("about_box");
    const std::vector<DialogLayout> aboutLayouts = Layouts(IDD_ABOUTBOX);
    ASSERT_FALSE(aboutLayouts.empty());
    ExpectSoundLayout(aboutLayouts.front());
    std::vector<std::string> labels;
    for (const ControlLayout& control : aboutLayouts.front().controls)
        labels.push_back(control.label);
    // Labels come in template order. The first is empty because that control shows the icon.
    EXPECT_EQ(labels, (std::vector<std::string>{"", "Update 1.0 版", "版权所有 (C) 2026", "确定"}));
    EXPECT_EQ(aboutLayouts.front().controls[0].inkW, 32);  // the icon

    Key(about, "Return");  // its OK button
    ASSERT_TRUE(WaitForReport("closed", "100"));
    Key(window, "Escape");  // then cancel the update
    // Exit code 1 is expected after the dialog is cancelled.
    EXPECT_EQ(update->Wait(20000), 1);  // nothing was updated
    EXPECT_EQ(Count("text", ""), 0);
    EXPECT_FALSE(ClientStarted(200));
}

TEST_F(GtkWindowTest, FailingAutomaticRunReportsOnlyAfterItsBoxIsDismissed)
{
    // Builds a number unique to this process so parallel runs do not share a window name. For
    // example, pid 123456 gives 23456*10+7 = 234567.
    const int number = int(getpid() % 100000) * 10 + 7;
    ChildProcess waitwnd({BinPath("waitwnd"), "-t", "60", std::to_string(number)});
    // Waits up to 2000 polls of 10 ms for waitwnd's window to exist before Update starts looking
    // for it.
    for (int i = 0; i < 2000 && !win::FindWindowA(nullptr, ("WaitForUpdateResultWnd" +
                                                             std::to_string(number)).c_str());
         ++i)
        usleep(10000);
    auto update = StartUpdate("^" + std::to_string(number) + "^Game^Patch_7.cab^Sub^", "gtk",
                              "step:LocateExtractedFolder:1");
    ASSERT_TRUE(WaitForReport("box", "Update\t下载的文件有误!")) << update->Stderr();
    const std::string box = FindWindow("Update");
    ASSERT_NE(box, "");
    Screenshot("automatic_failure_box");

    // After 300 ms with the box still open, waitwnd must have received nothing. Wait(0) returning
    // -1 means Update is still running.
    usleep(300000);
    EXPECT_EQ(waitwnd.Stdout(), "");  // the box blocks the report
    EXPECT_EQ(update->Wait(0), -1);
    EXPECT_EQ(Count("dialog", ""), 0);  // automatic mode shows no dialog

    Key(box, "Return");
    EXPECT_EQ(update->Wait(20000), 1);
    EXPECT_EQ(waitwnd.Wait(20000), 1);
    // waitwnd prints exactly one message line once Update reports after the box is dismissed.
    EXPECT_EQ(waitwnd.Stdout(), "message=8071 wParam=1 lParam=0\n");
}

}  // namespace
