// extract and test: both run the updater's own extraction path, CCabinet::Extract, with
// handlers of cabtool's around its default actions: extract selects files, writes them to
// standard output or leaves existing ones alone, and removes a file whose extraction failed
// or was interrupted; test hands every file to a sink instead of a target.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cab/cabinet.h"
#include "cab/fdi_callbacks.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/win.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/host_paths.h"
#include "tools/cabtool/interrupt.h"
#include "tools/cabtool/name_check.h"
#include "tools/cabtool/progress.h"

namespace {

// The file being written, as the signal handler and the failure path see it. It is ours to
// remove once it differs from what stood there before (a failed open leaves it unchanged).
struct FileInProgress {
    char hostPath[PATH_MAX];
    char partialPath[PATH_MAX];  // empty: remove; else keep it under this name
    bool existed;
    struct stat before;
};
FileInProgress g_current;
volatile sig_atomic_t g_bWriting = 0;

bool ChangedByUs(const FileInProgress& f)
{
    struct stat now;
    if (::lstat(f.hostPath, &now) != 0 || !S_ISREG(now.st_mode))
        return false;
    return !f.existed || now.st_ino != f.before.st_ino ||
           now.st_ctim.tv_sec != f.before.st_ctim.tv_sec ||
           now.st_ctim.tv_nsec != f.before.st_ctim.tv_nsec;
}

// Async-signal-safe: only lstat, rename, chmod and unlink.
void DropFileInProgress()
{
    if (!g_bWriting || !ChangedByUs(g_current))
        return;
    if (g_current.partialPath[0] && ::rename(g_current.hostPath, g_current.partialPath) == 0)
        ::chmod(g_current.partialPath, 0644 & ~0022);
    else
        ::unlink(g_current.hostPath);
}

bool Copy(char (&to)[PATH_MAX], const std::string& text)
{
    if (text.size() >= sizeof to)
        return false;
    std::memcpy(to, text.c_str(), text.size() + 1);
    return true;
}

// A pattern matches a name without regard to case, with '\' or '/' between parts.
std::string Separated(std::string text)
{
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

struct Selection {
    std::vector<std::string> patterns;  // UTF-8, '\' between parts
    std::vector<bool> used;

    explicit Selection(const std::vector<std::string>& given) : used(given.size())
    {
        for (const std::string& p : given)
            patterns.push_back(Separated(p));
    }
    bool Selects(const char* cp936Name)
    {
        if (patterns.empty())
            return true;
        const std::string name = Separated(win::Cp936ToUtf8(cp936Name));
        bool any = false;
        for (size_t i = 0; i < patterns.size(); ++i)
            if (win::WildcardMatch(patterns[i], name))
                any = used[i] = true;
        return any;
    }
};

class SelectTarget : public CEventHandler<const char*, int32_t, intptr_t*, int*> {
public:
    SelectTarget(const ExtractOptions& options, Selection& selection, size_t prefix,
                 Progress& progress)
        : m_options(options), m_selection(selection), m_prefix(prefix), m_progress(progress)
    {
    }
    void Invoke(const char* target, int32_t, intptr_t* handle, int* doDefault) override
    {
        const char* name = target + m_prefix;
        m_current = name;
        if (!m_selection.Selects(name)) {
            *handle = 0;
            *doDefault = 0;
            return;
        }
        if (m_options.toStdout) {
            *handle = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
            *doDefault = 0;
            return;
        }
        std::string host;
        if (win::ToHostPath(target, &host) != win::ERROR_SUCCESS)
            return;  // the default action refuses it
        struct stat st;
        const bool exists = ::lstat(host.c_str(), &st) == 0;
        if (exists && m_options.keepExisting) {
            Warn(win::Cp936ToUtf8(name) + " exists: left as it is");
            *handle = 0;
            *doDefault = 0;
            return;
        }
        g_bWriting = 0;
        g_current.existed = exists;
        g_current.before = st;
        g_current.partialPath[0] = 0;
        if (Copy(g_current.hostPath, host) &&
            (!m_options.keepPartial || Copy(g_current.partialPath, host + ".incomplete")))
            g_bWriting = 1;
        m_progress.Set("extracting " + win::Cp936ToUtf8(name), host);
    }
    const std::string& Current() const { return m_current; }

private:
    const ExtractOptions& m_options;
    Selection& m_selection;
    const size_t m_prefix;  // the destination's length and its backslash
    Progress& m_progress;
    std::string m_current;  // the name of the file announced last
};

using CloseArgs = CEventHandler<const char*, intptr_t*, uint16_t, uint16_t, uint16_t, uint16_t,
                                FDINOTIFICATION*, int*, intptr_t*>;

// The file is complete: with -p its descriptor is closed here, else the default action
// closes it and gives it its times and attributes.
class FinishTarget : public CloseArgs {
public:
    explicit FinishTarget(bool toStdout) : m_toStdout(toStdout) {}
    void Invoke(const char*, intptr_t* handle, uint16_t, uint16_t, uint16_t, uint16_t,
                FDINOTIFICATION*, int* doDefault, intptr_t* result) override
    {
        g_bWriting = 0;
        if (m_toStdout) {
            *result = ::close(int(*handle)) == 0 ? 1 : -1;
            *doDefault = 0;
        }
    }

private:
    const bool m_toStdout;
};

std::string Reason(const CCabinet& cabinet, const HostFolder* a, const HostFolder* b)
{
    if (!cabinet.FailureText().empty())
        return ForUser(cabinet.FailureText(), a, b);
    const FDIDECODEFAILURE& at = cabinet.DecodeFailure();
    if (cabinet.Error().erfOper == FDIERROR_MDI_FAIL && at.reason)
        return std::string(FDIErrorText(FDIERROR_MDI_FAIL)) + " (folder " + std::to_string(at.iFolder) +
               ", block " + std::to_string(at.iBlock) + ": " + at.reason + ")";
    return FDIErrorText(cabinet.Error().erfOper);
}

// Each file goes to the reader's discarding handle: everything is decoded and checked, and
// nothing costs a call to the system.
class SinkTarget : public CEventHandler<const char*, int32_t, intptr_t*, int*> {
public:
    void Invoke(const char* target, int32_t, intptr_t* handle, int* doDefault) override
    {
        m_current = target + 1;  // after the empty destination's backslash
        *handle = kFdiDiscard;
        *doDefault = 0;
    }
    const std::string& Current() const { return m_current; }

private:
    std::string m_current;
};

class CloseSink : public CloseArgs {
public:
    void Invoke(const char*, intptr_t*, uint16_t, uint16_t, uint16_t, uint16_t, FDINOTIFICATION*,
                int* doDefault, intptr_t* result) override
    {
        *result = 1;
        *doDefault = 0;
    }
};

} // namespace

int ExtractCommand(const ExtractOptions& options)
{
    HostCabinet cabinet;
    std::string error;
    if (!cabinet.Open(options.cabinet, &error))
        return Fail(error);

    // Before anything is written: the patterns that select nothing, and the names that
    // would be refused or meet another on the way out.
    Selection selection(options.patterns);
    NameCheck names;
    size_t selected = 0;
    auto onEntry = [&](const CabinetEntry& e) {
        if (selection.Selects(e.name)) {
            ++selected;
            names.Add(e.name);
        }
    };
    if (!WalkCabinetSet(cabinet, onEntry, {}, &error))
        return Fail(error);
    for (size_t i = 0; i < options.patterns.size(); ++i)
        if (!selection.used[i])
            return Fail("no file in " + cabinet.HostPath() + " matches " + options.patterns[i]);
    if (!options.toStdout && !names.Problems().empty()) {
        for (const std::string& problem : names.Problems())
            Fail(problem);
        return Fail(cabinet.HostPath() + ": nothing extracted");
    }
    selection.used.assign(selection.used.size(), false);

    HostFolder dest;
    bool created = false;
    if (!options.toStdout && !dest.OpenOrCreate(options.dir, &created, &error))
        return Fail(error);
    const std::string destPath = options.toStdout ? "" : dest.WinPath();

    CleanUpOnInterrupt(DropFileInProgress, "\ncabtool: interrupted\n");
    Progress progress;
    CCabinet extractor;
    auto* select = new SelectTarget(options, selection, destPath.size() + 1, progress);
    extractor.m_CopyFile.Add(select);
    extractor.m_CloseFileInfo.Add(new FinishTarget(options.toStdout));
    const bool ok = extractor.Extract(cabinet.WinPath().c_str(), destPath.c_str());
    const int openError = errno;
    if (ok) {
        if (created && selected == 0)
            ::rmdir(options.dir.c_str());
        return 0;
    }
    std::string message = Reason(extractor, &dest, &cabinet.Folder());
    const std::string current = win::Cp936ToUtf8(select->Current());
    if (g_bWriting && ChangedByUs(g_current)) {
        DropFileInProgress();
        std::string shown = options.dir + "/" + current;
        for (size_t i = options.dir.size(); i < shown.size(); ++i)
            if (shown[i] == '\\')
                shown[i] = '/';
        message += g_current.partialPath[0] ? "; the incomplete file is kept as " + shown + ".incomplete"
                                            : "; the incomplete file " + shown + " was removed";
    } else if (g_bWriting && !extractor.FailureText().empty()) {
        // The platform reports a folder in the way as Windows does: access denied.
        const bool folder = g_current.existed && S_ISDIR(g_current.before.st_mode);
        message += std::string(": ") + std::strerror(folder ? EISDIR : openError);
    } else if (!current.empty()) {
        message += " (at " + current + ")";
    }
    g_bWriting = 0;
    return Fail(cabinet.HostPath() + ": " + message);
}

int TestCommand(const std::string& path)
{
    HostCabinet cabinet;
    std::string error;
    if (!cabinet.Open(path, &error))
        return Fail(error);
    CCabinet tester;
    auto* sink = new SinkTarget;
    tester.m_CopyFile.Add(sink);
    tester.m_CloseFileInfo.Add(new CloseSink);
    const bool ok = tester.Extract(cabinet.WinPath().c_str(), "");
    if (!ok) {
        std::string message = cabinet.HostPath() + ": " + Reason(tester, &cabinet.Folder(), nullptr);
        if (!sink->Current().empty())
            message += " (in " + win::Cp936ToUtf8(sink->Current()) + ")";
        return Fail(message);
    }
    std::puts("OK");
    return 0;
}
