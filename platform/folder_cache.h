// What the platform keeps of folders' entries between operations, so that finding a name
// without regard to case costs the same in a folder of ten entries as in one of a thousand.
//
// A folder's listing is kept only while a change notification watches the folder: before
// an answer is given, every name that the notifications say changed since (by this process
// or any other) is looked at again, so an answer is never older than a fresh listing would
// be. Without notifications (none available, the watch refused, changes lost) the folder is
// listed afresh for each question.
#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

namespace win::detail {

// The entries of `folder` (a host path, empty for the current folder) whose names Windows
// takes for `name`, in byte order; `info` is what lstat reported of the folder just before.
// False when the folder cannot be listed.
bool EntriesIgnoringCase(const std::string& folder, const struct stat& info, const std::string& name,
                         std::vector<std::string>* matches);

}  // namespace win::detail
