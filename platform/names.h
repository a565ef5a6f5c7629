// How Windows treats names and paths: which names it keeps as given, the key under which
// the file system finds a path (so two paths with equal keys open one file), splitting
// code page 936 paths into parts, ordering and wildcard matching. Every rule about names
// that the updater applies comes from here.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace win {

// Host (UTF-8) names within a folder.

// The name's characters upper-cased; two names are the same to Windows when their keys
// are equal, and NTFS lists entries in the ordinal order of their keys.
std::u32string NameKey(const std::string& utf8Name);

// Windows wildcard match ('*' any run, '?' one character, "*.*" every name, a trailing
// ".*" also matching no extension), without regard to case.
bool WildcardMatch(const std::string& utf8Pattern, const std::string& utf8Name);

// Code page 936 names and paths, as the logic holds them.

// Characters Windows refuses in a name: control characters and < > : " | ? *.
bool IsRefusedNameChar(unsigned char c);

// Offsets of the separators ('\' and '/') of the text. The search steps over double-byte
// characters, so a trail byte 0x5C is never taken for a separator.
std::vector<std::size_t> SeparatorOffsets(const char* cp936Path);
// The parts between the separators, empty ones included ("a\\b" gives "a", "", "b").
std::vector<std::string> SplitPath(const std::string& cp936Path);

// A name Windows keeps as given: valid code page 936 text, not empty, none of the refused
// characters (so no drive or stream colon), no trailing dot or blank (Windows drops them,
// so "a." would meet "a", and ".." climbs out), and not a device (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, also with an extension or blanks: "nul.txt", "CON .log").
bool IsKeptName(const std::string& cp936Name);
// A relative path whose every part is a kept name: it names something below the folder it
// is appended to, under exactly the names given. Both separators count.
bool IsKeptRelativePath(const std::string& cp936Path);

// The key under which the file system finds a path: each part without the trailing dots
// and blanks Windows drops, upper-cased as NameKey does, the parts joined by '\'. Paths
// with equal keys open the same file; a path ending in a separator has the key of the
// path without it.
std::u32string PathKey(const std::string& cp936Path);

}  // namespace win
