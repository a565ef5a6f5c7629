/*
 * Lists the unpack folders with a wildcard search and collects those whose package is gone. They
 * are deleted only after the search handle is closed.
 */
#include "app/Leftovers.h"

#include <string_view>
#include <vector>

#include "app/FileHelpers.h"
#include "platform/win.h"

using namespace win;

void RemoveAbandonedUnpackFolders(const std::string& downTemp) {
    constexpr std::string_view kSuffix = ".Folder";
    std::vector<std::string> abandoned;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((downTemp + "*" + std::string(kSuffix)).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = entry.cFileName;
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.size() <= kSuffix.size())
            continue;
        // For "a.cab.Folder" the package tested is "a.cab".
        if (!PathExists(downTemp + name.substr(0, name.size() - kSuffix.size())))
            abandoned.push_back(downTemp + name);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    for (const std::string& folder : abandoned) ShellDeletePath(folder);
}
