/*
 * Reads a cabinet header from a byte buffer: it checks the signature and version, copies the fixed
 * little-endian fields and, when the reserve flag is set, reads the three reserve sizes and skips
 * the header reserve area. The previous and next cabinet names follow, each pair read only when
 * its flag is set, and namesAt and foldersAt record where those strings begin and end.
 */
#include "cab/cabinet_header.h"

#include <cstring>

namespace {

uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(Get16(p)) | uint32_t(Get16(p + 2)) << 16;
}

// A NUL-terminated string of at most 255 characters at *at.
bool GetString(const uint8_t* bytes, size_t size, size_t* at, std::string* out)
{
    // The string and its NUL must lie within 256 bytes of *at and inside the buffer; for example,
    // with *at 40 and size 100 the search covers bytes 40 to 99.
    const size_t limit = *at + 256 < size ? *at + 256 : size;
    // When *at has already reached the limit, nothing is searched and the read fails.
    const void* nul = *at < limit ? std::memchr(bytes + *at, 0, limit - *at) : nullptr;
    if (!nul)
        return false;
    const size_t end = size_t(static_cast<const uint8_t*>(nul) - bytes);
    out->assign(reinterpret_cast<const char*>(bytes + *at), end - *at);
    *at = end + 1;
    return true;
}

}  // namespace

bool ParseCabinetHeader(const uint8_t* b, size_t size, CabinetHeader* h)
{
    // The version word is little-endian, so byte 24 holds 3 and byte 25 holds 1.
    if (size < CabinetHeader::kFixedSize || std::memcmp(b, "MSCF", 4) != 0 || Get16(b + 24) != 0x0103)
        return false;
    h->cbCabinet = Get32(b + 8);
    h->coffFiles = Get32(b + 16);
    h->cFolders = Get16(b + 26);
    h->cFiles = Get16(b + 28);
    h->flags = Get16(b + 30);
    h->setID = Get16(b + 32);
    h->iCabinet = Get16(b + 34);
    size_t at = CabinetHeader::kFixedSize;
    h->cbCFHeader = 0;
    h->cbCFFolder = h->cbCFData = 0;
    if (h->HasReserve()) {
        // Bytes 36 to 39 hold the reserve sizes, so 40 bytes must be present.
        if (size < CabinetHeader::kReserveAt)
            return false;
        h->cbCFHeader = Get16(b + 36);
        h->cbCFFolder = b[38];
        h->cbCFData = b[39];
        // For example, a cbCFHeader of 20 puts the names at byte 60.
        at = CabinetHeader::kReserveAt + h->cbCFHeader;
        if (at > size)
            return false;
    }
    h->namesAt = at;
    h->prevCabinet.clear(), h->prevDisk.clear(), h->nextCabinet.clear(), h->nextDisk.clear();
    if ((h->flags & CabinetHeader::kPrevCabinet) &&
        !(GetString(b, size, &at, &h->prevCabinet) && GetString(b, size, &at, &h->prevDisk)))
        return false;
    if (h->HasNext() &&
        !(GetString(b, size, &at, &h->nextCabinet) && GetString(b, size, &at, &h->nextDisk)))
        return false;
    h->foldersAt = at;
    return true;
}

