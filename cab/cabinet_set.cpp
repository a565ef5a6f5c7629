#include "cab/cabinet_set.h"

#include <functional>
#include <vector>

#include "cab/cabinet_header.h"
#include "cab/target_path.h"
#include "platform/win.h"

bool IsPlainMemberName(const char* pszName)
{
    return win::SeparatorOffsets(pszName).empty() && win::IsKeptName(pszName);
}

bool ReadCabinetLink(const std::function<int(uint8_t*, unsigned)>& read, CabinetLink* link)
{
    // Read in two pieces: a header without a large reserve area ends within the first, and
    // the most a header can take is read (and its memory touched) only when it does not.
    constexpr unsigned kFirstPiece = 4096;
    std::vector<uint8_t> bytes(kFirstPiece);
    const int got = read(bytes.data(), kFirstPiece);
    CabinetHeader header;
    bool parsed = got >= 0 && ParseCabinetHeader(bytes.data(), size_t(got), &header);
    if (!parsed && got == int(kFirstPiece)) {
        bytes.resize(kMaxHeaderBytes);
        const int more = read(bytes.data() + got, unsigned(kMaxHeaderBytes - got));
        parsed = more >= 0 && ParseCabinetHeader(bytes.data(), size_t(got + more), &header);
    }
    if (!parsed)
        return false;
    link->setID = header.setID;
    link->iCabinet = header.iCabinet;
    link->hasPrev = header.flags & CabinetHeader::kPrevCabinet;
    link->hasNext = header.HasNext();
    link->prev = header.prevCabinet;
    link->next = header.nextCabinet;
    return true;
}

bool ReadCabinetLink(const char* pszPath, CabinetLink* link)
{
    const int fd = win::_open(pszPath, win::_O_BINARY | win::_O_RDONLY);
    if (fd == -1)
        return false;
    const bool read = ReadCabinetLink([fd](uint8_t* pb, unsigned cb) { return win::_read(fd, pb, cb); }, link);
    win::_close(fd);
    return read;
}

std::string FindFirstMember(const char* pszPath, std::string* first)
{
    CabinetLink link;
    if (!ReadCabinetLink(pszPath, &link)) {
        *first = pszPath;
        return "";  // nothing to follow; reading it as a cabinet tells what is wrong
    }
    return FindFirstMember(pszPath, link, first);
}

std::string FindFirstMember(const char* pszPath, CabinetLink link, std::string* first)
{
    std::string folder, name;
    SplitCabinetPath(pszPath, &folder, &name);
    *first = pszPath;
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
