/*
 * Checks a set of names before extraction writes anything. A name the platform rule refuses is
 * reported on its own and is not recorded. Every other name is compared by PathKey keys: each
 * parent-folder prefix goes into one map and the full name into another. A file that meets a
 * folder or another file of the same key is then reported, whichever of the two is added first.
 */
#include "tools/cabtool/name_check.h"

#include "platform/names.h"
#include "platform/win.h"

void NameCheck::Add(const std::string& cp936Name, std::string shown)
{
    if (shown.empty())
        shown = win::Cp936ToUtf8(cp936Name);
    if (!win::IsKeptRelativePath(cp936Name)) {
        m_problems.push_back(shown + ": a name Windows refuses or changes (a character of < > : \" | ? * "
                                     "or a control character, a trailing dot or blank, a device name "
                                     "such as CON or NUL, an empty part or \"..\")");
        return;
    }
    // Example: once a\b.txt has recorded the folder a, a later file a is found in m_folders below;
    // in the other order, this prefix check finds a in m_files. A folder key keeps the first name
    // that was shown with it.
    for (size_t at : win::SeparatorOffsets(cp936Name.c_str())) {
        const std::u32string key = win::PathKey(cp936Name.substr(0, at));
        const auto file = m_files.find(key);
        if (file != m_files.end())
            m_problems.push_back(file->second + " and " + shown +
                                 ": a file and a folder of the same name to the file system");
        m_folders.emplace(key, shown);
    }
    const std::u32string key = win::PathKey(cp936Name);
    if (const auto folder = m_folders.find(key); folder != m_folders.end()) {
        m_problems.push_back(folder->second + " and " + shown +
                             ": a file and a folder of the same name to the file system");
    } else if (const auto [file, added] = m_files.emplace(key, shown); !added) {
        m_problems.push_back(file->second + " and " + shown +
                             ": the same name to the file system (letter case is not told apart)");
    }
}
