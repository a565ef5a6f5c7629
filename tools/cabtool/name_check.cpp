#include "tools/cabtool/name_check.h"

#include "cab/target_path.h"
#include "platform/names.h"
#include "platform/win.h"

void NameCheck::Add(const std::string& cp936Name, std::string shown)
{
    if (shown.empty())
        shown = win::Cp936ToUtf8(cp936Name);
    if (!IsSafeName(cp936Name.c_str())) {
        m_problems.push_back(shown + ": a name Windows refuses or changes (a character of < > : \" | ? * "
                                     "or a control character, a trailing dot or blank, a device name "
                                     "such as CON or NUL, an empty part or \"..\")");
        return;
    }
    std::string path = win::Cp936ToUtf8(cp936Name);  // in UTF-8 0x5C is always a separator
    for (char& c : path)
        if (c == '/')
            c = '\\';
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
        const std::string folder = path.substr(0, at);
        const std::u32string key = win::NameKey(folder);
        const auto file = m_files.find(key);
        if (file != m_files.end())
            m_problems.push_back(file->second + " and " + shown +
                                 ": a file and a folder of the same name to the file system");
        m_folders.emplace(key, shown);
    }
    const std::u32string key = win::NameKey(path);
    if (const auto folder = m_folders.find(key); folder != m_folders.end()) {
        m_problems.push_back(shown + " and " + folder->second +
                             ": a file and a folder of the same name to the file system");
    } else if (const auto [file, added] = m_files.emplace(key, shown); !added) {
        m_problems.push_back(file->second + " and " + shown +
                             ": the same name to the file system (letter case is not told apart)");
    }
}
