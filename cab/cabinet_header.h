// A cabinet's header as the tools around the reader need it (set links, signing): sizes,
// flags, reserve sizes, where the header reserve area lies and the neighbouring cabinets'
// names. Parsed from the bytes at the start of the file; nothing beyond the header is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct CabinetHeader {
    uint32_t cbCabinet = 0;
    uint32_t coffFiles = 0;
    uint16_t cFolders = 0;
    uint16_t cFiles = 0;
    uint16_t flags = 0;
    uint16_t setID = 0;
    uint16_t iCabinet = 0;
    uint16_t cbCFHeader = 0;  // the three reserve sizes; 0 without cfhdrRESERVE_PRESENT
    uint8_t cbCFFolder = 0;
    uint8_t cbCFData = 0;
    std::string prevCabinet, prevDisk, nextCabinet, nextDisk;
    size_t namesAt = 0;    // where the previous/next strings begin (after the reserve area)
    size_t foldersAt = 0;  // where the folder table begins (after the strings)

    bool HasReserve() const { return flags & kReservePresent; }
    bool HasNext() const { return flags & kNextCabinet; }
    static constexpr uint16_t kPrevCabinet = 1, kNextCabinet = 2, kReservePresent = 4;
    static constexpr size_t kFixedSize = 36;
    static constexpr size_t kReserveAt = 40;  // the header reserve area, when present
};

// The most bytes a header can take: the fixed part, the reserve sizes and area, and four
// strings of 255 characters.
constexpr size_t kMaxHeaderBytes = 36 + 4 + 65535 + 4 * 256;

// Parses the header from the first `size` bytes of a file. False when they do not begin
// with a cabinet header of version 1.3, or end before it does.
bool ParseCabinetHeader(const uint8_t* bytes, size_t size, CabinetHeader* header);

