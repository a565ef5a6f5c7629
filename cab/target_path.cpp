/*
 * Builds and splits the paths of extracted files and creates their folders, finding separators
 * only through win::SeparatorOffsets.
 */
#include "cab/target_path.h"

#include "platform/names.h"
#include "platform/win.h"

std::string TargetPath(const char* pszExtractDir, const char* pszName)
{
    std::string dir = pszExtractDir;
    std::vector<size_t> seps = win::SeparatorOffsets(pszExtractDir);
    for (char trimmed : {'\\', '/'}) {
        while (!seps.empty() && seps.back() + 1 == dir.size() && dir.back() == trimmed) {
            dir.pop_back();
            seps.pop_back();
        }
    }
    return dir + '\\' + pszName;
}

void SplitCabinetPath(const char* pszPath, std::string* folder, std::string* name)
{
    std::vector<size_t> seps = win::SeparatorOffsets(pszPath);
    const size_t cut = seps.empty() ? 0 : seps.back() + 1;
    *folder = std::string(pszPath, cut);
    *name = pszPath + cut;
}

int CreatePathFolders(const char* pszPath)
{
    int result = 0;
    for (size_t at : win::SeparatorOffsets(pszPath))
        result = win::CreateDirectoryA(std::string(pszPath, at).c_str(), nullptr);
    return result;
}
