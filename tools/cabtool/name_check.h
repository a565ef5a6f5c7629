// The names a set of files would be extracted under, checked before anything is written:
// names that extraction refuses or changes (the platform's name rule) and names the file
// system takes for one (letter case), so that no file is lost or cut short on the way.
#pragma once
#include <map>
#include <string>
#include <vector>

class NameCheck {
public:
    // Adds a name as a cabinet stores it (code page 936, '\' or '/' between parts); the
    // problems name it as `shown`, by default the name itself in UTF-8.
    void Add(const std::string& cp936Name, std::string shown = "");
    // One line per problem found, each naming the file (in UTF-8); empty when all is well.
    const std::vector<std::string>& Problems() const { return m_problems; }

private:
    std::map<std::u32string, std::string> m_files;    // key -> the name that has it
    std::map<std::u32string, std::string> m_folders;  // key of every folder along a name
    std::vector<std::string> m_problems;
};
