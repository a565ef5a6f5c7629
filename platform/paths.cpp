// Windows path -> host path: code page conversion, separators, name rules, case lookup.
#include "platform/paths.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/codepage.h"
#include "platform/folder_cache.h"
#include "platform/host.h"
#include "platform/names.h"

namespace win {
namespace {

// SpellParts passes allowWildcards only for the last component, so a '*' in a folder name is still
// refused.
bool IsRefusedChar(unsigned char c, bool allowWildcards) {
    if (allowWildcards && (c == '*' || c == '?')) return false;
    return IsRefusedNameChar(c);
}

// The entry of `folder` that matches `name` without regard to case (the first in byte
// order when several do), or empty. `info` is the folder's lstat, null when not at hand.
std::string FindEntryIgnoringCase(const std::string& folder, const struct stat* info, const std::string& name) {
    struct stat own;
    if (!info) {
        // An empty folder means the current one. If the folder cannot be lstat'ed, the result is
        // empty, which stops resolution in ToHostPath.
        if (host::Get().lstat(folder.empty() ? "." : folder.c_str(), &own) != 0) return {};
        info = &own;
    }
    std::vector<std::string> matches;
    if (!detail::EntriesIgnoringCase(folder, *info, name, &matches) || matches.empty()) return {};
    return matches.front();
}

// The components of a Windows path as the host spells them: converted, split at either
// separator, checked against the name rules and with trailing dots and blanks dropped.
DWORD SpellParts(const char* winPath, bool allowWildcards, bool* absolute, std::vector<std::string>* parts) {
    // The length check counts code page 936 bytes before conversion, so MAX_PATH bytes or more are
    // refused.
    if (!winPath || !*winPath) return ERROR_PATH_NOT_FOUND;
    if (std::strlen(winPath) >= static_cast<size_t>(MAX_PATH)) return ERROR_FILENAME_EXCED_RANGE;
    std::string text;
    if (!Cp936ToUtf8Exact(winPath, &text)) return ERROR_INVALID_NAME;
    for (char& c : text)
        if (c == '\\') c = '/';
    // A drive prefix names the host's root.
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
        // "C:" becomes "/", while "C:foo" and "C:\foo" both become "/foo".
        text.erase(0, 2);
        if (text.empty() || text[0] != '/') text.insert(0, "/");
    }
    *absolute = text[0] == '/';
    // Empty pieces from repeated or trailing separators are skipped, so "a//b/" gives "a" and "b".
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts->push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < parts->size(); ++i) {
        std::string& part = (*parts)[i];
        // "." and ".." are neither checked nor trimmed.
        if (part == "." || part == "..") continue;
        bool last = i + 1 == parts->size();
        for (unsigned char c : part)
            if (IsRefusedChar(c, allowWildcards && last)) return ERROR_INVALID_NAME;
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
        // A name made only of dots and blanks, such as "...", trims to nothing and is refused.
        if (part.empty()) return ERROR_INVALID_NAME;
    }
    return ERROR_SUCCESS;
}

// A relative path with no parts joins to ".". An absolute one joins to "/".
std::string Join(bool absolute, const std::vector<std::string>& parts) {
    std::string path = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) path += (i ? "/" : "") + parts[i];
    return path.empty() ? "." : path;
}

}  // namespace

DWORD SpelledHostPath(const char* winPath, std::string* hostPath, bool allowWildcards) {
    bool absolute = false;
    std::vector<std::string> parts;
    if (DWORD error = SpellParts(winPath, allowWildcards, &absolute, &parts)) return error;
    *hostPath = Join(absolute, parts);
    return ERROR_SUCCESS;
}

DWORD ToHostPath(const char* winPath, std::string* hostPath, bool allowWildcards) {
    bool absolute = false;
    std::vector<std::string> parts;
    if (DWORD error = SpellParts(winPath, allowWildcards, &absolute, &parts)) return error;
    const host::Ops& ops = host::Get();
    struct stat info{};
    // Most paths name what exists, spelled as it is.
    const std::string given = Join(absolute, parts);
    // When the whole path exists as spelled, one lstat is enough.
    if (ops.lstat(given.c_str(), &info) == 0) {
        *hostPath = given;
        return ERROR_SUCCESS;
    }
    // Otherwise the path is walked one component at a time. Once a component matches nothing,
    // resolving stops and the rest keep their spelling. That is why a new file still maps
    // successfully.
    std::string result = absolute ? "/" : "";
    bool resolving = true;
    bool folderKnown = false;  // info describes `result`
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool wildcard = part.find_first_of("*?") != std::string::npos;
        std::string chosen = part;
        std::string candidate = result + part;
        // The folder's lstat is saved before the lstat of the candidate overwrites info. A matched
        // component leaves folderKnown false, so the next search lstats its folder again.
        struct stat folder = info;
        const bool known = folderKnown;
        folderKnown = false;
        // Wildcard parts, "." and ".." are copied without any lookup.
        if (resolving && !wildcard && part != "." && part != "..") {
            if (ops.lstat(candidate.c_str(), &info) == 0) {
                folderKnown = true;
            } else {
                // A case-insensitive search is made only on ENOENT. Other errors, such as EACCES
                // or ENOTDIR, stop resolving. For example, "/Data/readme.TXT" with only
                // /data/README.txt on disk resolves "Data" to "data", then "readme.TXT" to
                // "README.txt".
                std::string match = errno == ENOENT ? FindEntryIgnoringCase(result, known ? &folder : nullptr, part) : std::string();
                if (match.empty()) resolving = false;
                else chosen = match;
            }
        }
        result += chosen;
        if (i + 1 < parts.size()) result += '/';
    }
    if (result.empty()) result = ".";
    *hostPath = result;
    return ERROR_SUCCESS;
}

// No name rules are applied here; the text only goes through Utf8ToCp936 and has its separators
// swapped.
std::string FromHostPath(const std::string& hostPath) {
    std::string text = Utf8ToCp936(hostPath);
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

std::string RuntimeFolder() {
    const host::Ops& ops = host::Get();
    const char* xdg = ops.getenv("XDG_RUNTIME_DIR");
    // An XDG_RUNTIME_DIR that is set but empty counts as unset.
    std::string folder = xdg && *xdg ? std::string(xdg) + "/korvane" : "/tmp/korvane-" + std::to_string(::getuid());
    // EEXIST is accepted, but the folder is then checked with lstat, so a symlink, a non-folder,
    // or a folder owned by another user is refused.
    if (ops.mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat info;
    if (ops.lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return {};
    return folder;
}

std::string RuntimeObjectPath(const char* kind, const char* cp936Name) {
    std::string folder = RuntimeFolder();
    if (folder.empty()) return {};
    std::string path = folder + "/" + kind + ".";
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : Cp936ToUtf8(cp936Name ? cp936Name : "")) {
        // Bytes of 0x80 and above pass through unchanged. For example, kind "mutex" with the name
        // "a b/c" gives "mutex.a%20b%2Fc". A null name gives "mutex.".
        if (c <= 0x20 || c == '%' || c == '/' || c == 0x7F) {
            path += '%';
            path += kHex[c >> 4];
            path += kHex[c & 15];
        } else {
            path += static_cast<char>(c);
        }
    }
    return path;
}

}  // namespace win
