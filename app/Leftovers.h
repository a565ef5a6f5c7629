// Unpack folders left in the download folder by runs that will not come back for them.
#pragma once

#include <string>

// Removes every "NAME.Folder" folder directly in the download folder (given with its
// trailing backslash) whose package NAME is gone: left by a run that ended after deleting
// its package, or by an abandoned package. Nothing else there is touched.
void RemoveAbandonedUnpackFolders(const std::string& downTemp);
