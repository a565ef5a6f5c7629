// Case folding, ordering and wildcard matching of names; the rules for names Windows
// keeps, path keys and splitting code page 936 paths.
#include "platform/names.h"

#include <locale.h>
#include <wctype.h>

#include <cstring>

#include "platform/codepage.h"

namespace win {
namespace {

// Decodes UTF-8 leniently and never fails. The lead byte alone sets the length, and each following
// byte gives only its low six bits. For example, C3 A9 gives 0xC3 & 0x1F = 0x03, then (0x03 << 6)
// | 0x29 = U+00E9.
std::u32string Decode(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut short by the end of the text, or a stray continuation byte, becomes one
        // code point equal to its byte value.
        if (i + length > text.size()) length = 1;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(code);
        i += length;
    }
    return out;
}

// ASCII is folded inline. Anything else goes through towupper_l in a C.UTF-8 locale that is
// created once. If that locale cannot be made, non-ASCII characters stay as they are.
char32_t Upper(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return utf8 ? static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), utf8)) : c;
}

// A backtracking match that recurses once for each split point a star tries. For example, "*.*"
// against "README": the star tries k = 0..6, and at k = 6 the name is used up while ".*" ends the
// pattern, so a name with no dot matches.
bool Match(const std::u32string& pattern, size_t p, const std::u32string& name, size_t n) {
    while (p < pattern.size()) {
        char32_t c = pattern[p];
        if (c == U'*') {
            while (p < pattern.size() && pattern[p] == U'*') ++p;
            if (p == pattern.size()) return true;
            for (size_t k = n; k <= name.size(); ++k)
                if (Match(pattern, p, name, k)) return true;
            return false;
        }
        // A trailing ".*" also matches a name that ends here (no extension).
        if (c == U'.' && n == name.size() && p + 2 == pattern.size() && pattern[p + 1] == U'*') return true;
        // The name is used up, but a pattern character other than a star remains.
        if (n == name.size()) return false;
        if (c != U'?' && c != name[n]) return false;
        ++p;
        ++n;
    }
    // The pattern is used up, so it matches only if every character of the name was consumed.
    return n == name.size();
}

}  // namespace

std::u32string NameKey(const std::string& utf8Name) {
    std::u32string key = Decode(utf8Name);
    for (char32_t& c : key) c = Upper(c);
    return key;
}

// Both sides are keyed first, so '?' stands for one code point rather than one byte.
bool WildcardMatch(const std::string& utf8Pattern, const std::string& utf8Name) {
    return Match(NameKey(utf8Pattern), 0, NameKey(utf8Name), 0);
}

bool IsRefusedNameChar(unsigned char c) {
    return c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

// A lead byte followed by a non-NUL byte consumes both bytes, so a trail byte equal to '\' is
// skipped. A lead byte at the very end is examined alone.
std::vector<std::size_t> SeparatorOffsets(const char* cp936Path) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; cp936Path[i]; ++i) {
        if (IsDBCSLeadByte(static_cast<unsigned char>(cp936Path[i])) && cp936Path[i + 1])
            ++i;
        else if (cp936Path[i] == '\\' || cp936Path[i] == '/')
            at.push_back(i);
    }
    return at;
}

// n separators give n + 1 parts. A leading separator gives an empty first part, and an empty path
// gives one empty part.
std::vector<std::string> SplitPath(const std::string& cp936Path) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t end : SeparatorOffsets(cp936Path.c_str())) {
        parts.push_back(cp936Path.substr(begin, end - begin));
        begin = end + 1;
    }
    parts.push_back(cp936Path.substr(begin));
    return parts;
}

bool IsKeptName(const std::string& cp936Name) {
    std::string utf8;
    if (cp936Name.empty() || cp936Name.back() == '.' || cp936Name.back() == ' ' ||
        !Cp936ToUtf8Exact(cp936Name, &utf8))
        return false;
    // The UTF-8 form holds every refused character and separator as the same single byte,
    // and no multibyte character holds one.
    for (unsigned char c : utf8)
        if (IsRefusedNameChar(c) || c == '\\' || c == '/') return false;
    // Devices: the part before the first dot, without trailing blanks.
    std::string base = cp936Name.substr(0, cp936Name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // Only ASCII letters are folded. A device name is pure ASCII, so a base holding a lead byte
    // can never equal one.
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    // For example, "com1 .txt" gives the base "com1 ", which trims to "COM1" and is refused.
    // "COM0" is kept.
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return false;
    return !(base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
             base[3] >= '1' && base[3] <= '9');
}

// An empty path, or one ending in a separator, yields an empty part, which IsKeptName refuses.
bool IsKeptRelativePath(const std::string& cp936Path) {
    for (const std::string& part : SplitPath(cp936Path))
        if (!IsKeptName(part)) return false;
    return true;
}

std::u32string PathKey(const std::string& cp936Path) {
    std::vector<std::string> parts = SplitPath(cp936Path);
    // Only one trailing empty part is dropped, so "a\b\" keys like "a\b" but "a\b\\" does not.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    std::u32string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string& part = parts[i];
        // "." and ".." are kept whole. For example, "Dir. /File." trims to "Dir" and "File" and
        // keys as "DIR\FILE".
        if (part != "." && part != "..")
            while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
        if (i > 0) key += U'\\';
        key += NameKey(Cp936ToUtf8(part));
    }
    return key;
}

}  // namespace win
