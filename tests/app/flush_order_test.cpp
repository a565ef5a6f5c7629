// The order in which an update makes its work durable, as the host sees it. A killed
// process loses nothing that the page cache holds, so only this order shows that a loss of
// power cannot leave a folder half-updated: every new file and folder (and its entry in
// its folder) is flushed before the journal records "replaced", and the journal's folder
// is flushed before the first backup is deleted.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Journal.h"
#include "app/UpdateApp.h"
#include "platform/host.h"
#include "support/StepFixture.h"

namespace {

using win::host::Ops;

struct Event {
    enum Kind { Written, Made, Flushed, Renamed, Removed } kind;
    std::string path;  // host path; for Renamed the destination
    bool marksReplaced = false;  // Renamed: the journal that records "replaced"
};

// Flushes come from several threads at once.
std::mutex g_mutex;
std::vector<Event> g_events;
std::set<int> g_writable;

void Record(const Event& event) {
    std::lock_guard lock(g_mutex);
    g_events.push_back(event);
}
std::string g_failFlushOf;  // a folder whose flush fails once the journal records "replaced"

std::string PathOf(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

bool RecordsReplaced(const std::string& journal) {
    std::ifstream in(journal);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().ends_with("replaced\n");
}

Ops RecordingOps() {
    Ops ops = win::host::Posix();
    ops.open = [](const char* path, int flags, mode_t mode) {
        const int fd = win::host::Posix().open(path, flags, mode);
        std::lock_guard lock(g_mutex);
        if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY) g_writable.insert(fd);
        return fd;
    };
    ops.close = [](int fd) {
        bool written;
        {
            std::lock_guard lock(g_mutex);
            written = g_writable.erase(fd) > 0;
        }
        if (written) Record({Event::Written, PathOf(fd)});
        return win::host::Posix().close(fd);
    };
    ops.fsync = [](int fd) {
        const std::string path = PathOf(fd);
        if (!g_failFlushOf.empty() && path == g_failFlushOf &&
            RecordsReplaced(path + "/" + std::filesystem::path(JournalPath("")).string())) {
            errno = EIO;
            return -1;
        }
        // Recorded once done: a flush counts from its end.
        const int result = win::host::Posix().fsync(fd);
        Record({Event::Flushed, path});
        return result;
    };
    ops.rename = [](const char* from, const char* to) {
        Record({Event::Renamed, to, RecordsReplaced(from)});
        return win::host::Posix().rename(from, to);
    };
    ops.renameNoReplace = [](const char* from, const char* to) {
        Record({Event::Renamed, to});
        return win::host::Posix().renameNoReplace(from, to);
    };
    ops.unlink = [](const char* path) {
        Record({Event::Removed, path});
        return win::host::Posix().unlink(path);
    };
    ops.mkdir = [](const char* path, mode_t mode) {
        const int result = win::host::Posix().mkdir(path, mode);
        if (result == 0) Record({Event::Made, path});
        return result;
    };
    return ops;
}

class FlushOrderTest : public StepTest {
protected:
    // Two installed files replaced, one new file in two new folders.
    FlushOrderTest() {
        const std::vector<ManifestEntry> entries{{"a.dll", "\\"}, {"b.dll", "\\"}, {"c.dll", "\\new\\deep\\"}};
        for (const char* name : {"a.dll", "b.dll"}) PutFile(m_target + "/" + name, "old");
        WritePackage(m_downTemp + "/Patch_7.cab", PackageFiles("Patch_7.cab", entries));
        m_newFiles = {Canonical("a.dll"), Canonical("b.dll"), Canonical("new/deep/c.dll")};
    }

    std::string Canonical(const std::string& relative) const {
        return std::filesystem::weakly_canonical(m_target + "/" + relative).string();
    }
    std::string Backup(const char* name) const {
        return Canonical(name) + std::to_string(static_cast<unsigned>(m_dlg.m_tStart));
    }

    int Run() {
        g_events.clear();
        g_writable.clear();
        const Ops recording = RecordingOps();
        win::host::Install(&recording);
        const int result = m_dlg.RunUpdate();
        win::host::Install(nullptr);
        return result;
    }

    // Whether the path was flushed between the two events.
    static bool FlushedBetween(const std::string& path, size_t after, size_t before) {
        for (size_t i = after + 1; i < before && i < g_events.size(); ++i)
            if (g_events[i].kind == Event::Flushed && g_events[i].path == path) return true;
        return false;
    }

    static size_t Last(Event::Kind kind, const std::string& path, size_t before) {
        size_t found = 0;
        for (size_t i = 0; i < before; ++i)
            if (g_events[i].kind == kind && g_events[i].path == path) found = i;
        return found;
    }

    size_t ReplacedMark() const {
        for (size_t i = 0; i < g_events.size(); ++i)
            if (g_events[i].kind == Event::Renamed && g_events[i].marksReplaced) return i;
        return g_events.size();
    }

    size_t FirstBackupRemoved() const {
        for (size_t i = 0; i < g_events.size(); ++i)
            if (g_events[i].kind == Event::Removed && (g_events[i].path == Backup("a.dll") || g_events[i].path == Backup("b.dll")))
                return i;
        return g_events.size();
    }

    std::vector<std::string> m_newFiles;
};

TEST_F(FlushOrderTest, EverythingNewIsOnDiskBeforeReplacedAndThatBeforeBackupsGo) {
    ASSERT_EQ(Run(), 0);
    const size_t replaced = ReplacedMark();
    ASSERT_LT(replaced, g_events.size()) << "the journal never recorded \"replaced\"";
    for (const std::string& file : m_newFiles) {
        SCOPED_TRACE(file);
        const size_t written = Last(Event::Written, file, replaced);
        ASSERT_GT(written, 0u);
        EXPECT_TRUE(FlushedBetween(file, written, replaced));
        EXPECT_TRUE(FlushedBetween(std::filesystem::path(file).parent_path().string(), written, replaced));
    }
    for (const char* folder : {"new", "new/deep"}) {
        SCOPED_TRACE(folder);
        const size_t made = Last(Event::Made, Canonical(folder), replaced);
        ASSERT_GT(made, 0u);
        EXPECT_TRUE(FlushedBetween(Canonical(folder), made, replaced));
        EXPECT_TRUE(FlushedBetween(std::filesystem::path(Canonical(folder)).parent_path().string(), made, replaced));
    }
    const size_t removed = FirstBackupRemoved();
    ASSERT_LT(removed, g_events.size());
    EXPECT_GT(removed, replaced);
    EXPECT_TRUE(FlushedBetween(std::filesystem::weakly_canonical(m_downTemp).string(), replaced, removed));
}

// When the journal's folder cannot be flushed after "replaced" was recorded, the marker may
// not survive a loss of power: the backups stay, and with them the journal, whose next
// reading deletes them.
TEST_F(FlushOrderTest, BackupsStayWhileTheMarkIsNotOnDisk) {
    g_failFlushOf = std::filesystem::weakly_canonical(m_downTemp).string();
    const int result = Run();
    g_failFlushOf.clear();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(FirstBackupRemoved(), g_events.size());
    EXPECT_EQ(ReadFile(m_target + "/a.dll"), "new \\a.dll");
    EXPECT_TRUE(std::filesystem::exists(Backup("a.dll")));
    EXPECT_TRUE(std::filesystem::exists(JournalPath(m_downTemp + "/")));

    EXPECT_EQ(UpdateJournal::Recover(g_strDownTemp), UpdateJournal::Recovery::Done);
    EXPECT_FALSE(std::filesystem::exists(Backup("a.dll")));
    EXPECT_FALSE(std::filesystem::exists(Backup("b.dll")));
    EXPECT_FALSE(std::filesystem::exists(JournalPath(m_downTemp + "/")));
    EXPECT_EQ(ReadFile(m_target + "/b.dll"), "new \\b.dll");
}

}  // namespace
