// Folder listings kept true by inotify: each event marks a name to look at again.
#include "platform/folder_cache.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "platform/host.h"
#include "platform/names.h"

namespace win::detail {
namespace {

// Folders kept at once; the least recently used one is dropped first. An update visits its
// folders in turn, file after file, so this must hold all of them (a package's and the
// installation's) or every visit would list a folder again; a folder past the limit is
// listed afresh, which costs in proportion to its entries alone.
constexpr size_t kMaxFolders = 512;
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

struct Folder {
    dev_t device = 0;
    ino_t inode = 0;
    int watch = -1;
    std::map<std::u32string, std::set<std::string>> byKey;
    unsigned long lastUse = 0;

    void Set(const std::string& name, bool present) {
        std::u32string key = NameKey(name);
        if (present) {
            byKey[key].insert(name);
            return;
        }
        auto found = byKey.find(key);
        if (found == byKey.end()) return;
        found->second.erase(name);
        if (found->second.empty()) byKey.erase(found);
    }
};

struct Cache {
    std::mutex mutex;
    const host::Ops* ops = nullptr;  // the table the descriptor came from
    int fd = -1;
    bool unavailable = false;  // notifications could not be had: no further attempt
    std::map<std::string, Folder> folders;
    std::map<int, std::string> byWatch;
    unsigned long clock = 0;

    // Forgets every folder; the next question starts afresh with `table`.
    void Restart(const host::Ops& table) {
        if (fd >= 0) table.close(fd);
        fd = -1;
        unavailable = false;
        folders.clear();
        byWatch.clear();
        ops = &table;
    }

    void Forget(const std::string& path, bool removeWatch) {
        auto found = folders.find(path);
        if (found == folders.end()) return;
        if (removeWatch) ops->notifyRemoveWatch(fd, found->second.watch);
        byWatch.erase(found->second.watch);
        folders.erase(found);
    }

    bool Notifications() {
        if (fd < 0 && !unavailable) {
            fd = ops->notifyInit();
            unavailable = fd < 0;
        }
        return fd >= 0;
    }

    // Applies what happened since the last question. Events say which names changed; each
    // such name is looked at again, so their order and kind do not matter.
    void Drain() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ops->read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EAGAIN) return;
            if (got <= 0) {
                Restart(*ops);
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    Restart(*ops);  // changes were lost
                    return;
                }
                auto watched = byWatch.find(event->wd);
                if (watched == byWatch.end()) continue;
                const std::string path = watched->second;
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    Forget(path, !(event->mask & IN_IGNORED));
                } else if (event->len > 0) {
                    const std::string name = event->name;
                    struct stat info;
                    const std::string entry = path + "/" + name;
                    folders[path].Set(name, ops->lstat(entry.c_str(), &info) == 0);
                }
            }
        }
    }

    // Watches and lists a folder; null when it cannot be kept.
    Folder* Load(const std::string& path, const struct stat& info) {
        if (folders.size() >= kMaxFolders) {
            auto oldest = std::min_element(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            Forget(oldest->first, true);
        }
        const int watch = ops->notifyAddWatch(fd, path.c_str(), kWatchMask);
        if (watch < 0) return nullptr;
        // The same folder known under another path shares the watch: that entry goes.
        if (auto other = byWatch.find(watch); other != byWatch.end()) Forget(std::string(other->second), false);
        // Listed after the watch began, so a change made meanwhile shows in one or the other.
        std::vector<std::string> names;
        struct stat now;
        if (ops->listFolder(path.c_str(), &names) != 0 || ops->lstat(path.c_str(), &now) != 0 ||
            now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
            ops->notifyRemoveWatch(fd, watch);
            return nullptr;
        }
        Folder& folder = folders[path];
        folder.device = info.st_dev;
        folder.inode = info.st_ino;
        folder.watch = watch;
        for (const std::string& name : names) folder.byKey[NameKey(name)].insert(name);
        byWatch[watch] = path;
        return &folder;
    }

    Folder* Find(const std::string& path, const struct stat& info) {
        if (!S_ISDIR(info.st_mode) || !Notifications()) return nullptr;
        Drain();
        if (!Notifications()) return nullptr;  // a drain that lost changes starts afresh
        auto found = folders.find(path);
        if (found != folders.end() && (found->second.device != info.st_dev || found->second.inode != info.st_ino)) {
            Forget(path, true);
            found = folders.end();
        }
        Folder* folder = found != folders.end() ? &found->second : Load(path, info);
        if (folder) folder->lastUse = ++clock;
        return folder;
    }
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

}  // namespace

bool EntriesIgnoringCase(const std::string& folder, const struct stat& info, const std::string& name,
                         std::vector<std::string>* matches) {
    std::string path = folder.empty() ? "." : folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::u32string key = NameKey(name);
    matches->clear();
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    const host::Ops& ops = host::Get();
    if (cache.ops != &ops) cache.Restart(ops);
    if (const Folder* kept = cache.Find(path, info)) {
        auto found = kept->byKey.find(key);
        if (found != kept->byKey.end()) matches->assign(found->second.begin(), found->second.end());
        return true;
    }
    std::vector<std::string> names;
    if (ops.listFolder(path.c_str(), &names) != 0) return false;
    for (const std::string& entry : names)
        if (NameKey(entry) == key) matches->push_back(entry);
    std::sort(matches->begin(), matches->end());
    return true;
}

}  // namespace win::detail
