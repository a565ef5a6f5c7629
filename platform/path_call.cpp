// Fault point, then path mapping, for every operation on paths.
#include "platform/path_call.h"

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/paths.h"

namespace win::detail {

// The fault point comes before any mapping, so a fault rule fails the call before the host is
// asked anything. Only the first path may hold wildcards. Every early return leaves ok_ false.
PathCall::PathCall(const char* operation, const char* path, const char* path2, bool wildcards) {
    if (faults::Enter(operation, path, path2)) return;
    const char* paths[2] = {path, path2};
    for (int i = 0; i < (path2 ? 2 : 1); ++i) {
        if (DWORD error = ToHostPath(paths[i], &host_[i], wildcards && i == 0)) {
            SetErrorAndErrno(error);
            return;
        }
    }
    ok_ = true;
}

// The original path is kept in path_ so that Resolve can map it later. SpelledHostPath makes no
// host calls.
PathCall::PathCall(AsSpelled, const char* operation, const char* path) : path_(path) {
    if (faults::Enter(operation, path)) return;
    if (DWORD error = SpelledHostPath(path, &host_[0])) {
        SetErrorAndErrno(error);
        return;
    }
    ok_ = true;
}

// Host() keeps the spelled path when mapping fails or gives the same host path.
bool PathCall::Resolve() {
    std::string resolved;
    if (ToHostPath(path_, &resolved) != ERROR_SUCCESS || resolved == host_[0]) return false;
    host_[0] = std::move(resolved);
    return true;
}

}  // namespace win::detail
