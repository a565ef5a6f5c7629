// LZX decoder. One call decodes one frame (one data block) into the circular window and
// copies it out with the E8 translation applied. Tables are rebuilt in place at each
// block header; nothing is allocated after creation.
#include "cab/decoders/lzx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "cab/decoders/cpu.h"
#include "cab/decoders/lzx_format.h"
#include "cab/decoders/toolkit.h"

namespace {

using namespace lzx;

constexpr uint32_t kTag = 0x4349444C;   // "LDIC"
constexpr uint32_t kInputSlack = 6144;   // input buffer bytes beyond the block maximum
constexpr int kMainBits = 12;
constexpr int kLengthBits = 12;
constexpr int kPretreeBits = 10;
constexpr int kAlignedBits = 7;
constexpr uint32_t kMirrored = 257;     // window bytes repeated past its end
constexpr uint32_t kCopySlack = 16;     // bytes a match copy may touch past a match's end
constexpr uint32_t kWindowExtra = kMirrored + kCopySlack;
constexpr uint32_t kE8Frames = 32768;   // frames after a reset that see the E8 translation
// A lookup entry of the main, length and pretree tables holds the symbol and, above it, the
// length of its code, so that a decode needs one load. A code longer than the table's index
// bits is found in a second-level table of 16 - bits index bits, named by a negative root entry
// (minus its offset in the same array). Two codes share a second-level table at least, so n / 2
// of them are enough.
constexpr int kSymbolBits = 10;
constexpr int kSymbolMask = (1 << kSymbolBits) - 1;
constexpr int TableSize(int bits, int symbols) { return (1 << bits) + symbols / 2 * (1 << (kMaxCodeLength - bits)); }
// An aligned table entry: the symbol in the low 3 bits, its code length above.
constexpr int kAlignedSymbolBits = 3;

// Room for a frame's input in the reader's copy of it, and the zeros after it.
constexpr uint32_t kWordCopySize = kFrameSize + kInputSlack;
constexpr uint32_t kWordCopyPadding = 24;

// 16-bit little-endian words read most significant bit first, through a 64-bit buffer refilled
// four words at a time where the input allows. Bytes past the block's end read as zero.
//
// At the start of each frame its input is copied with the bytes of every word swapped (and
// zeros after it), so that a refill is one big-endian load. That copy serves words that begin
// at even offsets, as they do unless an uncompressed block of odd size ended on a later frame
// than it began; then the words are read byte by byte from the input itself.
//
// How far damaged input may be read is judged as by a reader that keeps 17 to 32 bits fetched
// ahead and stops at `limit` (end + 4): from the bits consumed since `base`, wherever the
// buffer has really got to, so that the outcome does not depend on how far it reads ahead.
struct BitReader {
    uint64_t buf;    // unread bits, left-aligned; below them zeros or bits fetched again later
    int count;       // valid bits in buf, at most 63
    const uint8_t* in;
    uint8_t* words;  // the byte-swapped copy of in, kWordCopySize + kWordCopyPadding bytes
    uint32_t pos;    // next byte to fetch, from in; may pass end by the zeros fetched
    uint32_t base;   // where the current run of words began
    uint32_t end;
    uint32_t limit;
    uint32_t wordsEnd;  // 8-byte loads from words are right while they end here; 0: unused
    uint32_t copyEnd;   // wordsEnd for words that begin at even offsets
    bool exhausted;  // a word at or past limit was wanted (kept until the reset)

    // Starts reading words at byte `at`.
    void Start(uint32_t at)
    {
        exhausted = Exhausted();
        base = pos = at;
        buf = 0;
        count = 0;
        wordsEnd = at & 1 ? 0 : copyEnd;
    }
    // Starts on a new block of input, reading words from its first byte.
    void StartInput(const uint8_t* src, uint32_t size)
    {
        exhausted = Exhausted();
        in = src;
        end = size;
        limit = size + 4;
        base = pos = 0;
        buf = 0;
        count = 0;
        const uint32_t n = std::min(size, kWordCopySize);
        const uint32_t whole = n & ~7u;
        auto swap = [](uint64_t x) { return ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8); };
        for (uint32_t i = 0; i < whole; i += 8)
            decoders::StoreLE64(words + i, swap(decoders::LoadLE64(in + i)));
        uint8_t tail[8] = {};
        if (n > whole) std::memcpy(tail, in + whole, n - whole);  // `in` may be null when empty
        decoders::StoreLE64(words + whole, swap(decoders::LoadLE64(tail)));
        std::memset(words + whole + 8, 0, kWordCopyPadding - 8);
        wordsEnd = copyEnd = size <= kWordCopySize ? whole + kWordCopyPadding : n;
    }
    // The byte after the last word the judging reader would have fetched.
    uint32_t WordEnd() const { return base + 2 * ((8 * (pos - base) - count + 32) / 16); }
    bool Overrun() const { return WordEnd() >= limit; }
    bool Exhausted() const { return exhausted || WordEnd() >= limit + 2; }

    // Tops the buffer up to at least 48 bits with four words from the copy; pos + 8 must not
    // pass wordsEnd.
    [[gnu::always_inline]] void RefillFast()
    {
        buf |= decoders::LoadBE64(words + pos) >> count;
        const int filled = count | 48;  // what the whole words that fit bring it to
        pos += static_cast<uint32_t>(filled - count) >> 3;
        count = filled;
    }
    // Tops the buffer up to at least 48 bits.
    [[gnu::always_inline]] void Refill()
    {
        if (pos + 8 <= wordsEnd) [[likely]] {
            RefillFast();
            return;
        }
        for (; count <= 47; count += 16, pos += 2) {
            const uint32_t w = (pos < end ? in[pos] : 0) | (pos + 1 < end ? in[pos + 1] << 8 : 0);
            buf |= uint64_t(w) << (48 - count);
        }
    }
    uint32_t Peek(int n) const { return uint32_t(buf >> (64 - n)); }  // 1 <= n <= 32
    void Skip(int n)
    {
        buf <<= n;
        count -= n;
    }
    uint32_t Take(int n)  // n bits (1 to 32), which must be in the buffer
    {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    uint32_t Read(int n)  // 1 <= n <= 17
    {
        if (count < n) Refill();
        return Take(n);
    }
};

struct LZXState;
// The loops that decode verbatim and aligned runs, in one of the builds below.
struct RunLoops {
    bool (*verbatim)(LZXState& s, uint32_t end);
    bool (*aligned)(LZXState& s, uint32_t end);
};

struct LZXState {
    uint8_t* window;
    uint32_t windowSize;
    uint32_t windowMask;
    uint32_t R0, R1, R2;
    int16_t mainTable[TableSize(kMainBits, kMaxMainSymbols)];
    int16_t lengthTable[TableSize(kLengthBits, kLengthSymbols)];
    uint8_t mainLengths[kMaxMainSymbols];
    uint8_t lengthLengths[kLengthSymbols];
    uint8_t alignedTable[1 << kAlignedBits];
    uint8_t alignedLengths[kAlignedSymbols];
    uint8_t* output;
    uint8_t prevMainLengths[kMaxMainSymbols];
    uint8_t prevLengthLengths[kLengthSymbols];
    BitReader bits;
    uint8_t positionSlots;
    int32_t e8HeaderPending;
    int32_t windowPosition;
    int32_t windowFilled;  // the window has wrapped since the reset: every offset is in reach
    uint32_t e8FileSize;
    uint32_t e8Position;
    int32_t framesDecoded;
    int32_t blockSize;
    int32_t blockRemaining;
    int32_t blockType;
    int32_t phase;  // 1: a block header comes next; 2: inside a block
    const char* failure;  // why the last failed frame failed
    RunLoops loops;
    PFNALLOC alloc;
    PFNFREE free;
    PFNOPEN open;
    PFNREAD read;
    PFNWRITE write;
    PFNCLOSE close;
    PFNSEEK seek;

    int MainSymbols() const { return kNumChars + 8 * positionSlots; }
};

struct LZXHandle {
    uint32_t tag;
    PFNALLOC alloc;
    PFNFREE free;
    PFNOPEN open;
    PFNREAD read;
    PFNWRITE write;
    PFNCLOSE close;
    PFNSEEK seek;
    uint32_t blockMax;
    LZXState* state;
};

LZXHandle* Checked(MDI_HANDLE handle)
{
    auto* h = static_cast<LZXHandle*>(handle);
    return h && h->tag == kTag ? h : nullptr;
}

// Checks that the lengths form a complete code and gives the first canonical code of each
// length in `next`. All lengths zero is accepted too (`empty`).
bool FirstCodes(const uint8_t* lengths, int n, uint32_t (&next)[kMaxCodeLength + 1], bool& empty)
{
    uint32_t count[kMaxCodeLength + 1] = {};
    for (int i = 0; i < n; ++i)
        count[lengths[i]]++;
    empty = count[0] == static_cast<uint32_t>(n);
    uint32_t space = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len)
        space += count[len] << (kMaxCodeLength - len);
    next[1] = 0;
    for (int len = 2; len <= kMaxCodeLength; ++len)
        next[len] = (next[len - 1] + count[len - 1]) << 1;
    return empty || space == 1u << kMaxCodeLength;
}

// Builds the two-level lookup table of a canonical code (entries as described above): codes
// up to `bits` long fill root entries, longer ones fill their second-level table. Accepts a
// complete code, or all lengths zero (then every entry is symbol 0, read with 0 bits).
template <int kBits>
bool BuildTable(const uint8_t* lengths, int n, int16_t* table)
{
    constexpr int kSubBits = kMaxCodeLength - kBits;
    uint32_t next[kMaxCodeLength + 1];
    bool empty;
    if (!FirstCodes(lengths, n, next, empty))
        return false;
    if (empty) {
        std::fill(table, table + (1 << kBits), int16_t(0));
        return true;
    }
    // Canonical codes put every longer code after all the short ones: root entries from the
    // first longer code's prefix on each lead to a second-level table, in order.
    const uint32_t firstLong = next[kBits + 1] >> 1;
    for (uint32_t prefix = firstLong; prefix < (1u << kBits); ++prefix)
        table[prefix] = static_cast<int16_t>(-((1 << kBits) + ((prefix - firstLong) << kSubBits)));
    for (int sym = 0; sym < n; ++sym) {
        const int len = lengths[sym];
        if (len == 0)
            continue;
        const uint32_t code = next[len]++;
        const auto entry = static_cast<int16_t>(sym | (len << kSymbolBits));
        if (len <= kBits) {
            int16_t* first = table + (code << (kBits - len));
            std::fill(first, first + (1 << (kBits - len)), entry);
        } else {
            const uint32_t low = code & ((1u << (len - kBits)) - 1);
            int16_t* first = table - table[code >> (len - kBits)] + (low << (kMaxCodeLength - len));
            std::fill(first, first + (1 << (kMaxCodeLength - len)), entry);
        }
    }
    return true;
}

// The aligned offset table: codes are never longer than its 7 index bits.
bool BuildAlignedTable(const uint8_t* lengths, uint8_t* table)
{
    uint32_t next[kMaxCodeLength + 1];
    bool empty;
    if (!FirstCodes(lengths, kAlignedSymbols, next, empty))
        return false;
    std::fill(table, table + (1 << kAlignedBits), uint8_t(0));
    for (int sym = 0; sym < kAlignedSymbols && !empty; ++sym) {
        const int len = lengths[sym];
        if (len == 0)
            continue;
        uint8_t* first = table + (next[len]++ << (kAlignedBits - len));
        std::fill(first, first + (1 << (kAlignedBits - len)), uint8_t(sym | (len << kAlignedSymbolBits)));
    }
    return true;
}

// Decodes one symbol; the buffer must hold 16 bits.
template <int kBits>
[[gnu::always_inline]] inline int DecodeSymbol(BitReader& br, const int16_t* table)
{
    int entry = table[br.Peek(kBits)];
    if (entry < 0) [[unlikely]]
        entry = table[-entry + (br.Peek(kMaxCodeLength) & ((1 << (kMaxCodeLength - kBits)) - 1))];
    br.Skip(entry >> kSymbolBits);
    return entry & kSymbolMask;
}

// Reads `count` code lengths coded as changes against `previous` through a fresh pretree.
bool ReadLengths(BitReader& br, uint8_t* lengths, const uint8_t* previous, int count)
{
    uint8_t preLengths[kPretreeSymbols];
    for (uint8_t& len : preLengths)
        len = static_cast<uint8_t>(br.Read(4));
    if (br.Exhausted())
        return false;
    int16_t preTable[TableSize(kPretreeBits, kPretreeSymbols)];
    if (!BuildTable<kPretreeBits>(preLengths, kPretreeSymbols, preTable))
        return false;

    auto decode = [&] {
        br.Refill();
        return DecodeSymbol<kPretreeBits>(br, preTable);
    };
    int i = 0;
    while (i < count) {
        int s = decode();
        if (s <= 16) {
            lengths[i] = static_cast<uint8_t>((previous[i] + 17 - s) % 17);
            ++i;
        } else {
            int run;
            uint8_t value = 0;
            if (s == 17) {
                run = 4 + static_cast<int>(br.Read(4));
            } else if (s == 18) {
                run = 20 + static_cast<int>(br.Read(5));
            } else {
                run = 4 + static_cast<int>(br.Read(1));
                int t = decode();
                if (t <= 16)
                    value = static_cast<uint8_t>((previous[i] + 17 - t) % 17);
            }
            run = std::min(run, count - i);
            std::memset(lengths + i, value, run);
            i += run;
        }
        if (br.Exhausted())
            return false;
    }
    return true;
}

bool ReadMainAndLengthTrees(LZXState& s)
{
    const int mainSymbols = s.MainSymbols();
    std::memcpy(s.prevMainLengths, s.mainLengths, mainSymbols);
    std::memcpy(s.prevLengthLengths, s.lengthLengths, kLengthSymbols);
    return ReadLengths(s.bits, s.mainLengths, s.prevMainLengths, kNumChars) &&
           ReadLengths(s.bits, s.mainLengths + kNumChars, s.prevMainLengths + kNumChars,
                       mainSymbols - kNumChars) &&
           BuildTable<kMainBits>(s.mainLengths, mainSymbols, s.mainTable) &&
           ReadLengths(s.bits, s.lengthLengths, s.prevLengthLengths, kLengthSymbols) &&
           BuildTable<kLengthBits>(s.lengthLengths, kLengthSymbols, s.lengthTable);
}

// The bits after the header up to the next word boundary (a whole word when the header
// ends on one) are padding; the offsets follow bytewise, and must lie inside the block.
bool StartUncompressed(LZXState& s)
{
    BitReader& br = s.bits;
    const uint32_t p = br.WordEnd() - 2;
    if (p >= br.end || br.end - p < 12)
        return false;
    s.R0 = decoders::LoadLE32(br.in + p);
    s.R1 = decoders::LoadLE32(br.in + p + 4);
    s.R2 = decoders::LoadLE32(br.in + p + 8);
    br.Start(p + 12);  // from here on the block's bytes are taken as they are
    return true;
}

bool ReadBlockHeader(LZXState& s)
{
    BitReader& br = s.bits;
    if (s.e8HeaderPending) {
        s.e8HeaderPending = 0;
        if (br.Read(1)) {
            uint32_t high = br.Read(16);
            s.e8FileSize = (high << 16) | br.Read(16);
        } else {
            s.e8FileSize = 0;
        }
    }
    if (s.blockType == kUncompressed) {
        s.blockType = 0;
        br.Start((s.blockSize & 1) && br.pos < br.limit ? br.pos + 1 : br.pos);
    }
    s.blockType = static_cast<int32_t>(br.Read(3));
    uint32_t size = br.Read(8) << 16;
    size |= br.Read(8) << 8;
    size |= br.Read(8);
    s.blockSize = s.blockRemaining = static_cast<int32_t>(size);

    bool ok;
    s.failure = "invalid code lengths";
    switch (s.blockType) {
    case kAligned:
        for (uint8_t& len : s.alignedLengths)
            len = static_cast<uint8_t>(br.Read(3));
        ok = BuildAlignedTable(s.alignedLengths, s.alignedTable) &&
             ReadMainAndLengthTrees(s);
        break;
    case kVerbatim:
        ok = ReadMainAndLengthTrees(s);
        break;
    case kUncompressed:
        ok = StartUncompressed(s);
        s.failure = "uncompressed block header runs past the data";
        break;
    default:
        ok = false;
        s.failure = "invalid block type";
    }
    if (!ok && br.Exhausted())
        s.failure = "data runs past the end of the block";
    s.phase = 2;
    return ok;
}

// For each position slot from 4 on: the offset of its first position, less 2, above 5 bits
// holding the number of its extra bits.
constexpr std::array<uint32_t, kMaxSlots> kSlotOffsets = [] {
    std::array<uint32_t, kMaxSlots> o{};
    for (int i = 4; i < kMaxSlots; ++i)
        o[i] = (kPositionBase[i] - 2) << 5 | kExtraBits[i];
    return o;
}();

// Decodes the length and offset of a match from its main symbol (above the literals) and
// updates the repeated offsets. The buffer must hold the longest length code and offset.
template <bool kAlignedBlock>
[[gnu::always_inline]] inline void DecodeMatch(BitReader& br, int sym, const int16_t* lengthTable,
                                               const uint8_t* alignedTable, uint32_t& length,
                                               uint32_t& offset, uint32_t& R0, uint32_t& R1, uint32_t& R2)
{
    sym -= kNumChars;
    const uint32_t slot = static_cast<uint32_t>(sym) >> 3;
    // A length header of 7 is followed by a length code. Whether it is follows no pattern a
    // predictor could learn, so the code's entry is looked up either way and used or not.
    const int more = -static_cast<int>((sym & 7) == 7);  // all ones or zero
    int entry = lengthTable[br.Peek(kLengthBits)] & more;
    if (entry < 0) [[unlikely]]
        entry = lengthTable[-entry + (br.Peek(kMaxCodeLength) & ((1 << (kMaxCodeLength - kLengthBits)) - 1))];
    br.Skip(entry >> kSymbolBits);
    length = (sym & 7) + kMinMatch + (entry & kSymbolMask);

    if (slot >= 4) [[likely]] {
        const uint32_t info = kSlotOffsets[slot];
        const int extra = static_cast<int>(info & 31);
        uint32_t value;
        if (kAlignedBlock && extra >= 3) {
            // The extra bits above the aligned symbol: 0 to 14 of them.
            const int high = extra - 3;
            value = static_cast<uint32_t>((br.buf >> 1) >> (63 - high)) << 3;
            br.Skip(high);
            const int a = alignedTable[br.Peek(kAlignedBits)];
            br.Skip(a >> kAlignedSymbolBits);
            value += a & (kAlignedSymbols - 1);
        } else {
            value = br.Take(extra);
        }
        offset = (info >> 5) + value;
        R2 = R1;
        R1 = R0;
        R0 = offset;
    } else if (slot == 0) {
        offset = R0;
    } else if (slot == 3) {
        offset = 1;
        R2 = R1;
        R1 = R0;
        R0 = offset;
    } else {
        uint32_t& repeated = slot == 1 ? R1 : R2;
        offset = repeated;
        repeated = R0;
        R0 = offset;
    }
}

// Where the fast loop may run: while 16 bytes of the reader's copy of the input remain, the
// input limit cannot be reached within three symbols and refills need no bounds checks; while
// three literals and the longest match fit before the run's end, no match can cross it.
constexpr uint32_t kFastInput = 16;
constexpr uint32_t kFastOutput = 3 + kMaxMatch;

// What a run decodes with, in locals that stay in registers.
struct Run {
    BitReader br;
    uint32_t R0, R1, R2;
    uint32_t wp;           // window position
    uint8_t* window;
    uint32_t mask;
    uint32_t reachFloor;   // offsets up to the larger of this and wp are in reach
    const int16_t* mainTable;
    const int16_t* lengthTable;
    const uint8_t* alignedTable;
};

// Decodes symbols while the fast loop may run (`posEnd`, `wpEnd`: where it must stop): up to
// three literals per refill (each code is at most 16 bits of the 48 the refill guarantees);
// before a match header the buffer is topped up again, which covers a length code and the
// longest offset. Returns false, with the reason set, for a match that reaches before the
// folder's data.
template <bool kAlignedBlock>
[[gnu::always_inline]] inline bool DecodeFast(LZXState& s, Run& r, uint32_t posEnd, uint32_t wpEnd)
{
    BitReader br = r.br;
    uint32_t R0 = r.R0, R1 = r.R1, R2 = r.R2;
    uint32_t wp = r.wp;
    uint8_t* const window = r.window;
    bool ok = true;
    do {
        br.RefillFast();
        int sym = DecodeSymbol<kMainBits>(br, r.mainTable);
        if (sym < kNumChars) {
            window[wp++] = static_cast<uint8_t>(sym);
            sym = DecodeSymbol<kMainBits>(br, r.mainTable);
            if (sym < kNumChars) {
                window[wp++] = static_cast<uint8_t>(sym);
                sym = DecodeSymbol<kMainBits>(br, r.mainTable);
                if (sym < kNumChars) {
                    window[wp++] = static_cast<uint8_t>(sym);
                    continue;
                }
            }
        }
        br.RefillFast();
        uint32_t length, offset;
        DecodeMatch<kAlignedBlock>(br, sym, r.lengthTable, r.alignedTable, length, offset, R0, R1, R2);
        if (offset - 1 >= std::max(wp, r.reachFloor)) [[unlikely]] {
            s.failure = "match offset reaches before the folder's data";
            ok = false;
            break;
        }
        // The window has kCopySlack bytes past the mirrored ones for the copy's pieces.
        decoders::CopyMatch16(window + wp, window + ((wp - offset) & r.mask), length);
        wp += length;
    } while (br.pos < posEnd && wp < wpEnd);
    r.br = br;
    r.R0 = R0;
    r.R1 = R1;
    r.R2 = R2;
    r.wp = wp;
    return ok;
}

// Decodes symbols from the window position until it reaches `stop`; no match may end past
// `end` (the run's end): the fast loop while it may run, one checked symbol at a time near
// either end. The mirroring variant also writes every byte below position 257 into the copy
// after the window's end, so that later match sources never wrap.
template <bool kAlignedBlock, bool kMirror>
[[gnu::always_inline]] inline bool DecodeRun(LZXState& s, uint32_t stop, uint32_t end)
{
    Run r{s.bits, s.R0, s.R1, s.R2, static_cast<uint32_t>(s.windowPosition), s.window,
          s.windowMask, s.windowFilled ? s.windowSize : 0, s.mainTable, s.lengthTable,
          s.alignedTable};
    BitReader& br = r.br;
    uint8_t* const window = r.window;
    const uint32_t size = s.windowSize;
    // The fast loop is taken while the input and window positions are below these.
    const uint32_t fastInput = kMirror ? 0 : std::min(br.end, br.wordsEnd);
    const bool fast = fastInput >= kFastInput && end >= kFastOutput;
    const uint32_t fastPosEnd = fast ? fastInput - kFastInput + 1 : 0;
    const uint32_t fastWpEnd = fast ? end - kFastOutput + 1 : 0;
    bool ok = true;

    while (r.wp < stop) {
        if (br.pos < fastPosEnd && r.wp < fastWpEnd) {
            if (!DecodeFast<kAlignedBlock>(s, r, fastPosEnd, fastWpEnd)) {
                ok = false;
                break;
            }
            continue;
        }
        if (br.pos + kFastInput > br.end && br.Overrun()) {
            s.failure = "data runs past the end of the block";
            ok = false;
            break;
        }
        br.Refill();
        const int sym = DecodeSymbol<kMainBits>(br, r.mainTable);
        const uint32_t wp = r.wp;
        if (sym < kNumChars) {
            window[wp] = static_cast<uint8_t>(sym);
            if constexpr (kMirror)
                window[size + wp] = static_cast<uint8_t>(sym);
            r.wp = wp + 1;
            continue;
        }
        br.Refill();
        uint32_t length, offset;
        DecodeMatch<kAlignedBlock>(br, sym, r.lengthTable, r.alignedTable, length, offset, r.R0, r.R1, r.R2);

        // A match may not cross the run's end, nor reach back before the folder's data (an
        // offset of 0, possible from an uncompressed block's header, counts as that too).
        if (length > end - wp || offset - 1 >= std::max(wp, r.reachFloor)) [[unlikely]] {
            s.failure = length > end - wp ? "match runs past the end of the block"
                                          : "match offset reaches before the folder's data";
            ok = false;
            break;
        }
        const uint8_t* src = window + ((wp - offset) & r.mask);
        uint8_t* dst = window + wp;
        if constexpr (kMirror) {
            for (uint32_t i = 0; i < length; ++i) {
                dst[i] = src[i];
                if (wp + i < kMirrored)
                    window[size + wp + i] = dst[i];
            }
        } else {
            decoders::CopyMatch16(dst, src, length);
        }
        r.wp = wp + length;
    }

    s.bits = br;
    s.R0 = r.R0;
    s.R1 = r.R1;
    s.R2 = r.R2;
    s.windowPosition = static_cast<int32_t>(r.wp);
    return ok;
}

template <bool kAlignedBlock>
[[gnu::always_inline]] inline bool DecodeCodedRun(LZXState& s, uint32_t end)
{
    const uint32_t mirrorStop = std::min(end, kMirrored);
    if (static_cast<uint32_t>(s.windowPosition) < mirrorStop &&
        !DecodeRun<kAlignedBlock, true>(s, mirrorStop, end))
        return false;
    return static_cast<uint32_t>(s.windowPosition) >= end ||
           DecodeRun<kAlignedBlock, false>(s, end, end);
}

bool VerbatimRunPlain(LZXState& s, uint32_t end) { return DecodeCodedRun<false>(s, end); }
bool AlignedRunPlain(LZXState& s, uint32_t end) { return DecodeCodedRun<true>(s, end); }
constexpr RunLoops kPlainLoops{VerbatimRunPlain, AlignedRunPlain};

#if defined(__x86_64__)
// The same for processors with BMI2, whose shifts take their count from any register.
[[gnu::target("bmi2")]] bool VerbatimRunBmi2(LZXState& s, uint32_t end) { return DecodeCodedRun<false>(s, end); }
[[gnu::target("bmi2")]] bool AlignedRunBmi2(LZXState& s, uint32_t end) { return DecodeCodedRun<true>(s, end); }
constexpr RunLoops kBmi2Loops{VerbatimRunBmi2, AlignedRunBmi2};
#else
constexpr RunLoops kBmi2Loops = kPlainLoops;
#endif

bool CopyUncompressed(LZXState& s, uint32_t count)
{
    BitReader& br = s.bits;
    if (br.pos > br.end || br.end - br.pos < count) {
        s.failure = "uncompressed block runs past the data";
        return false;
    }
    const uint32_t wp = static_cast<uint32_t>(s.windowPosition);
    std::memcpy(s.window + wp, br.in + br.pos, count);
    if (wp < kMirrored)
        std::memcpy(s.window + s.windowSize + wp, br.in + br.pos, std::min(count, kMirrored - wp));
    br.pos += count;
    s.windowPosition = static_cast<int32_t>(wp + count);
    return true;
}

// Decodes `count` bytes of the current block at the window position.
bool DecodeBlockPart(LZXState& s, uint32_t count)
{
    const uint32_t end = static_cast<uint32_t>(s.windowPosition) + count;
    bool ok;
    switch (s.blockType) {
    case kVerbatim:
        ok = s.loops.verbatim(s, end);
        break;
    case kAligned:
        ok = s.loops.aligned(s, end);
        break;
    default:
        ok = CopyUncompressed(s, count);
    }
    if (ok && end == s.windowSize) {
        s.windowPosition = 0;
        s.windowFilled = 1;
    }
    return ok;
}

bool DecodeFrame(LZXState& s, const uint8_t* src, uint32_t srcSize, uint32_t frameSize)
{
    // Frames never wrap: the window is a multiple of the full frame size.
    if (frameSize > s.windowSize - static_cast<uint32_t>(s.windowPosition)) {
        s.failure = "block runs past the end of the window";
        return false;
    }
    s.bits.StartInput(src, srcSize);

    uint32_t left = frameSize;
    while (left > 0) {
        if (s.phase == 1 && !ReadBlockHeader(s))
            return false;
        const uint32_t count = std::min(static_cast<uint32_t>(s.blockRemaining), left);
        if (count > 0 && !DecodeBlockPart(s, count))
            return false;
        left -= count;
        s.blockRemaining -= static_cast<int32_t>(count);
        if (s.blockRemaining == 0)
            s.phase = 1;
    }
    return true;
}

// Undoes the encoder's conversion of CALL targets to absolute addresses. The last six bytes
// are set to 0xE8 during the scan, so that it needs no bound test and an operand reaching into
// them reads them so; memchr finds the 0xE8 bytes a word at a time.
void TranslateE8(uint8_t* data, uint32_t n, uint32_t position, uint32_t fileSize)
{
    if (n < 6)
        return;
    uint8_t saved[6];
    std::memcpy(saved, data + n - 6, 6);
    std::memset(data + n - 6, 0xE8, 6);
    const uint8_t* const last = data + n - 6;
    for (uint8_t* p = data;; p += 5) {
        p = static_cast<uint8_t*>(std::memchr(p, 0xE8, static_cast<size_t>(data + n - p)));
        if (p >= last)
            break;
        const uint32_t cur = position + static_cast<uint32_t>(p - data);
        uint32_t v = decoders::LoadLE32(p + 1);
        if (v < fileSize)
            v -= cur;
        else if (0u - v <= cur)
            v += fileSize;
        decoders::StoreLE32(p + 1, v);
    }
    std::memcpy(data + n - 6, saved, 6);
}

void Reset(LZXState& s)
{
    const int mainSymbols = s.MainSymbols();
    std::memset(s.mainLengths, 0, mainSymbols);
    std::memset(s.prevMainLengths, 0, mainSymbols);
    std::memset(s.lengthLengths, 0, kLengthSymbols);
    std::memset(s.prevLengthLengths, 0, kLengthSymbols);
    s.R0 = s.R1 = s.R2 = 1;
    s.windowPosition = 0;
    s.windowFilled = 0;
    s.phase = 1;
    s.blockSize = 0;
    s.blockRemaining = 0;
    s.blockType = 0;
    s.e8HeaderPending = 1;
    s.e8FileSize = 0;
    s.e8Position = 0;
    uint8_t* const words = s.bits.words;
    s.bits = BitReader{};
    s.bits.words = words;
    s.bits.limit = 4;
    s.framesDecoded = 0;
    s.failure = nullptr;
}

} // namespace

int LZXCreateDecompression(uint32_t* pcbDataBlockMax, const uint32_t* pWindowSize,
                           PFNALLOC pfnalloc, PFNFREE pfnfree, uint32_t* pcbSrcBufferMin,
                           MDI_HANDLE* pHandle, PFNOPEN pfnopen, PFNREAD pfnread,
                           PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek)
{
    *pcbSrcBufferMin = *pcbDataBlockMax + kInputSlack;
    if (!pHandle)
        return MDI_ERROR_NO_ERROR;
    *pHandle = nullptr;
    if (!pWindowSize)
        return MDI_ERROR_CONFIGURATION;
    const uint32_t windowSize = *pWindowSize;
    if (windowSize == 0 || (windowSize & (windowSize - 1)) != 0)
        return MDI_ERROR_NOT_ENOUGH_MEMORY;
    if (windowSize < (1u << kMinWindowBits) || windowSize > (1u << kMaxWindowBits))
        return MDI_ERROR_CONFIGURATION;

    auto* h = static_cast<LZXHandle*>(pfnalloc(sizeof(LZXHandle)));
    if (!h)
        return MDI_ERROR_NOT_ENOUGH_MEMORY;
    auto* s = static_cast<LZXState*>(pfnalloc(sizeof(LZXState)));
    if (!s) {
        pfnfree(h);
        return MDI_ERROR_NOT_ENOUGH_MEMORY;
    }
    *h = LZXHandle{kTag, pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek,
                   *pcbDataBlockMax, s};
    s->alloc = pfnalloc;
    s->free = pfnfree;
    s->open = pfnopen;
    s->read = pfnread;
    s->write = pfnwrite;
    s->close = pfnclose;
    s->seek = pfnseek;
    s->windowSize = windowSize;
    s->windowMask = windowSize - 1;
    s->positionSlots = static_cast<uint8_t>(SlotCount(windowSize));
    s->loops = decoders::cpu::HasBmi2() ? kBmi2Loops : kPlainLoops;
    s->window = static_cast<uint8_t*>(pfnalloc(windowSize + kWindowExtra));
    // The reader's copy of the input is a block of its own, smaller than the reader's buffers,
    // so that the largest block a decoder asks for is still its window.
    s->bits.words = s->window ? static_cast<uint8_t*>(pfnalloc(kWordCopySize + kWordCopyPadding)) : nullptr;
    if (!s->bits.words) {
        if (s->window)
            pfnfree(s->window);
        pfnfree(s);
        pfnfree(h);
        return MDI_ERROR_NOT_ENOUGH_MEMORY;
    }
    Reset(*s);
    *pHandle = h;
    return MDI_ERROR_NO_ERROR;
}

int LZXDecompress(MDI_HANDLE handle, void* pbSrc, uint32_t cbSrc, void* pbDst, uint32_t* pcbResult)
{
    LZXHandle* h = Checked(handle);
    if (!h)
        return MDI_ERROR_BAD_PARAMETERS;
    if (*pcbResult > h->blockMax)
        return MDI_ERROR_BUFFER_OVERFLOW;
    LZXState& s = *h->state;
    const uint32_t frameSize = *pcbResult;
    s.output = static_cast<uint8_t*>(pbDst);
    s.failure = nullptr;
    const bool ok = DecodeFrame(s, static_cast<const uint8_t*>(pbSrc), cbSrc, frameSize);
    const uint32_t frameIndex = static_cast<uint32_t>(s.framesDecoded++);
    if (!ok) {
        *pcbResult = 0;
        return MDI_ERROR_FAILED;
    }
    const uint32_t end = s.windowPosition == 0 ? s.windowSize
                                               : static_cast<uint32_t>(s.windowPosition);
    std::memcpy(s.output, s.window + end - frameSize, frameSize);
    if (s.e8FileSize != 0 && frameIndex < kE8Frames)
        TranslateE8(s.output, frameSize, s.e8Position, s.e8FileSize);
    s.e8Position += frameSize;
    return MDI_ERROR_NO_ERROR;
}

int LZXSelectLoops(MDI_HANDLE handle, bool bmi2)
{
    LZXHandle* h = Checked(handle);
    if (!h)
        return MDI_ERROR_BAD_PARAMETERS;
    if (bmi2 && !decoders::cpu::HasBmi2())
        return MDI_ERROR_CONFIGURATION;
    h->state->loops = bmi2 ? kBmi2Loops : kPlainLoops;
    return MDI_ERROR_NO_ERROR;
}

const char* LZXFailure(MDI_HANDLE handle)
{
    LZXHandle* h = Checked(handle);
    return h ? h->state->failure : nullptr;
}

int LZXResetDecompression(MDI_HANDLE handle)
{
    LZXHandle* h = Checked(handle);
    if (!h)
        return MDI_ERROR_BAD_PARAMETERS;
    Reset(*h->state);
    return MDI_ERROR_NO_ERROR;
}

int LZXDestroyDecompression(MDI_HANDLE handle)
{
    LZXHandle* h = Checked(handle);
    if (!h)
        return MDI_ERROR_BAD_PARAMETERS;
    LZXState* s = h->state;
    h->free(s->bits.words);
    h->free(s->window);
    h->tag = 0;
    h->free(s);
    h->free(h);
    return MDI_ERROR_NO_ERROR;
}
