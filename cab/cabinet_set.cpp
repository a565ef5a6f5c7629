#include "cab/cabinet_set.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cab/target_path.h"
#include "platform/win.h"

namespace {

constexpr uint16_t kPrevCabinet = 0x0001, kNextCabinet = 0x0002, kReservePresent = 0x0004;

uint16_t Get16(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// The next NUL-terminated string of at most 255 characters from the bytes at *at.
bool TakeString(const std::vector<char>& bytes, size_t* at, std::string* out)
{
    const size_t end = std::min(bytes.size(), *at + 256);
    for (size_t i = *at; i < end; ++i) {
        if (bytes[i] == 0) {
            out->assign(bytes.data() + *at, i - *at);
            *at = i + 1;
            return true;
        }
    }
    return false;
}

} // namespace

bool IsPlainMemberName(const char* pszName)
{
    return win::SeparatorOffsets(pszName).empty() && win::IsKeptName(pszName);
}

bool ReadCabinetLink(const char* pszPath, CabinetLink* link)
{
    const int fd = win::_open(pszPath, win::_O_BINARY | win::_O_RDONLY);
    if (fd == -1)
        return false;
    unsigned char header[40];
    bool ok = win::_read(fd, header, 36) == 36 && std::memcmp(header, "MSCF", 4) == 0 &&
              Get16(header + 24) == 0x0103;
    const uint16_t flags = ok ? Get16(header + 30) : 0;
    if (ok && (flags & kReservePresent))
        ok = win::_read(fd, header + 36, 4) == 4 && win::_lseek(fd, Get16(header + 36), 1) != -1;
    std::vector<char> strings(4 * 256);
    int got = ok ? win::_read(fd, strings.data(), unsigned(strings.size())) : -1;
    win::_close(fd);
    if (!ok || got < 0)
        return false;
    strings.resize(size_t(got));
    *link = CabinetLink{};
    link->setID = Get16(header + 32);
    link->iCabinet = Get16(header + 34);
    link->hasPrev = flags & kPrevCabinet;
    link->hasNext = flags & kNextCabinet;
    size_t at = 0;
    std::string disk;
    return (!link->hasPrev || (TakeString(strings, &at, &link->prev) && TakeString(strings, &at, &disk))) &&
           (!link->hasNext || (TakeString(strings, &at, &link->next) && TakeString(strings, &at, &disk)));
}

std::string FindFirstMember(const char* pszPath, std::string* first)
{
    std::string folder, name;
    SplitCabinetPath(pszPath, &folder, &name);
    CabinetLink link;
    *first = pszPath;
    if (!ReadCabinetLink(pszPath, &link))
        return "";  // nothing to follow; reading it as a cabinet tells what is wrong
    // Each step goes one position back, so the walk ends at the latest at position 0.
    while (link.hasPrev) {
        if (!IsPlainMemberName(link.prev.c_str()))
            return "the previous cabinet's name is not a plain name: " + link.prev;
        const std::string prevPath = folder + link.prev;
        CabinetLink prev;
        if (win::_access(prevPath.c_str(), 0) != 0)
            return "cabinet of the set is missing: " + prevPath;
        if (!ReadCabinetLink(prevPath.c_str(), &prev))
            return "not a cabinet: " + prevPath;
        if (prev.setID != link.setID || prev.iCabinet + 1 != link.iCabinet || !prev.hasNext ||
            prev.next != name)
            return "cabinet does not belong to the set of " + folder + name + ": " + prevPath;
        name = link.prev;
        link = prev;
    }
    *first = folder + name;
    return "";
}
