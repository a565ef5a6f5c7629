// How the cabinets of a set find each other: each names the one before and after it, in
// the same folder, and all carry one set identifier and consecutive positions.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// True for a set member's name that stays in the folder of the cabinet naming it: a name
// Windows keeps as given (win::IsKeptName), without any separator.
bool IsPlainMemberName(const char* pszName);

// The header fields of a cabinet that tie it into its set.
struct CabinetLink {
    uint16_t setID = 0;
    uint16_t iCabinet = 0;
    bool hasPrev = false, hasNext = false;
    std::string prev, next;  // the previous and next cabinets' names; empty when absent
};

// Reads the link fields of the cabinet at pszPath; false when it cannot be read as one.
bool ReadCabinetLink(const char* pszPath, CabinetLink* link);
// The same from a cabinet already open: `read` reads its next bytes into a buffer of the
// given size and returns how many, or -1.
bool ReadCabinetLink(const std::function<int(uint8_t*, unsigned)>& read, CabinetLink* link);

// Follows the previous-cabinet names from pszPath back to the first cabinet of its set,
// checking that each pair names each other, shares the set identifier and stands at
// consecutive positions. Sets *first to its path and returns an empty text, or returns
// what went wrong, naming the cabinet concerned. A file that cannot be read as a cabinet
// is its own start.
std::string FindFirstMember(const char* pszPath, std::string* first);
// The same for a cabinet whose link fields are read already.
std::string FindFirstMember(const char* pszPath, CabinetLink link, std::string* first);
