// Kernel-style handles: objects behind HANDLE values, closed by CloseHandle.
#pragma once
#include <memory>

#include "platform/wintypes.h"

namespace win::detail {

struct HandleObject {
    virtual ~HandleObject() = default;
};

HANDLE RegisterHandle(std::unique_ptr<HandleObject> object);
// The live object behind the handle, or null.
HandleObject* LookupHandle(HANDLE handle);
// Destroys the object; false if the handle is not live.
bool ReleaseHandle(HANDLE handle);

// A file opened by CreateFileA: its descriptor, closed with the handle.
struct OpenFile : HandleObject {
    int fd;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() override;
};

template <class T>
T* LookupHandleAs(HANDLE handle) {
    return dynamic_cast<T*>(LookupHandle(handle));
}

}  // namespace win::detail
