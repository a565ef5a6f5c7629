// FDICopy over an in-memory cabinet set, answered as the updater's cabinet wrapper answers,
// with a pass over every cabinet of the set as it makes; once without and once with a
// decrypt callback.
// Input: [u8 cabinets - 1 (bits 0-1); bit 2: skip every file; bit 3: reads of at most 4093
// bytes; bit 4: no allocation above 64 KB, so the read-ahead takes its least size and a
// Quantum window above it is spilled] [u8 decrypt call to refuse, 0
// none] [u8 callback to fail: 1 + memfs::Op, 0 none] [u8 its call number], then each cabinet
// but the last as [u32 size][bytes], the last taking the rest. The cabinets are named
// data.cab, data.part2.cab, ... as the writer names a set.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cab/fdi/fdi.h"
#include "fuzz/input.h"
#include "support/memfs.h"

namespace {

struct Client {
    bool skipFiles = false;
    uint16_t setID = 0, iFirst = 0;
    size_t pass = 0, current = 0, switchFrom = 0;
    std::vector<std::string> members, nextNamed;
    std::string requested;
    std::map<std::pair<std::string, size_t>, size_t> offered;  // (name, cabinet) -> pass
    int reason = FDIERROR_NONE;
    int decryptCalls = 0, refuseDecrypt = 0;
};

Client g_client;
uint32_t g_touched;  // keeps the reads of Touch

intptr_t Notify(int fdint, FDINOTIFICATION* n) {
    Client& c = g_client;
    switch (fdint) {
    case fdintCABINET_INFO: {
        size_t position = c.pass;
        if (!c.requested.empty()) {
            position = c.switchFrom + 1;
            if (c.members.size() <= position) c.members.resize(position + 1);
            c.members[position] = c.requested;
            c.requested.clear();
        } else if (c.pass == 0) {
            c.setID = n->setID;
            c.iFirst = n->iCabinet;
        } else if (n->setID != c.setID || n->iCabinet != c.iFirst + c.pass) {
            c.reason = FDIERROR_WRONG_CABINET;
            return -1;
        }
        c.current = position;
        if (c.nextNamed.size() <= position) c.nextNamed.resize(position + 1);
        c.nextNamed[position] = n->psz1;
        // The other two strings are read as the wrapper's handlers read them.
        if (std::strlen(n->psz2) > 256 || std::strlen(n->psz3) > 256) fuzzin::Fail("long string");
        return 0;
    }
    case fdintPARTIAL_FILE: {
        const auto seen = c.offered.lower_bound({n->psz1, 0});
        if (seen == c.offered.end() || seen->first.first != n->psz1) {
            c.reason = FDIERROR_CORRUPT_CABINET;
            return -1;
        }
        return 0;
    }
    case fdintCOPY_FILE: {
        if (std::strlen(n->psz1) > 256) fuzzin::Fail("long file name");
        const auto [it, fresh] = c.offered.try_emplace({n->psz1, c.current}, c.pass);
        if (!fresh && it->second != c.pass) return 0;
        return c.skipFiles ? 0 : memfs::OpenTarget("out/" + std::string(n->psz1));
    }
    case fdintCLOSE_FILE_INFO:
        return memfs::Close(n->hf) == 0 ? 1 : 0;
    case fdintNEXT_CABINET:
        if (n->fdie == FDIERROR_NONE) c.switchFrom = c.current;
        c.reason = n->psz1[0] ? n->fdie : FDIERROR_CORRUPT_CABINET;
        if (c.reason != FDIERROR_NONE) return -1;
        c.requested = n->psz1;
        return 0;
    default:
        return 0;
    }
}

// Reads every byte the record points at, so that a wrong size or pointer shows.
uint32_t Touch(const void* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; p && i < n; ++i) sum += static_cast<const volatile uint8_t*>(p)[i];
    return sum;
}

int Decrypt(FDIDECRYPT* d) {
    Client& c = g_client;
    if (d->pvUser != &c) fuzzin::Fail("decrypt user pointer");
    uint32_t sum = 0;
    switch (d->fdidt) {
    case fdidtNEW_CABINET: sum += Touch(d->cabinet.pHeaderReserve, d->cabinet.cbHeaderReserve); break;
    case fdidtNEW_FOLDER: sum += Touch(d->folder.pFolderReserve, d->folder.cbFolderReserve); break;
    case fdidtDECRYPT:
        sum += Touch(d->decrypt.pDataReserve, d->decrypt.cbDataReserve);
        // cbData counts both pieces of a split block; pbData points at the piece just read.
        sum += Touch(d->decrypt.pbData, size_t(d->decrypt.cbData - d->decrypt.cbPartial));
        break;
    default: fuzzin::Fail("unknown decrypt record");
    }
    g_touched += sum;
    return ++c.decryptCalls == c.refuseDecrypt ? -1 : 1;
}

void Extract(bool withDecrypt, uint8_t flags, uint8_t refuseDecrypt, uint8_t failOp, uint8_t failAt) {
    g_client = Client{};
    g_client.skipFiles = flags & 4;
    g_client.refuseDecrypt = refuseDecrypt;
    if (failOp >= 1 && failOp <= 6) memfs::FailNth(static_cast<memfs::Op>(failOp - 1), failAt);
    memfs::LimitRead(flags & 8 ? 4093 : 0);
    memfs::LimitAlloc(flags & 16 ? 65536 : 0);

    ERF erf{};
    HFDI hfdi = FDICreate(memfs::Alloc, memfs::Free, memfs::Open, memfs::Read, memfs::Write,
                          memfs::Close, memfs::Seek, 1, &erf);
    if (!hfdi) {
        if (memfs::LiveBlocks() != 0) fuzzin::Fail("failed create leaked");
        return;
    }
    char first[] = "cab/data.cab";
    const intptr_t hf = memfs::Open(first, 0x8000, 0);
    if (hf != -1) {
        FDICABINETINFO info;
        const bool isCabinet = FDIIsCabinet(hfdi, hf, &info);
        memfs::Close(hf);
        Client& c = g_client;
        c.members = {"data.cab"};
        // Positions only grow and carry the cabinet index, so a set ends by 0x10000 passes;
        // the cap keeps a run short.
        for (c.pass = 0; isCabinet && c.pass < c.members.size() && c.pass < 16; ++c.pass) {
            c.requested.clear();
            c.reason = FDIERROR_NONE;
            std::string cab = c.members[c.pass], dir = "cab/";
            if (!FDICopy(hfdi, cab.data(), dir.data(), 0, Notify, withDecrypt ? Decrypt : nullptr, &c))
                break;
            if (c.pass + 1 == c.members.size() && !c.nextNamed[c.pass].empty())
                c.members.push_back(c.nextNamed[c.pass]);
        }
    }
    if (!FDIDestroy(hfdi)) fuzzin::Fail("destroy failed");
    for (int op = 0; op < 6; ++op) memfs::FailNth(static_cast<memfs::Op>(op), 0);
    if (memfs::LiveBlocks() != 0) fuzzin::Fail("reader memory left allocated");
    if (memfs::OpenHandles() != 0) fuzzin::Fail("file left open");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzin::Input in(data, size);
    const uint8_t flags = in.U8();
    const uint8_t refuseDecrypt = in.U8();
    const uint8_t failOp = in.U8();
    const uint8_t failAt = in.U8();
    const int count = 1 + (flags & 3);
    std::vector<std::vector<uint8_t>> cabinets;
    for (int i = 0; i < count; ++i) {
        size_t got;
        const uint8_t* bytes = in.Take(i + 1 < count ? in.U32() : in.Left(), &got);
        cabinets.emplace_back(bytes, bytes + got);
    }
    for (bool withDecrypt : {false, true}) {
        memfs::Reset();
        for (int i = 0; i < count; ++i)
            memfs::Put(i == 0 ? "cab/data.cab" : "cab/data.part" + std::to_string(i + 1) + ".cab", cabinets[i]);
        Extract(withDecrypt, flags, refuseDecrypt, failOp, failAt);
    }
    return 0;
}
