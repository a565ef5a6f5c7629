#include "cab/cabinet_set.h"

#include <memory>

#include "cab/cabinet_header.h"
#include "cab/target_path.h"
#include "platform/win.h"

bool IsPlainMemberName(const char* pszName)
{
    return win::SeparatorOffsets(pszName).empty() && win::IsKeptName(pszName);
}

bool ReadCabinetLink(const char* pszPath, CabinetLink* link)
{
    const int fd = win::_open(pszPath, win::_O_BINARY | win::_O_RDONLY);
    if (fd == -1)
        return false;
    // Left uninitialised and read in two pieces: a header without a large reserve area ends
    // within the first, and the pages that reading the most a header can take would fill
    // (a cabinet is usually far longer) stay untouched.
    constexpr unsigned kFirstPiece = 4096;
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[kMaxHeaderBytes]);
    const int got = win::_read(fd, bytes.get(), kFirstPiece);
    CabinetHeader header;
    bool parsed = got >= 0 && ParseCabinetHeader(bytes.get(), size_t(got), &header);
    if (!parsed && got == int(kFirstPiece)) {
        const int more = win::_read(fd, bytes.get() + got, unsigned(kMaxHeaderBytes - got));
        parsed = more >= 0 && ParseCabinetHeader(bytes.get(), size_t(got + more), &header);
    }
    win::_close(fd);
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
