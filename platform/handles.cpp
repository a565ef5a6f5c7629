// The registry of live handles, so that a stale or foreign value is refused, not followed.
#include "platform/handles.h"

#include <mutex>
#include <set>

#include "platform/host.h"

namespace win::detail {
namespace {

std::mutex g_mutex;
std::set<HandleObject*>& Live() {
    static std::set<HandleObject*> live;
    return live;
}

}  // namespace

// Destroying an OpenFile closes its descriptor, so ReleaseHandle closes the file.
OpenFile::~OpenFile() { host::Get().close(fd); }

// The registry takes ownership, and the object's address itself becomes the handle value.
HANDLE RegisterHandle(std::unique_ptr<HandleObject> object) {
    std::lock_guard lock(g_mutex);
    HandleObject* raw = object.release();
    Live().insert(raw);
    return raw;
}

HandleObject* LookupHandle(HANDLE handle) {
    std::lock_guard lock(g_mutex);
    // The value is only compared against registered pointers, never dereferenced, so an unknown
    // value yields null.
    auto found = Live().find(static_cast<HandleObject*>(handle));
    return found == Live().end() ? nullptr : *found;
}

bool ReleaseHandle(HANDLE handle) {
    HandleObject* object = nullptr;
    {
        std::lock_guard lock(g_mutex);
        auto found = Live().find(static_cast<HandleObject*>(handle));
        if (found == Live().end()) return false;
        object = *found;
        Live().erase(found);
    }
    // The delete runs outside the lock, so the destructor's close does not hold the mutex.
    delete object;
    return true;
}

}  // namespace win::detail
