// list: the file entries of a cabinet and of the cabinets after it, each file once (in the
// cabinet where it begins), without decoding anything.
#include <cstdio>
#include <string>
#include <vector>

#include "cab/cabinet_header.h"
#include "cab/fdi/fdi.h"
#include "cab/fdi_callbacks.h"
#include "platform/win.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/host_paths.h"

namespace {

// State shared by WalkCabinetSet and WalkNotify through FDICopy's pv pointer: the callbacks to
// report to, the cabinet being read, and the set ID and index of the previous cabinet, which each
// following cabinet is checked against.
struct WalkState {
    const std::function<void(const CabinetEntry&)>* onEntry;
    const std::function<void(const CabinetVisit&)>* onCabinet;
    std::string folder;  // where the set's cabinets are
    std::string name;    // the cabinet of the current pass
    std::string next;    // the next cabinet it names
    bool checkSet = false;
    uint16_t setID = 0;
    int iCabinet = 0;  // without wrap, so that a set cannot come round to its start
};

// Notification callback for FDICopy. At each cabinet's info it returns -1, aborting the pass,
// unless the cabinet has the first cabinet's set ID and the index one past the previous one. It
// then stores the next cabinet's name for the loop in WalkCabinetSet and reports the cabinet. A
// file entry that begins in this cabinet is reported; an entry continued from an earlier cabinet
// is passed over, since it was reported there.
intptr_t WalkNotify(int fdint, FDINOTIFICATION* n)
{
    auto* state = static_cast<WalkState*>(n->pv);
    if (fdint == fdintCABINET_INFO) {
        if (state->checkSet && (n->setID != state->setID || n->iCabinet != state->iCabinet + 1))
            return -1;
        state->checkSet = true;
        state->setID = n->setID;
        state->iCabinet = n->iCabinet;
        state->next = n->psz1;
        if (*state->onCabinet)
            (*state->onCabinet)({state->folder + state->name});
    } else if (fdint == fdintCOPY_FILE ||
               (fdint == fdintPARTIAL_FILE && n->iFolder != ifoldCONTINUED_FROM_PREV &&
                n->iFolder != ifoldCONTINUED_PREV_AND_NEXT)) {
        // A partial entry of the folder carried into this cabinet begins here all the same.
        (*state->onEntry)({n->psz1, n->cb, n->date, n->time, n->attribs, n->iFolder});
    }
    return 0;  // skips every file
}

// What list -v shows of a cabinet, read from its header and folder table.
struct CabinetSummary {
    uint32_t size = 0;
    unsigned files = 0, setID = 0, index = 0;
    std::vector<uint16_t> methods;  // each folder's typeCompress
};

// Reads up to kMaxHeaderBytes from the start of the file and parses the header. It then reads the
// folder table at foldersAt and takes each entry's typeCompress as a little-endian 16-bit value at
// offset 6. Any failure leaves the fields not yet filled at zero or empty, so the verbose line
// shows zeros instead of stopping the listing.
CabinetSummary Summarize(const std::string& winPath)
{
    CabinetSummary summary;
    const int fd = win::_open(winPath.c_str(), win::_O_BINARY);
    if (fd < 0)
        return summary;
    std::vector<uint8_t> bytes(kMaxHeaderBytes);
    const int got = win::_read(fd, bytes.data(), unsigned(bytes.size()));
    CabinetHeader h;
    if (got >= 0 && ParseCabinetHeader(bytes.data(), size_t(got), &h)) {
        summary.size = h.cbCabinet;
        summary.files = h.cFiles;
        summary.setID = h.setID;
        summary.index = h.iCabinet;
        // Each folder entry: data offset (4), block count (2), typeCompress (2), its reserve.
        const size_t entry = 8 + h.cbCFFolder;
        // Example: with cbCFFolder 4 each entry is 12 bytes, so three folders are read as 36 bytes
        // and typeCompress sits at bytes 6, 18 and 30; zero folders read nothing and leave methods
        // empty.
        bytes.resize(entry * h.cFolders);
        if (win::_lseek(fd, long(h.foldersAt), 0) == long(h.foldersAt) &&
            win::_read(fd, bytes.data(), unsigned(bytes.size())) == int(bytes.size()))
            for (size_t at = 0; at < bytes.size(); at += entry)
                summary.methods.push_back(uint16_t(bytes[at + 6] | bytes[at + 7] << 8));
    }
    win::_close(fd);
    return summary;
}

// Bits 8 to 12 of typeCompress hold the window exponent: 0x1503 has type 3 (LZX) and 0x15 & 0x1F =
// 21, giving lzx:21. An unknown type is shown as ? followed by its number.
std::string MethodName(uint16_t typeCompress)
{
    const std::string n = std::to_string((typeCompress >> 8) & 0x1F);
    switch (typeCompress & tcompMASK_TYPE) {
    case tcompTYPE_NONE: return "none";
    case tcompTYPE_MSZIP: return "mszip";
    case tcompTYPE_QUANTUM: return "quantum:" + n;
    case tcompTYPE_LZX: return "lzx:" + n;
    default: return "?" + std::to_string(typeCompress & tcompMASK_TYPE);
    }
}

// Gives the share to one decimal place, or 0.0% for a zero whole; 500 of 2000 gives 25.0%.
std::string Percent(uint64_t part, uint64_t whole)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return text;
}

} // namespace

// Runs FDICopy once per cabinet, starting with the given one and following the next-cabinet name
// that each one reports, until a cabinet names none. One FDI context serves every pass; on failure
// the error names the cabinet of the failing pass.
bool WalkCabinetSet(const HostCabinet& cabinet,
                    const std::function<void(const CabinetEntry&)>& onEntry,
                    const std::function<void(const CabinetVisit&)>& onCabinet, std::string* error)
{
    ERF erf{};
    HFDI hfdi = FDICreate(FdiAlloc, FdiFree, FdiOpen, FdiRead, FdiWrite, FdiClose, FdiSeek, 1, &erf);
    if (!hfdi) {
        *error = FDIErrorText(erf.erfOper);
        return false;
    }
    WalkState state{&onEntry, &onCabinet, cabinet.WinFolder(), cabinet.WinName(), {}};
    bool ok = true;
    while (ok && !state.name.empty()) {
        // FDICopy takes writable C strings, so the name and folder are copied into NUL-terminated
        // buffers.
        std::vector<char> cab(state.name.begin(), state.name.end());
        std::vector<char> dir(state.folder.begin(), state.folder.end());
        cab.push_back(0);
        dir.push_back(0);
        // The name is cleared so that only this pass can set the cabinet to follow next; an empty
        // name ends the loop.
        state.next.clear();
        ok = FDICopy(hfdi, cab.data(), dir.data(), 0, WalkNotify, nullptr, &state);
        if (!ok)
            break;
        state.name = state.next;
    }
    FDIDestroy(hfdi);
    if (ok)
        return true;
    // The only -1 that WalkNotify returns comes from the set check, which FDI reports as a user
    // abort, so it is shown as a wrong cabinet instead.
    const int code = erf.erfOper == FDIERROR_USER_ABORT ? FDIERROR_WRONG_CABINET : erf.erfOper;
    *error = ForUser(cabinet.WinFolder() + state.name, &cabinet.Folder()) + ": " + FDIErrorText(code);
    return false;
}

int ListCommand(const ListOptions& options)
{
    HostCabinet cabinet;
    std::string error;
    if (!cabinet.Open(options.cabinet, &error))
        return Fail(error);
    std::vector<uint16_t> methods;
    uint64_t files = 0, bytes = 0, setBytes = 0;
    int cabinets = 0;
    // Runs at each cabinet's info, ahead of that cabinet's entries, so methods holds the folder
    // table of the cabinet whose entries come next.
    auto onCabinet = [&](const CabinetVisit& visit) {
        if (!options.verbose)
            return;
        const CabinetSummary summary = Summarize(visit.winPath);
        methods = summary.methods;
        ++cabinets;
        setBytes += summary.size;
        const std::string shown =
            cabinets == 1 ? cabinet.HostPath() : ForUser(visit.winPath, &cabinet.Folder());
        std::printf("cabinet %s: %u bytes, %zu folders, %u files, set %04X #%u\n", shown.c_str(),
                    summary.size, methods.size(), summary.files, summary.setID, summary.index);
    };
    auto onEntry = [&](const CabinetEntry& e) {
        // Date and time are MS-DOS packed values; for the time, 0x6A2F is hour 13, minute 17 and
        // second 15*2 = 30. The attribute letters follow the legend in the help text.
        const unsigned d = e.date, t = e.time, a = e.attribs;
        ++files;
        bytes += uint32_t(e.size);
        std::printf("%10d %04u-%02u-%02u %02u:%02u:%02u %c%c%c%c%c ", e.size, (d >> 9) + 1980,
                    (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2,
                    a & 0x01 ? 'R' : '-', a & 0x02 ? 'H' : '-', a & 0x04 ? 'S' : '-',
                    a & 0x20 ? 'A' : '-', a & 0x40 ? 'X' : '-');
        // A continued entry carries a special iFolder at or above ifoldCONTINUED_FROM_PREV. It is
        // shown as the last folder, or as 0 when the folder table could not be read, in which case
        // the method shows as ?.
        if (options.verbose) {
            // A file continued into the next cabinet lies in this cabinet's last folder.
            const size_t folder = e.iFolder < ifoldCONTINUED_FROM_PREV ? e.iFolder
                                  : methods.empty()                    ? 0
                                                                       : methods.size() - 1;
            const std::string method = folder < methods.size() ? MethodName(methods[folder]) : "?";
            std::printf("%5zu %-10s ", folder, method.c_str());
        }
        std::printf("%s\n", win::Cp936ToUtf8(e.name).c_str());
    };
    if (!WalkCabinetSet(cabinet, onEntry, onCabinet, &error))
        return Fail(error);
    // The ratio is the cabinets' total size over the files' total size.
    if (options.verbose)
        std::printf("%llu files, %llu bytes; %d cabinets, %llu bytes; ratio %s\n",
                    (unsigned long long)files, (unsigned long long)bytes, cabinets,
                    (unsigned long long)setBytes, Percent(setBytes, bytes).c_str());
    return 0;
}
