/*
 * Turns added files into one cabinet or a set of cabinets. Writer collects files into folders,
 * each with a method. finish() derives a set identifier from the content when none is given, then
 * a SetBuilder encodes each folder through FileReader into a Spool. It lays the blocks and file
 * entries out over cabinets within the size limit by splitting blocks, moving a folder to a fresh
 * cabinet, or ending a folder early and encoding it again. emit() then writes each cabinet's
 * header, tables and data blocks in order, reading payloads back from the spool through Pieces
 * that point into blockStore_.
 */
#include "tools/cabwriter/writer.h"

#include "tools/cabwriter/checksum.h"
#include "tools/cabwriter/methods.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>

namespace cabwriter {

namespace {

// A file's content: in memory, or at a host path read when it is needed.
struct File {
    std::string name;
    std::vector<uint8_t> data;
    // Empty for content held in `data`; otherwise FileReader opens this path when the file's bytes
    // are reached.
    std::string path;
    // For in-memory files this is data.size(); for path files it is the size stat reported when
    // the file was added, and the reader reads exactly that many bytes.
    uint64_t size;
    FileInfo info;
};

[[noreturn]] void SystemFailure(const std::string& path, int error)
{
    throw std::runtime_error(path + ": " + std::strerror(error));
}

// Reads the content of files in order, as one stream.
class FileReader {
public:
    FileReader(const std::vector<File>& files, size_t begin, size_t end)
        : files_(files), next_(begin), end_(end)
    {
    }
    ~FileReader() { close(); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Fills the buffer with exactly n more bytes.
    void read(uint8_t* buffer, size_t n)
    {
        while (n > 0) {
            // Opens files until one has bytes left, so empty files are passed over; open() throws
            // once the range [begin, end) is used up.
            while (!current_ || done_ == current_->size)
                open();
            const size_t step = size_t(std::min<uint64_t>(n, current_->size - done_));
            // A negative descriptor means the current file lives in memory.
            if (fd_ < 0) {
                std::memcpy(buffer, current_->data.data() + done_, step);
            } else {
                // read() may return fewer bytes than asked, so it loops until `step` bytes are in;
                // an EINTR return is retried.
                for (size_t got = 0; got < step;) {
                    const ssize_t r = ::read(fd_, buffer + got, step - got);
                    if (r < 0 && errno == EINTR)
                        continue;
                    if (r < 0)
                        SystemFailure(current_->path, errno);
                    // End of file before the recorded size means the file shrank after it was
                    // added.
                    if (r == 0)
                        throw std::runtime_error(current_->path + ": shorter than when it was added");
                    got += size_t(r);
                }
            }
            done_ += step;
            buffer += step;
            n -= step;
        }
    }

private:
    void open()
    {
        // Each file's descriptor is closed before the next one opens, so at most one is held at a
        // time.
        close();
        if (next_ == end_)
            throw std::logic_error("a folder read past its files");
        current_ = &files_[next_++];
        done_ = 0;
        // Only files with a path get a descriptor; in-memory files leave fd_ at -1.
        if (!current_->path.empty() && (fd_ = ::open(current_->path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
            SystemFailure(current_->path, errno);
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    const std::vector<File>& files_;
    size_t next_, end_;
    const File* current_ = nullptr;
    uint64_t done_ = 0;
    int fd_ = -1;
};

// Where encoded blocks wait until the layout has placed them: in memory, or in a temporary
// file that is unlinked at once (so nothing is left behind whatever happens).
class Spool {
public:
    explicit Spool(const std::string& dir) : where_("spool file in " + dir)
    {
        // With no directory, blocks are kept in memory_.
        if (dir.empty())
            return;
        std::string name = dir + "/.cabwriter-spool.XXXXXX";
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0)
            SystemFailure(dir, errno);
        ::unlink(name.c_str());
    }
    ~Spool()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    uint64_t size() const { return size_; }
    uint64_t append(const uint8_t* data, size_t n)
    {
        const uint64_t at = size_;
        if (fd_ < 0) {
            // Truncating to size_ first discards bytes left beyond a rewind, so new blocks land at
            // the logical end.
            memory_.resize(size_t(at));
            memory_.insert(memory_.end(), data, data + n);
        } else {
            for (size_t put = 0; put < n;) {
                // pwrite at the logical end overwrites whatever a rewind left behind; the file
                // itself is not shortened.
                const ssize_t w = ::pwrite(fd_, data + put, n - put, off_t(at + put));
                if (w < 0 && errno != EINTR)
                    SystemFailure(where_, errno);
                put += w > 0 ? size_t(w) : 0;
            }
        }
        size_ = at + n;
        return at;
    }
    void read(uint64_t at, uint8_t* to, size_t n) const
    {
        if (fd_ < 0) {
            std::memcpy(to, memory_.data() + at, n);
            return;
        }
        for (size_t got = 0; got < n;) {
            const ssize_t r = ::pread(fd_, to + got, n - got, off_t(at + got));
            // A read that returns 0 before n bytes are in is reported as EIO.
            if (r <= 0 && errno != EINTR)
                SystemFailure(where_, r < 0 ? errno : EIO);
            got += r > 0 ? size_t(r) : 0;
        }
    }
    // Forgets the blocks appended from `at` on (their space is reused).
    void rewind(uint64_t at) { size_ = at; }

private:
    const std::string where_;
    int fd_ = -1;
    std::vector<uint8_t> memory_;
    uint64_t size_ = 0;
};

// An encoded block, in the spool.
struct SpooledBlock {
    // Offset of the payload in the spool, as returned by Spool::append.
    uint64_t at;
    uint32_t size;
    uint32_t uncompressedSize;
};

struct Folder {
    std::string method;
    std::vector<File> files;
};

// Special folder indices for file entries: continued from the previous cabinet, continued into the
// next, or both.
constexpr uint16_t kFromPrev = 0xFFFD, kToNext = 0xFFFE, kPrevAndNext = 0xFFFF;
// The fixed header written by emit(): the signature, five 32-bit fields, two version bytes and
// five 16-bit fields (4 + 20 + 2 + 10 bytes).
constexpr size_t kHeaderSize = 36;

// One piece of a data block: the whole block, or one side of a block split between cabinets.
struct Piece {
    const SpooledBlock* block;
    // Byte offset of this piece within the block's payload; it is nonzero only for the second side
    // of a split.
    uint32_t offset;
    uint32_t size;
    bool firstOfSplit;  // written with cbUncomp 0
};

struct PlannedFolder {
    uint16_t typeCompress;
    std::vector<Piece> pieces;
};

struct PlannedCabinet {
    std::vector<PlannedFolder> folders;
    uint64_t size;  // bytes the cabinet takes, counting the next cabinet's names when in a set
};

// A file and the run of cabinets that list it (-1 while not yet listed).
struct PlacedFile {
    const File* src;
    uint32_t offset;  // in the folder's uncompressed data
    uint16_t folderIndex;  // in the cabinet where its folder begins
    int folderCab;         // that cabinet; in later ones the folder is carried as folder 0
    // Range of cabinets whose file tables list the file; both are -1 until list() first runs for
    // it.
    int firstCab;
    int lastCab;
    uint32_t size() const { return uint32_t(src->size); }
    // 16 bytes of fixed fields, as written in emit(), plus the name and its terminating zero.
    uint32_t entrySize() const { return uint32_t(16 + src->name.size() + 1); }
};

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}

void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

void PutString(std::vector<uint8_t>& out, const std::string& s)
{
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

void PutReserve(std::vector<uint8_t>& out, size_t n)
{
    // Reserve areas are filled with the counting pattern 0, 1, 2, and so on, each value truncated
    // to a byte.
    for (size_t i = 0; i < n; ++i)
        out.push_back(uint8_t(i));
}

[[noreturn]] void TooSmall(uint32_t limit)
{
    throw std::runtime_error("maximum cabinet size " + std::to_string(limit) +
                             " is too small for this content");
}

// Lays folders out over one cabinet or a set, then writes the cabinets' bytes.
class SetBuilder {
public:
    explicit SetBuilder(const Settings& s)
        : s_(s),
          limit_(s.maxCabinetSize),
          reserve_(s.reserveField || s.headerReserve || s.folderReserve || s.dataReserve),
          folderEntry_(8 + s.folderReserve),
          dataHeader_(8 + s.dataReserve)
    {
        // Cabinet 0 is opened at once, so cabs_.back() is valid from the start.
        openCabinet();
    }

    void addFolder(const std::string& method, const std::vector<File>& files);
    void emit(const CabinetOutput& output);

private:
    enum class Placement { Done, NeedsFreshCabinet, EndFolderBefore };
    // The layout state that place() changes, saved so that a failed placement can be undone.
    struct Snapshot {
        size_t cabinets;
        PlannedCabinet last;
        size_t files;
    };

    std::string nameOf(unsigned index) const
    {
        return s_.nameOf ? s_.nameOf(index) : SetMemberName(s_.name, index);
    }
    // Header bytes for a cabinet, plus each neighbour's name with its terminator and an empty disk
    // string (name + 2). The next name is counted whenever there is a limit, so the estimate holds
    // whether or not a successor is opened. For name "set.cab" at index 1 without reserve: 36 + 9
    // + 15 ("set.part3.cab") = 60.
    uint64_t overhead(unsigned index) const
    {
        uint64_t n = kHeaderSize + (reserve_ ? 4 + s_.headerReserve : 0);
        if (index > 0)
            n += nameOf(index - 1).size() + 2;
        if (limit_)
            n += nameOf(index + 1).size() + 2;
        return n;
    }
    void openCabinet() { cabs_.push_back({{}, overhead(unsigned(cabs_.size()))}); }
    void addFolderEntry(uint16_t type)
    {
        cabs_.back().folders.push_back({type, {}});
        cabs_.back().size += folderEntry_;
    }
    void addPiece(const SpooledBlock& b, uint32_t offset, uint32_t size, bool firstOfSplit)
    {
        cabs_.back().folders.back().pieces.push_back({&b, offset, size, firstOfSplit});
        cabs_.back().size += dataHeader_ + size;
    }
    void list(PlacedFile& f)
    {
        int c = int(cabs_.size()) - 1;
        if (f.lastCab == c)
            return;
        if (f.firstCab < 0)
            f.firstCab = c;
        f.lastCab = c;
        cabs_.back().size += f.entrySize();
    }
    Placement place(uint16_t type, const std::vector<SpooledBlock>& blocks,
                    const std::vector<File>& files, size_t begin, size_t end, size_t& outside);
    uint16_t encode(const std::string& method, const std::vector<File>& files, size_t begin,
                    size_t end);

    const Settings& s_;
    const uint32_t limit_;
    const bool reserve_;
    const uint32_t folderEntry_;
    const uint32_t dataHeader_;
    std::vector<PlannedCabinet> cabs_;
    std::vector<PlacedFile> placed_;
    std::deque<std::vector<SpooledBlock>> blockStore_;  // stable addresses for the pieces
    uint64_t encodedBefore_ = 0;  // bytes of the folders placed so far
    Spool spool_{s_.spoolDir};
};

// Encodes files [begin, end) as one folder into a new entry of blockStore_; returns the
// folder's typeCompress. Stored instead when that is smaller and the settings ask for it.
uint16_t SetBuilder::encode(const std::string& method, const std::vector<File>& files,
                            size_t begin, size_t end)
{
    uint64_t size = 0;
    for (size_t i = begin; i < end; ++i)
        size += files[i].size;
    // File offsets and sizes in entries are 32-bit, so a folder's uncompressed data must fit in 32
    // bits.
    if (size > 0xFFFFFFFFu)
        throw std::runtime_error("a folder holds more than 4 GB");
    // The requested method comes first; "none" is tried only when that encoding is rejected below.
    for (const std::string& m : {method, std::string("none")}) {
        auto encoder = MakeEncoder(m);
        if (!encoder)
            throw std::runtime_error("unknown compression method: " + m);
        // The spool size before this attempt, so a rejected encoding can be rewound.
        const uint64_t mark = spool_.size();
        std::vector<SpooledBlock> blocks;
        uint64_t encoded = 0, consumed = 0;
        // An empty folder gets no blocks and no encoder call.
        if (size > 0) {
            FileReader reader(files, begin, end);
            encoder->encodeStream(
                [&](uint8_t* buffer, size_t n) { reader.read(buffer, n); }, size,
                [&](const uint8_t* payload, size_t n, uint32_t uncompressed) {
                    // A data block header stores the payload size in 16 bits, and a block holds at
                    // most 32768 uncompressed bytes.
                    if (n > 0xFFFF || uncompressed > 32768)
                        throw std::logic_error("encoder produced an oversized block");
                    blocks.push_back({spool_.append(payload, n), uint32_t(n), uncompressed});
                    encoded += n;
                    consumed += uncompressed;
                    if (s_.progress)
                        s_.progress(encodedBefore_ + consumed);
                });
        }
        // The encoding is kept when it is stored data, when the settings do not ask to fall back
        // to storing, or when it is no larger than its input.
        if (m == "none" || !s_.storeIfLarger || encoded <= size) {
            blockStore_.push_back(std::move(blocks));
            return encoder->typeCompress();
        }
        // Drops the rejected blocks; the stored attempt reuses their spool space.
        spool_.rewind(mark);
    }
    throw std::logic_error("no encoding chosen");
}

void SetBuilder::addFolder(const std::string& method, const std::vector<File>& files)
{
    size_t begin = 0;
    while (begin < files.size()) {
        size_t end = files.size();
        uint16_t type = 0;
        uint64_t mark = 0;
        // The folder is encoded once and then placed. A fresh cabinet retries placement with the
        // same blocks, while ending the folder earlier discards the encoding and encodes fewer
        // files.
        for (bool encodeNow = true;;) {
            if (encodeNow) {
                mark = spool_.size();
                type = encode(method, files, begin, end);
            }
            // place() changes the last cabinet, may open new ones, and appends to placed_; this
            // saves what is needed to undo all of it.
            Snapshot snap{cabs_.size(), cabs_.back(), placed_.size()};
            size_t outside = 0;
            Placement r = place(type, blockStore_.back(), files, begin, end, outside);
            if (r == Placement::Done) {
                for (size_t i = begin; i < end; ++i)
                    encodedBefore_ += files[i].size;
                break;
            }
            cabs_.resize(snap.cabinets);
            cabs_.back() = std::move(snap.last);
            placed_.resize(snap.files);
            if (r == Placement::NeedsFreshCabinet) {
                // The folder already failed to fit as the first content of this cabinet, so a
                // fresh cabinet would face the same space and cannot help.
                if (cabs_.back().folders.empty())
                    TooSmall(limit_);
                openCabinet();
                encodeNow = false;
            } else {  // EndFolderBefore
                // The encoding of the longer file range is thrown away, and its blocks' spool
                // space is reused.
                blockStore_.pop_back();
                spool_.rewind(mark);
                end = outside;
                encodeNow = true;
            }
        }
        // The next folder starts at the first file left out of this one.
        begin = end;
    }
}

// Places one folder's blocks from the current cabinet on. Where the folder cannot go on
// across a boundary, the index of the file it must end before comes back in `outside`: in
// the open layout where no file would straddle the boundary (nothing else marks a folder
// as carried), in the closed layout before a file whose first block has no piece in the
// folder's first cabinet.
SetBuilder::Placement SetBuilder::place(uint16_t type, const std::vector<SpooledBlock>& blocks,
                                        const std::vector<File>& files, size_t begin,
                                        size_t end, size_t& outside)
{
    const bool open = s_.layout == SetLayout::OpenFolders;
    const int startCab = int(cabs_.size()) - 1;
    // The folder entry is charged to the current cabinet before any block is placed.
    addFolderEntry(type);
    const uint16_t folderIndex = uint16_t(cabs_.back().folders.size() - 1);
    const size_t first = placed_.size();
    uint32_t offset = 0;
    for (size_t i = begin; i < end; ++i) {
        // Each file starts unlisted; list() sets its cabinet range as the blocks holding its bytes
        // are placed.
        placed_.push_back({&files[i], offset, folderIndex, startCab, -1, -1});
        offset += uint32_t(files[i].size);
        // In the open layout an empty file is listed where its offset lies (below).
        if (files[i].size == 0 && (!open || blocks.empty()))
            list(placed_.back());
    }

    // lo is the first file that can still overlap the current block; emptyCursor walks empty files
    // in the open layout.
    size_t lo = first, emptyCursor = first;
    uint32_t blockStart = 0;
    for (const SpooledBlock& b : blocks) {
        const uint32_t blockEnd = blockStart + b.uncompressedSize;
        // Skips files that end at or before this block, so each overlap scan starts near the
        // block.
        while (lo < placed_.size() && placed_[lo].offset + placed_[lo].size() <= blockStart)
            ++lo;
        // Calls fn for each nonempty file with at least one byte in [blockStart, blockEnd).
        auto forOverlaps = [&](auto fn) {
            for (size_t k = lo; k < placed_.size() && placed_[k].offset < blockEnd; ++k)
                if (placed_[k].size() > 0 && placed_[k].offset + placed_[k].size() > blockStart)
                    fn(placed_[k]);
        };
        auto listOverlaps = [&] { forOverlaps([&](PlacedFile& f) { list(f); }); };
        const uint32_t payload = b.size;

        // Whole where it fits; else split, the rest going to the next cabinet; else the
        // whole block moves on (and may be split there).
        for (;;) {
            // newEntries counts overlapping files the current cabinet does not list yet;
            // allEntries counts every overlapping file, as a fresh cabinet would have to list them
            // all.
            uint64_t newEntries = 0, allEntries = 0;
            const int c = int(cabs_.size()) - 1;
            forOverlaps([&](PlacedFile& f) {
                allEntries += f.entrySize();
                if (f.lastCab != c)
                    newEntries += f.entrySize();
            });
            const uint64_t before = cabs_.back().size + newEntries + dataHeader_;
            // Example: with limit 1000, cabinet size 900, 20 bytes of new entries and an 8-byte
            // header, `before` is 928. A 60-byte payload fits (988), but a 100-byte one does not.
            if (!limit_ || before + payload <= limit_) {
                listOverlaps();
                addPiece(b, 0, payload, false);
                break;
            }
            const uint64_t fresh =
                overhead(unsigned(c + 1)) + folderEntry_ + allEntries + dataHeader_;
            const uint64_t room = limit_ > before ? limit_ - before : 0;
            // Continuing the example: room is 72, and the split is taken when the remaining 28
            // bytes fit a fresh cabinet after its header, folder entry, every overlapping entry
            // and a block header. Since the whole block did not fit, payload is always greater
            // than room here.
            if (room >= 1 && fresh + payload - room <= limit_) {
                listOverlaps();
                addPiece(b, 0, uint32_t(room), true);
                openCabinet();
                // The rest of the block goes into a continuation folder entry in the new cabinet,
                // which lists the overlapping files again.
                addFolderEntry(type);
                listOverlaps();
                addPiece(b, uint32_t(room), uint32_t(payload - room), false);
                break;
            }
            // No piece of this folder fits in the current cabinet. In the folder's first cabinet
            // the caller undoes the placement and moves the whole folder on. In a cabinet opened
            // for this folder, the block cannot fit anywhere.
            if (cabs_.back().folders.back().pieces.empty()) {
                if (c == startCab)
                    return Placement::NeedsFreshCabinet;
                TooSmall(limit_);
            }
            if (open && !(lo < placed_.size() && placed_[lo].offset < blockStart)) {
                size_t k = lo;  // empty files at the boundary go with the files after it
                while (k > first && placed_[k - 1].offset >= blockStart)
                    --k;
                outside = begin + (k - first);
                return Placement::EndFolderBefore;
            }
            // The block is tried again whole in a fresh cabinet, where it may fit, split or fail.
            openCabinet();
            addFolderEntry(type);
        }
        // After the last block, empty files at the folder's very end are listed too, including
        // those whose offset equals blockEnd.
        const bool lastBlock = &b == &blocks.back();
        // In the open layout, an empty file is listed in the cabinet that holds the end of the
        // block containing its offset.
        for (; open && emptyCursor < placed_.size() &&
               (placed_[emptyCursor].offset < blockEnd || lastBlock);
             ++emptyCursor)
            if (placed_[emptyCursor].size() == 0)
                list(placed_[emptyCursor]);
        blockStart = blockEnd;
    }

    // In the closed layout the folder keeps only the files first listed in its first cabinet; it
    // ends before the first nonempty file that begins later.
    for (size_t k = first; !open && k < placed_.size(); ++k) {
        if (placed_[k].size() > 0 && placed_[k].firstCab != startCab) {
            outside = begin + (k - first);
            return Placement::EndFolderBefore;
        }
    }
    return Placement::Done;
}

void SetBuilder::emit(const CabinetOutput& output)
{
    const int count = int(cabs_.size());
    std::vector<uint8_t> piece;
    for (int c = 0; c < count; ++c) {
        const PlannedCabinet& cab = cabs_[c];
        const bool prev = c > 0, next = c + 1 < count;
        const std::string cabName = nameOf(unsigned(c));

        // Entries continued from the previous cabinet come first, those continued into the
        // next one last, so the reader can pair them up across the boundary.
        std::vector<std::pair<const PlacedFile*, uint16_t>> entries[3];
        for (const PlacedFile& f : placed_) {
            if (f.firstCab > c || f.lastCab < c)
                continue;
            // A file listed in several cabinets gets a continuation index in each; a file within
            // one cabinet points at its folder.
            const bool fromPrev = f.firstCab < c, toNext = f.lastCab > c;
            if (fromPrev)
                entries[0].push_back({&f, toNext ? kPrevAndNext : kFromPrev});
            else if (toNext)
                entries[2].push_back({&f, kToNext});
            else
                entries[1].push_back({&f, f.firstCab == f.folderCab ? f.folderIndex : uint16_t(0)});
        }
        const size_t fileCount = entries[0].size() + entries[1].size() + entries[2].size();
        // The header stores the folder and file counts in 16 bits.
        if (fileCount > 0xFFFF || cab.folders.size() > 0xFFFF)
            throw std::runtime_error("too many files or folders for one cabinet");

        // Everything before the data blocks; the blocks' places follow from their sizes.
        std::vector<uint8_t> b;
        b.insert(b.end(), {'M', 'S', 'C', 'F'});
        Put32(b, 0);
        Put32(b, 0);  // cbCabinet, set below
        Put32(b, 0);
        Put32(b, 0);  // coffFiles, set below
        Put32(b, 0);
        // Minor and major format version bytes.
        b.push_back(3);
        b.push_back(1);
        Put16(b, uint16_t(cab.folders.size()));
        Put16(b, uint16_t(fileCount));
        // Flag bits: 1 for a previous cabinet, 2 for a next cabinet, 4 for reserve fields present;
        // they decide which optional parts follow.
        Put16(b, uint16_t((prev ? 1 : 0) | (next ? 2 : 0) | (reserve_ ? 4 : 0)));
        // finish() fills in setID before building, so it is set here.
        Put16(b, *s_.setID);
        Put16(b, uint16_t(c));
        if (reserve_) {
            Put16(b, s_.headerReserve);
            b.push_back(s_.folderReserve);
            b.push_back(s_.dataReserve);
            // The header reserve starts with the bytes of headerReserveStart, cut to
            // headerReserve; the rest gets the counting pattern.
            const size_t start = std::min<size_t>(s_.headerReserveStart.size(), s_.headerReserve);
            b.insert(b.end(), s_.headerReserveStart.begin(), s_.headerReserveStart.begin() + long(start));
            for (size_t i = start; i < s_.headerReserve; ++i)
                b.push_back(uint8_t(i));
        }
        // Previous name first, then next, each followed by an empty disk string, matching the name
        // + 2 counted in overhead().
        for (int neighbour : {c - 1, c + 1}) {
            if ((neighbour < c && !prev) || (neighbour > c && !next))
                continue;
            const std::string name = nameOf(unsigned(neighbour));
            if (name.size() > 255)
                throw std::runtime_error("cabinet name longer than 255 bytes: " + name);
            PutString(b, name);
            PutString(b, "");
        }
        // Remembered so each folder's first-block offset can be patched once the tables' size is
        // known.
        const size_t folderTable = b.size();
        for (const PlannedFolder& f : cab.folders) {
            if (f.pieces.size() > 0xFFFF)
                throw std::runtime_error("too many data blocks in one folder");
            Put32(b, 0);  // coffCabStart, set below
            Put16(b, uint16_t(f.pieces.size()));
            Put16(b, f.typeCompress);
            PutReserve(b, s_.folderReserve);
        }
        // Offset 16 holds the offset of the file table, which starts right after the folder
        // entries.
        Set32(b, 16, uint32_t(b.size()));
        for (const auto& group : entries) {
            for (const auto& [f, iFolder] : group) {
                Put32(b, f->size());
                Put32(b, f->offset);
                Put16(b, iFolder);
                Put16(b, f->src->info.date);
                Put16(b, f->src->info.time);
                Put16(b, f->src->info.attribs);
                PutString(b, f->src->name);
            }
        }
        // Data blocks follow the file table, folder after folder, so each folder's first block
        // starts where the previous folder's blocks end.
        uint64_t end = b.size();
        for (size_t i = 0; i < cab.folders.size(); ++i) {
            if (end > 0xFFFFFFFFu)
                break;
            // Each folder entry is folderEntry_ bytes, and its 32-bit start offset comes first.
            Set32(b, folderTable + i * folderEntry_, uint32_t(end));
            for (const Piece& p : cab.folders[i].pieces)
                end += dataHeader_ + p.size;
        }
        // The actual size is checked against the limit as well, guarding the plan's estimates.
        if (end > 0xFFFFFFFFu || (limit_ && end > limit_))
            throw std::logic_error("cabinet exceeds its planned size");
        // Offset 8 holds the cabinet's total size in bytes.
        Set32(b, 8, uint32_t(end));
        // The header and tables go out first, then each data block separately, all with the same
        // index and in order.
        output(unsigned(c), cabName, b.data(), b.size());

        for (const PlannedFolder& folder : cab.folders) {
            for (const Piece& p : folder.pieces) {
                piece.clear();
                Put32(piece, 0);
                Put16(piece, uint16_t(p.size));
                // The first side of a split block has an uncompressed size of 0; the second side
                // carries the block's full size.
                Put16(piece, p.firstOfSplit ? 0 : uint16_t(p.block->uncompressedSize));
                PutReserve(piece, s_.dataReserve);
                const size_t header = piece.size();
                piece.resize(header + p.size);
                spool_.read(p.block->at + p.offset, piece.data() + header, p.size);
                // The checksum covers the payload first, then the size fields and the data reserve
                // (4 + dataReserve bytes from offset 4), seeded with the payload's sum; without
                // checksums the field stays 0.
                if (s_.checksums)
                    Set32(piece, 0, Checksum(piece.data() + 4, 4 + s_.dataReserve,
                                             Checksum(piece.data() + header, p.size, 0)));
                output(unsigned(c), cabName, piece.data(), piece.size());
            }
        }
    }
}

} // namespace

struct Writer::Pending {
    std::vector<Folder> folders;
};

std::string SetMemberName(const std::string& first, unsigned index)
{
    // Names count parts from 2: index 1 gives ".part2". "set.cab" at index 2 gives
    // "set.part3.cab", and "dir.d/set" gives "dir.d/set.part3", since its only dot lies before the
    // last separator.
    if (index == 0)
        return first;
    const std::string part = ".part" + std::to_string(index + 1);
    const size_t dot = first.rfind('.');
    const size_t sep = first.find_last_of("\\/");
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
        return first + part;
    return first.substr(0, dot) + part + first.substr(dot);
}

Writer::Writer(Settings settings) : settings_(std::move(settings)), pending_(new Pending)
{
    // An unknown default method is rejected here, before any file is added.
    if (!MakeEncoder(settings_.method))
        throw std::runtime_error("unknown compression method: " + settings_.method);
}

Writer::~Writer() = default;

void Writer::addFile(std::string name, std::vector<uint8_t> data, const FileInfo& info)
{
    if (name.empty() || name.size() > 255)
        throw std::runtime_error("a file name must have 1 to 255 bytes: " + name);
    // The first folder is created lazily with the default method.
    if (pending_->folders.empty())
        pending_->folders.push_back({settings_.method, {}});
    const uint64_t size = data.size();
    pending_->folders.back().files.push_back({std::move(name), std::move(data), {}, size, info});
}

void Writer::addFileFrom(std::string name, const std::string& path, const FileInfo& info)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        SystemFailure(path, errno);
    // Only the size is taken now; the content is read from the path when it is encoded and again
    // when the set ID is derived.
    addFile(std::move(name), {}, info);
    File& file = pending_->folders.back().files.back();
    file.path = path;
    file.size = uint64_t(st.st_size);
}

void Writer::startFolder(const std::string& method)
{
    const std::string& m = method.empty() ? settings_.method : method;
    if (!MakeEncoder(m))
        throw std::runtime_error("unknown compression method: " + m);
    // An empty last folder is reused with the new method, so consecutive calls leave no empty
    // folder.
    if (pending_->folders.empty() || !pending_->folders.back().files.empty())
        pending_->folders.push_back({m, {}});
    else
        pending_->folders.back().method = m;
}

namespace {

// FNV-1a over every file's name, size and bytes, folded to 16 bits: sets of other content
// get other identifiers.
uint16_t ContentSetID(const std::vector<Folder>& folders)
{
    uint32_t h = 2166136261u;
    auto mix = [&h](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 16777619u;
    };
    std::vector<uint8_t> chunk(1 << 16);
    for (const Folder& folder : folders) {
        for (size_t i = 0; i < folder.files.size(); ++i) {
            const File& f = folder.files[i];
            mix(reinterpret_cast<const uint8_t*>(f.name.data()), f.name.size());
            // The size is mixed as its raw in-memory bytes, so the result depends on host byte
            // order.
            mix(reinterpret_cast<const uint8_t*>(&f.size), sizeof f.size);
            FileReader reader(folder.files, i, i + 1);
            for (uint64_t done = 0; done < f.size;) {
                const size_t n = size_t(std::min<uint64_t>(chunk.size(), f.size - done));
                reader.read(chunk.data(), n);
                mix(chunk.data(), n);
                done += n;
            }
        }
    }
    // Folds the high half into the low 16 bits.
    return uint16_t(h ^ h >> 16);
}

} // namespace

void Writer::finish(const CabinetOutput& output)
{
    // A copy, so a derived set ID applies to this set only and is derived afresh for the next one.
    Settings settings = settings_;
    if (!settings.setID)
        settings.setID = ContentSetID(pending_->folders);
    // Pending files are taken before building, so the writer starts empty again even if building
    // throws.
    std::unique_ptr<Pending> pending = std::move(pending_);
    pending_ = std::make_unique<Pending>();
    SetBuilder builder(settings);
    for (const Folder& folder : pending->folders)
        builder.addFolder(folder.method, folder.files);
    builder.emit(output);
}

std::vector<Cabinet> Writer::finish()
{
    std::vector<Cabinet> cabinets;
    finish([&](unsigned index, const std::string& name, const uint8_t* data, size_t size) {
        // A new cabinet starts when its index first appears; this relies on emit() sending each
        // cabinet's bytes together and in index order.
        if (index == cabinets.size())
            cabinets.push_back({name, {}});
        cabinets.back().bytes.insert(cabinets.back().bytes.end(), data, data + size);
    });
    return cabinets;
}

void WriteCabinets(const std::vector<Cabinet>& cabinets, const std::string& dir)
{
    for (const Cabinet& cab : cabinets) {
        const std::string path = dir.empty() ? cab.name : dir + "/" + cab.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(cab.bytes.data()), std::streamsize(cab.bytes.size()));
        // Open and write failures show up here through the stream state, and any failure is
        // reported as one error for the path.
        if (!out.flush())
            throw std::runtime_error("cannot write " + path);
    }
}

} // namespace cabwriter
