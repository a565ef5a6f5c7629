// Builds cabinets and cabinet sets from files handed over one by one, in memory or read from
// disk as they are encoded.
//
// Files go into folders in the order they are added; startFolder() begins a new folder (with
// its own method if one is named). With a maximum cabinet size the output becomes a set:
// blocks are split across cabinets and files continued across them. By default a folder
// stays open across a boundary, as common writers lay sets out: a file straddles it and
// later files go on in the carried part of the folder, listed in the next cabinet with
// folder index 0 and offsets counted from the folder's start. Where no file would straddle
// a boundary, the folder ends there, since nothing else marks a folder as carried.
// Names are stored exactly as given: code page 936 bytes with backslashes (see names.h).
// Reserve areas hold counting bytes: byte i of every reserve area has the value i & 0xFF,
// except the header reserve's first bytes when Settings::headerReserveStart gives them.
// Failures (unknown method, a name too long, a maximum size too small, a file that cannot be
// read) throw runtime_error.
//
// Memory: files added from disk are read as they are encoded, and the encoded blocks wait
// for the layout in a spool file when spoolDir is given, so a folder takes a few blocks of
// memory with stored and MSZIP data, and its window and look-ahead with LZX and Quantum,
// whatever its size.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cabwriter {

struct FileInfo {
    uint16_t date = 0x5021;   // 2020-01-01
    uint16_t time = 0x6000;   // 12:00:00
    uint16_t attribs = 0x20;  // archive
};

struct Cabinet {
    std::string name;
    std::vector<uint8_t> bytes;
};

enum class SetLayout {
    OpenFolders,   // a folder goes on across cabinet boundaries (the common layout)
    ClosedFolders, // a file that would begin in the carried part of a folder starts a new one
};

struct Settings {
    std::string method = "none";   // see methods.h
    uint16_t headerReserve = 0;
    std::vector<uint8_t> headerReserveStart = {};  // the first bytes of the header reserve area
    uint8_t folderReserve = 0;
    uint8_t dataReserve = 0;
    bool reserveField = false;     // write the reserve sizes even when all three are 0
    bool checksums = true;         // false: every block's csum is 0
    uint32_t maxCabinetSize = 0;   // 0: everything in one cabinet
    SetLayout layout = SetLayout::OpenFolders;
    std::optional<uint16_t> setID = std::nullopt;  // unset: derived from names and contents
    std::string name = "data.cab"; // the first cabinet; see SetMemberName for the others
    // Overrides the names of the set's cabinets (index from 0) when given.
    std::function<std::string(unsigned)> nameOf = {};
    // A folder whose encoded blocks would be larger than its data is stored instead.
    bool storeIfLarger = false;
    // The folder for the spool file of encoded blocks (unlinked at once); empty: in memory.
    std::string spoolDir = {};
    // Told, as blocks are made, how many bytes of the files have been encoded so far (a
    // folder encoded again, stored or ended earlier, counts from its start again).
    std::function<void(uint64_t encoded)> progress = {};
};

// Receives the bytes of cabinet `index` (named `name`), in order, one cabinet after another.
using CabinetOutput =
    std::function<void(unsigned index, const std::string& name, const uint8_t* data, size_t size)>;

// The name of cabinet `index` of a set whose first cabinet is `first`: the first keeps its
// name, the others are marked as its parts from 2 on (data.cab, data.part2.cab, ...), so
// that no member takes a name another package of a numbered series may have.
std::string SetMemberName(const std::string& first, unsigned index);

class Writer {
public:
    explicit Writer(Settings settings = {});
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void addFile(std::string name, std::vector<uint8_t> data, const FileInfo& info = {});
    // A file read from the host path `path` when it is encoded; its size is taken now, and a
    // file that has changed size by then fails the encoding.
    void addFileFrom(std::string name, const std::string& path, const FileInfo& info = {});
    // Files added from now on go into a new folder, with `method` ("" keeps the set's method).
    void startFolder(const std::string& method = "");
    // Lays out and encodes everything added; the writer is empty afterwards.
    std::vector<Cabinet> finish();
    // The same, handing the cabinets' bytes to `output` as they are produced.
    void finish(const CabinetOutput& output);

private:
    struct Pending;
    Settings settings_;
    std::unique_ptr<Pending> pending_;
};

// Writes each cabinet into `dir` under its name.
void WriteCabinets(const std::vector<Cabinet>& cabinets, const std::string& dir);

} // namespace cabwriter
