// The start of every platform operation on paths: the operation's fault point first (see
// platform/faults.h), then each of its paths mapped to the host. Operations reach host
// paths only through it, so none can pass by the fault rules.
#pragma once
#include <string>


namespace win::detail {

class PathCall {
public:
    // `path2` may be null; with `wildcards`, '*' and '?' are accepted in the last name of
    // `path`.
    PathCall(const char* operation, const char* path, const char* path2 = nullptr, bool wildcards = false);
    // For an operation that tries its one path as spelled first: Host() is the path as
    // spelled (SpelledHostPath) until Resolve() maps it as ToHostPath does, which is worth
    // it only when the path as spelled named nothing. Resolve() tells whether that gave
    // another host path.
    struct AsSpelled {};
    PathCall(AsSpelled, const char* operation, const char* path);
    bool Resolve();

    // False when a fault rule or a refused path fails the call; the last error and errno
    // then say why.
    explicit operator bool() const { return ok_; }
    const std::string& Host() const { return host_[0]; }
    const std::string& Host2() const { return host_[1]; }

private:
    bool ok_ = false;
    const char* path_ = nullptr;
    std::string host_[2];
};

}  // namespace win::detail
