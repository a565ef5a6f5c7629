// MSZIP decoder: each block is "CK" followed by deflate data (RFC 1951), decoded straight into
// the caller's 32 KB output buffer, which keeps the history that the next block refers to.
#include "cab/decoders/mszip.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "cab/decoders/cpu.h"
#include "cab/decoders/toolkit.h"

namespace {

constexpr uint32_t kTagAlive = 0x4349444D;  // "MDIC" as stored in memory
constexpr uint32_t kWindowSize = 32768;
constexpr uint32_t kInputSlack = 12;  // a block's input may exceed its output by this much

// The kinds of entry. A base's kind leaves bits 4 and 5 of `info` clear, so that `info` itself
// can serve as the shift past its code (see BaseValue).
enum : uint8_t { kSymbol = 0x00, kEndOfBlock = 0x20, kInvalid = 0x30, kBase = 0x40, kLink = 0x80 };

// One lookup-table entry, one 32-bit word so that a lookup is one load. `info` holds the kind
// in its high nibble and, in the low nibble, the code length of a length or distance base
// (whose extra bits follow up to `bits`), the index width of a sub-table, or for a root entry
// that holds two literals, the code length of the first (0 for one literal).
struct Entry {
    uint32_t word;  // value << 16 | info << 8 | bits

    constexpr Entry() : word(0) {}
    constexpr Entry(unsigned bits, unsigned info, unsigned value) : word(value << 16 | info << 8 | bits) {}
    constexpr explicit Entry(uint32_t w) : word(w) {}
    // Bits consumed: the whole code and the extra bits of a length or distance (0 for a link
    // and for an invalid code).
    constexpr unsigned bits() const { return word & 0xFF; }
    constexpr unsigned info() const { return (word >> 8) & 0xFF; }
    // Literal bytes (the second in the high byte; a single literal's byte twice) or
    // code-length symbol, length/distance base, sub-table offset.
    constexpr unsigned value() const { return word >> 16; }
    constexpr bool literal() const { return (word & 0xF000) == 0; }
    // The first literal of a literal entry on its own.
    constexpr Entry First() const { return info() ? Literal(info(), value() & 0xFF) : *this; }
    static constexpr Entry Literal(unsigned bits, unsigned byte) { return Entry(bits, kSymbol, byte * 0x101); }
    constexpr bool base() const { return (word & 0x4000) != 0; }
    // The entry of this symbol when its code is `length` bits long.
    constexpr Entry Coded(unsigned length) const { return Entry(word + length + (base() ? length << 8 : 0)); }
};

// Table room. A table is a root indexed by the next 11 (literal/length) or 8 (distance) bits,
// wide enough that nearly every code resolves in one lookup, plus one sub-table per root prefix
// that longer codes share, as wide as the longest of them. Under a prefix whose sub-table is w
// bits wide, a complete code has at least w + 1 codes, so the sub-tables of 286 codes of at
// most 15 bits hold at most 57 x 16 entries, those of 30 distance codes at most 3 x 128 + 32.
// The code-length code (7-bit root, codes of at most 7 bits) needs at most 128.
constexpr unsigned kLitLenBits = 11, kDistBits = 8, kCodeLengthBits = 7;
constexpr unsigned kLitLenRoom = (1u << kLitLenBits) + 57 * 16;
constexpr unsigned kDistRoom = (1u << kDistBits) + 3 * 128 + 32;
constexpr unsigned kMaxLitLen = 286, kMaxDist = 30;

// An invalid code. Its value lies beyond any distance, so that the fast loop's distance check
// alone turns it away.
constexpr Entry kInvalidEntry(0, kInvalid, 0xFFFF);

// Why a block failed, as the decoder reports it.
constexpr const char* kNoSignature = "no \"CK\" signature";
constexpr const char* kPastInput = "data runs past the end of the block";
constexpr const char* kBadBlockType = "invalid deflate block type";
constexpr const char* kBadStoredLength = "stored block length check failed";
constexpr const char* kTooManyCodes = "too many literal/length or distance codes";
constexpr const char* kRepeatTooFar = "code lengths repeated past their count";
constexpr const char* kBadCodeLengths = "invalid code lengths";
constexpr const char* kBadCode = "invalid code";
constexpr const char* kTooFarBack = "match distance reaches before the folder's data";

// What each symbol decodes to, before its code length is known (RFC 1951, 3.2.5); `bits` holds
// the extra bits of a length or distance base, so that Coded() gives the entry.
constexpr std::array<Entry, 288> kLitLenSymbols = [] {
    std::array<Entry, 288> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = Entry::Literal(0, i);
    t[256] = Entry(0, kEndOfBlock, 0);
    unsigned base = 3;
    for (unsigned i = 0; i < 28; ++i) {
        unsigned extra = i < 8 ? 0 : (i - 4) / 4;
        t[257 + i] = Entry(extra, kBase, base);
        base += 1u << extra;
    }
    t[285] = Entry(0, kBase, 258);
    t[286] = t[287] = kInvalidEntry;
    return t;
}();

constexpr std::array<Entry, 32> kDistSymbols = [] {
    std::array<Entry, 32> t{};
    unsigned base = 1;
    for (unsigned i = 0; i < 30; ++i) {
        unsigned extra = i < 4 ? 0 : i / 2 - 1;
        t[i] = Entry(extra, kBase, base);
        base += 1u << extra;
    }
    t[30] = t[31] = kInvalidEntry;
    return t;
}();

constexpr std::array<Entry, 19> kCodeLengthSymbols = [] {
    std::array<Entry, 19> t{};
    for (unsigned i = 0; i < 19; ++i) t[i] = Entry(0, kSymbol, i);
    return t;
}();

constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned b = 0; b < 8; ++b) t[i] |= uint8_t(((i >> b) & 1) << (7 - b));
    return t;
}();

// The `length` low bits of `code` in reverse order: deflate sends codes from their top bit.
unsigned Reverse(unsigned code, unsigned length)
{
    return (unsigned(kReversedBytes[code & 0xFF]) << 8 | kReversedBytes[(code >> 8) & 0xFF]) >> (16 - length);
}

// Counts the codes of each length (0: unused symbols). Four counters a length, since equal
// lengths come in runs and one counter would make each increment wait for the one before.
void CountLengths(const uint8_t* lengths, unsigned count, unsigned (&perLength)[16])
{
    unsigned partial[4][16] = {};
    unsigned i = 0;
    for (; i + 4 <= count; i += 4)
        for (unsigned k = 0; k < 4; ++k) ++partial[k][lengths[i + k]];
    for (; i < count; ++i) ++partial[0][lengths[i]];
    for (unsigned len = 0; len < 16; ++len) perLength[len] = partial[0][len] + partial[1][len] + partial[2][len] + partial[3][len];
}

// Builds the lookup table of the code given by `lengths` (0: symbol unused) into at most `room`
// entries. Codes are canonical (RFC 1951, 3.2.2). An over-subscribed code fails, and so does an
// incomplete one unless it is a single 1-bit code. The root is always `root` bits wide, so that
// lookups use a fixed mask; a code without symbols gives a root that rejects whatever it is
// asked. `perLength` receives the number of codes of each length.
bool BuildTable(const uint8_t* lengths, unsigned count, const Entry* symbols, unsigned root, Entry* table,
                unsigned room, unsigned (&perLength)[16])
{
    CountLengths(lengths, count, perLength);
    if ((1u << root) > room) return false;
    unsigned maxLength = 15;
    while (maxLength > 0 && perLength[maxLength] == 0) --maxLength;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left = 2 * left - int(perLength[len]);
        if (left < 0) return false;
    }
    if (left > 0 && maxLength > 1) return false;
    // Only then may root entries stay unclaimed by a code or a sub-table.
    if (left > 0) std::fill(table, table + (1u << root), kInvalidEntry);
    if (maxLength == 0) return true;

    // The symbols in canonical order (by code length, then by symbol), so that their codes count
    // up from the first code of each length.
    uint16_t sorted[288];
    unsigned offset[16];
    offset[1] = 0;
    for (unsigned len = 1; len < 15; ++len) offset[len + 1] = offset[len] + perLength[len];
    for (unsigned sym = 0; sym < count; ++sym)
        if (lengths[sym]) sorted[offset[lengths[sym]]++] = uint16_t(sym);

    // The root, one code length at a time: the entries of the shorter codes are replicated to
    // twice the width, then the codes of this length go to their own slots. Slots that no code
    // claims yet are prefixes of longer codes and are overwritten later.
    unsigned i = 0, code = 0;
    const unsigned rootLength = std::min(maxLength, root);
    for (unsigned len = 1; len <= rootLength; ++len, code <<= 1) {
        std::copy(table, table + (1u << (len - 1)), table + (1u << (len - 1)));
        for (unsigned n = perLength[len]; n > 0; --n, ++i, ++code)
            table[Reverse(code, len)] = symbols[sorted[i]].Coded(len);
    }
    for (unsigned width = rootLength; width < root; ++width)
        std::copy(table, table + (1u << width), table + (1u << width));

    // Longer codes go to sub-tables, one per root prefix, as wide as the longest code under it.
    // In canonical order the codes under one prefix come one after another, longest last: a
    // first pass finds each sub-table's width, the second fills it.
    uint8_t widths[kMaxLitLen / 2 + 1];
    const unsigned firstLong = i, firstCode = code;
    for (unsigned pass = 0; pass < 2; ++pass) {
        unsigned group = 0, prefix = ~0u, used = 1u << root;
        Entry* sub = nullptr;
        i = firstLong;
        code = firstCode;
        for (unsigned len = root + 1; len <= maxLength; ++len, code <<= 1) {
            for (unsigned n = perLength[len]; n > 0; --n, ++i, ++code) {
                const unsigned reversed = Reverse(code, len);
                if (pass == 0) {
                    if ((code >> (len - root)) != prefix) {
                        prefix = code >> (len - root);
                        ++group;
                    }
                    widths[group - 1] = uint8_t(len - root);
                    continue;
                }
                if ((code >> (len - root)) != prefix) {
                    prefix = code >> (len - root);
                    const unsigned width = widths[group++];
                    if (used + (1u << width) > room) return false;
                    table[reversed & ((1u << root) - 1)] = Entry(0, kLink | width, used);
                    sub = table + used;
                    used += 1u << width;
                }
                const Entry e = symbols[sorted[i]].Coded(len);
                const unsigned step = 1u << (len - root);
                for (unsigned j = reversed >> root; j < (1u << widths[group - 1]); j += step) sub[j] = e;
            }
        }
    }
    return true;
}

// Gives each root entry of a literal whose code leaves room for the whole code of a second
// literal both literals, so that one lookup decodes the two. `lengths` are the code lengths of
// the literal/length code and `perLength` the number of its codes of each length. It visits
// only the root slots of literals short enough to be followed by another: those of a code of
// length L are the slots whose low L bits are its reversed code, and the slot whose higher
// bits are j pairs it with the literal at root index j, if that one's code is at most 11 - L
// bits long. The root entries that can be second (the 2^(11 - shortest) lowest) are copied
// first, before any becomes a pair.
// Without branches: which slots pair up follows no pattern a predictor could learn. It runs
// for every dynamic block, so it works on the words: two single literals' entries, each with
// its byte twice, give the pair's by adding their fields (bits, the first's code length in
// info, the first byte from the first, the second from the second), none of which overflows.
void PairLiterals(Entry* root, const uint8_t* lengths, const unsigned (&perLength)[16])
{
    // The shortest literal code, found without a branch (an unused literal's 0 becomes 255).
    uint8_t least = 0xFF;
    for (unsigned sym = 0; sym < 256; ++sym) least = std::min<uint8_t>(least, uint8_t(lengths[sym] - 1));
    const unsigned shortest = least + 1u;
    if (2 * shortest > kLitLenBits) return;
    uint32_t seconds[1u << (kLitLenBits - 1)];  // left uninitialised: only the copied part is read
    std::memcpy(seconds, root, (1u << (kLitLenBits - shortest)) * sizeof(Entry));

    // Canonical codes count up within each length, in symbol order; literals come first.
    unsigned code[16];
    code[1] = 0;
    for (unsigned len = 1; len < 15; ++len) code[len + 1] = (code[len] + perLength[len]) << 1;
    for (unsigned sym = 0; sym < 256; ++sym) {
        const unsigned len = lengths[sym];
        if (len == 0) continue;
        const unsigned reversed = Reverse(code[len]++, len);
        if (len + shortest > kLitLenBits) continue;
        const uint32_t first = Entry::Literal(len, sym).word;
        const uint32_t room = kLitLenBits - len;
        for (unsigned j = 0; j < (1u << room); ++j) {
            const uint32_t second = seconds[j];
            const uint32_t two = (first & 0x00FF00FF) + (second & 0xFF0000FF) + (len << 8);
            root[reversed | j << len] = Entry(((second & 0xF000) | (second & 0xFF)) <= room ? two : first);
        }
    }
}

// The entry of a code whose root entry `e` is, looked up in the sub-table if it links to one.
template <unsigned kRoot>
[[gnu::always_inline]] inline Entry Resolve(const Entry* table, Entry e, uint64_t bits)
{
    if (e.info() >= kLink) e = table[e.value() + ((bits >> kRoot) & ((1u << (e.info() & 15)) - 1))];
    return e;
}

// Kept inline: the hot loop makes two lookups per match and one per literal.
template <unsigned kRoot>
[[gnu::always_inline]] inline Entry Lookup(const Entry* table, uint64_t bits)
{
    return Resolve<kRoot>(table, table[bits & ((1u << kRoot) - 1)], bits);
}

// The fixed codes of RFC 1951, built once per process. Distance codes 30 and 31 exist in the
// fixed code but mean nothing, so they decode to invalid entries.
struct FixedTables {
    Entry litLen[1u << kLitLenBits];
    Entry dist[1u << kDistBits];
};
FixedTables g_fixed;

bool BuildFixedTables()
{
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    unsigned perLength[16];
    BuildTable(lengths, 288, kLitLenSymbols.data(), kLitLenBits, g_fixed.litLen, 1u << kLitLenBits, perLength);
    std::fill(lengths, lengths + 32, 5);
    BuildTable(lengths, 32, kDistSymbols.data(), kDistBits, g_fixed.dist, 1u << kDistBits, perLength);
    return true;
}

// The value of a length or distance entry: its base plus the extra bits after its code, read
// from the bits as they stood before the entry was consumed. The shift takes its count from
// `info`, whose low six bits are the code length; an invalid entry's value stays as it is.
// With BMI2 the mask is one bzhi, which takes its count from the entry's low byte as it
// stands; the compiler, left to itself, builds the mask in three steps on the way to the copy.
template <bool kBmi2>
[[gnu::always_inline]] inline uint32_t BaseValue(Entry e, uint64_t bits)
{
    uint64_t extra;
#if defined(__x86_64__)
    if constexpr (kBmi2)
        asm("bzhi %2, %1, %0" : "=r"(extra) : "r"(bits), "r"(uint64_t(e.word)));
    else
#endif
        extra = bits & ((uint64_t(1) << e.bits()) - 1);
    return e.value() + uint32_t(extra >> ((e.word >> 8) & 63));
}

// Tops the bit buffer up to at least 56 bits from the 8 bytes at `next`, which must exist.
// Bytes that do not fit whole are loaded again next time, into the same places.
[[gnu::always_inline]] inline void RefillFast(const uint8_t*& next, uint64_t& bits, uint32_t& count)
{
    bits |= decoders::LoadLE64(next) << count;
    next += (63 - count) >> 3;
    count |= 56;
}

// Tops the bit buffer up to at least 56 bits, eight bytes at a time where the input allows.
// Past the end of the input it supplies zero bytes, since a lookup may look beyond the last
// code; it returns false once bits beyond the end have actually been consumed.
[[gnu::always_inline]] inline bool Refill(const uint8_t* in, uint32_t size, uint32_t& pos, uint64_t& bits,
                                          uint32_t& count)
{
    if (pos + 8 <= size) {
        const uint8_t* next = in + pos;
        RefillFast(next, bits, count);
        pos = uint32_t(next - in);
        return true;
    }
    if (uint64_t(pos) * 8 > uint64_t(size) * 8 + count) return false;
    for (; count <= 56; count += 8, ++pos)
        if (pos < size) bits |= uint64_t(in[pos]) << count;
    return true;
}

}  // namespace

// The handle and working state of one MSZIP decoder.
struct InflateState {
    uint32_t fLastBlock;     // BFINAL of the deflate block being decoded
    uint32_t error;          // 1: bits beyond the input consumed; 2: code lengths repeated too far
    const uint8_t* pbInput;  // the block's bytes after "CK"
    uint32_t cbInput;
    uint32_t iInput;       // next byte to fetch; may pass cbInput by the zero bytes supplied
    uint8_t* pbOut;        // output cursor
    uint8_t* pbWindow;     // the output buffer of the call, also the history window
    uint32_t cbAllowance;  // bytes this call may still produce
    uint32_t cbOutMax;
    uint64_t bitBuffer;  // fetched bits, least significant first
    uint32_t cBits;
    uint32_t cbHistory;  // bytes before this call's output that a match may reach
    const char* failure;  // why the last failed call failed
    using Codes = bool (*)(InflateState&, const Entry*, const Entry*);
    Codes decodeCodes;  // the build of the codes loop that this decoder runs
    Entry table[kLitLenRoom + kDistRoom];

    bool Read(unsigned n, uint32_t& value)
    {
        if (cBits < n && !Refill(pbInput, cbInput, iInput, bitBuffer, cBits)) return Fail(1);
        value = uint32_t(bitBuffer & ((1u << n) - 1));
        bitBuffer >>= n;
        cBits -= n;
        return true;
    }
    bool Fail(uint32_t reason)
    {
        error = reason;
        return Refuse(reason == 1 ? kPastInput : kRepeatTooFar);
    }
    bool Refuse(const char* why)
    {
        failure = why;
        return false;
    }
    bool Overrun() const { return uint64_t(iInput) * 8 > uint64_t(cbInput) * 8 + cBits; }
};

struct MDIHandle {
    uint32_t tag;
    PFNFREE pfnfree;
    uint32_t cbDataBlockMax;
    InflateState* pState;
};

namespace {

// Output room that lets the fast loop skip its checks: two literal entries of two literals each,
// the longest match and the 16 bytes a match copy may write past its end.
constexpr uint32_t kFastRoom = 4 + 258 + 16;

// Copies a match whose distance was checked against the history; the part of the source that
// lies before this call's output is in the previous block, at the window's end. A distance of
// the whole window finds its source in place: those bytes stay as they are.
void CopyMatchInWindow(uint8_t* out, uint8_t* window, const uint8_t* limit, uint32_t distance, uint32_t length)
{
    const uint32_t produced = uint32_t(out - window);
    const uint8_t* src = out - distance;
    uint32_t n = length;
    if (distance > produced) {
        src += kWindowSize;
        n = std::min(length, distance - produced);
    }
    if (src != out) decoders::CopyMatchWithin(out, src, n, limit);
    if (n < length) decoders::CopyMatchWithin(out + n, window, length - n, limit);
}

// The working copy of the state that the decoding loops keep in registers.
struct Cursor {
    const uint8_t* next;  // next input byte to fetch
    uint64_t bits;
    uint32_t count;
    uint8_t* out;
    const uint8_t* fastIn;  // the fast loop runs while next <= fastIn and out <= fastOut
    const uint8_t* fastOut;
    uint8_t* window;
    const uint8_t* limit;  // the window's end
    uint32_t history;
    const char* failure;  // why decoding failed

    // Checks a decoded distance entry and its value against the history.
    bool DistanceValid(Entry e, uint32_t distance)
    {
        if (!e.base()) failure = kBadCode;
        else if (distance > uint32_t(out - window) + history) failure = kTooFarBack;
        else return true;
        return false;
    }
    // The end of the codes: fine for the end-of-block code, else an invalid code.
    bool End(Entry e)
    {
        if (e.info() != kEndOfBlock) {
            failure = kBadCode;
            return false;
        }
        Consume(e);
        return true;
    }

    void Consume(Entry e)
    {
        bits >>= e.bits();
        count -= e.bits();
    }
    bool Fast() const { return next <= fastIn && out <= fastOut; }
    void CopyMatch(uint32_t distance, uint32_t length)
    {
        CopyMatchInWindow(out, window, limit, distance, length);
        out += length;
    }
};

// Tops the fast loop's bit buffer up to at least 56 bits from the 8 bytes at `next`; only the
// low byte of `count` counts (see DecodeFast).
[[gnu::always_inline]] inline void TopUp(const uint8_t*& next, uint64_t& bits, uint32_t& count)
{
    bits |= decoders::LoadLE64(next) << (count & 63);
    next += (~count & 63) >> 3;
    count |= 56;
}

enum class FastExit { kCareful, kEndOfBlock, kFailed };

// Writes the one or two literals of a literal entry without a branch and without touching the
// byte after them, which may still be history that a match reads: a single literal's value
// holds its byte twice, so the second store writes it again in place.
[[gnu::always_inline]] inline void Emit(uint8_t*& out, Entry e)
{
    const unsigned two = e.info() != 0;
    out[0] = uint8_t(e.value());
    out[two] = uint8_t(e.value() >> 8);
    out += 1 + two;
}

// The fast loop: while 24 input bytes and kFastRoom output bytes remain, refills need no bounds
// checks and up to three literal entries come between two checks. It works on locals that stay
// in registers. Every entry is consumed from a buffer topped up while the entry's own lookup
// was in flight: the refill adds only bits above the ones the lookup used, so the chain from
// one lookup to the next is the shift past the entry and the mask, with no refill inside it.
// After any consume at least 28 bits remain (56 less the longest distance with its extra
// bits), enough for the next lookup. The low byte of `count` is the number of bits in the
// buffer: whole entries are subtracted from it, and their high bytes only disturb the bytes
// above. Between two checks of the input position at most four refills advance it by at most
// 12 bytes, so the last one's eight bytes lie within the 24.
template <bool kBmi2>
[[gnu::always_inline]] inline FastExit DecodeFast(Cursor& c, const Entry* litLen, const Entry* dist)
{
    const uint8_t* next = c.next;
    uint64_t bits = c.bits;
    uint32_t count = c.count;
    uint8_t* out = c.out;
    const uint8_t* const fastIn = c.fastIn;
    const uint8_t* const fastOut = c.fastOut;
    FastExit exit = FastExit::kCareful;

    // Tops up, then takes the entry's bits; returns the buffer as it stood before them, from
    // which a length or distance reads its extra bits.
    const auto consume = [&](Entry e) {
        TopUp(next, bits, count);
        const uint64_t before = bits;
        bits >>= (e.word & 63);
        count -= e.word;
        return before;
    };
    const auto root = [&] { return litLen[bits & ((1u << kLitLenBits) - 1)]; };
    const auto fast = [&] { return next <= fastIn && out <= fastOut; };

    TopUp(next, bits, count);
    Entry e = root();
    for (;;) {
        // Every entry is consumed before its kind is known, and both lookups that may follow
        // it are made at once: the next literal/length root entry, and the distance root entry
        // that a length would need. When the kind's branch is mispredicted, the right path
        // finds its entry already loaded instead of starting the chain anew.
        uint64_t before = consume(e);
        Entry ahead = root(), d = dist[bits & ((1u << kDistBits) - 1)];
        if (e.literal()) {
            Emit(out, e);
            e = ahead;
            before = consume(e);
            ahead = root();
            d = dist[bits & ((1u << kDistBits) - 1)];
            if (e.literal()) {
                Emit(out, e);
                e = ahead;
                before = consume(e);
                ahead = root();
                d = dist[bits & ((1u << kDistBits) - 1)];
                if (e.literal()) {
                    Emit(out, e);
                    e = ahead;
                    if (!fast()) break;
                    continue;
                }
            }
        }
        if (!e.base()) [[unlikely]] {
            if (e.info() >= kLink) {
                // A longer code (its root entry took no bits): its entry in the sub-table, and
                // a check since the loop may come back here without one.
                e = litLen[e.value() + ((bits >> kLitLenBits) & ((1u << (e.info() & 15)) - 1))];
                if (!fast()) break;
                continue;
            }
            if (e.info() == kEndOfBlock) {
                exit = FastExit::kEndOfBlock;
            } else {
                c.failure = kBadCode;
                exit = FastExit::kFailed;
            }
            break;
        }
        // A length code with its extra bits, then a distance code with its own.
        const uint32_t length = BaseValue<kBmi2>(e, before);
        d = Resolve<kDistBits>(dist, d, bits);
        const uint32_t distance = BaseValue<kBmi2>(d, consume(d));
        e = root();
        // An invalid code's value is larger than any distance, so one check finds both.
        const uint32_t produced = uint32_t(out - c.window);
        if (distance > produced + c.history) [[unlikely]] {
            c.failure = d.base() ? kTooFarBack : kBadCode;
            exit = FastExit::kFailed;
            break;
        }
        // A source in the previous block lies ahead, at the window's end; unless the match
        // runs past that end, or is a whole window back and so in place, one copy does.
        const uint8_t* src = out - distance + (distance > produced ? kWindowSize : 0);
        if (uint32_t(c.limit - src) >= length + 16 && src != out) [[likely]]
            decoders::CopyMatch16(out, src, length);
        else
            CopyMatchInWindow(out, c.window, c.limit, distance, length);
        out += length;
        if (!fast()) break;
    }
    c.next = next;
    c.bits = bits;
    c.count = count & 0xFF;
    c.out = out;
    return exit;
}

// Decodes literal/length and distance codes until the end of the block or of the allowance:
// the fast loop while it may run, one checked symbol at a time near either end.
template <bool kBmi2>
[[gnu::always_inline]] inline bool DecodeCodesWith(InflateState& s, const Entry* litLen, const Entry* dist)
{
    const uint8_t* const in = s.pbInput;
    const uint32_t size = s.cbInput;
    uint8_t* const end = s.pbOut + s.cbAllowance;
    Cursor c{in + s.iInput,
             s.bitBuffer,
             s.cBits,
             s.pbOut,
             size >= 24 ? in + size - 24 : nullptr,
             s.cbAllowance >= kFastRoom ? end - kFastRoom : nullptr,
             s.pbWindow,
             s.pbWindow + s.cbOutMax,
             s.cbHistory,
             nullptr};
    uint32_t pos = s.iInput;
    bool ok = true;
    while (c.out < end) {
        if (c.Fast()) {
            const FastExit exit = DecodeFast<kBmi2>(c, litLen, dist);
            pos = uint32_t(c.next - in);
            if (exit == FastExit::kCareful) continue;
            ok = exit == FastExit::kEndOfBlock;
            break;
        }
        // 56 bits cover the longest length code with its extra bits and the longest distance.
        if (!Refill(in, size, pos, c.bits, c.count)) {
            ok = s.Fail(1);
            break;
        }
        c.next = in + std::min(pos, size);  // past the end only zero bytes are fetched
        Entry e = Lookup<kLitLenBits>(litLen, c.bits);
        if (e.literal()) {
            e = e.First();  // one at a time, since the output may end after it
            c.Consume(e);
            *c.out++ = uint8_t(e.value());
            continue;
        }
        if (!e.base()) {
            ok = c.End(e);
            break;
        }
        const uint32_t length = std::min(BaseValue<kBmi2>(e, c.bits), uint32_t(end - c.out));
        c.Consume(e);
        e = Lookup<kDistBits>(dist, c.bits);
        const uint32_t distance = BaseValue<kBmi2>(e, c.bits);
        c.Consume(e);
        if (!c.DistanceValid(e, distance)) {
            ok = false;
            break;
        }
        c.CopyMatch(distance, length);
    }

    if (!ok && c.failure) s.failure = c.failure;
    s.iInput = pos;
    s.bitBuffer = c.bits;
    s.cBits = c.count;
    s.cbAllowance -= uint32_t(c.out - s.pbOut);
    s.pbOut = c.out;
    return ok;
}

// Each build of the codes loop starts on a cache line: where its hot loop falls against the
// processor's fetch blocks moves its speed by several percent, and it should not move with
// unrelated code linked before it.
[[gnu::aligned(64)]] bool DecodeCodesPlain(InflateState& s, const Entry* litLen, const Entry* dist)
{
    return DecodeCodesWith<false>(s, litLen, dist);
}

#if defined(__x86_64__)
// The same for processors with BMI2, whose shifts take their count from any register and whose
// bzhi masks in one instruction: about a tenth fewer instructions per symbol.
[[gnu::target("bmi2"), gnu::aligned(64)]] bool DecodeCodesBmi2(InflateState& s, const Entry* litLen,
                                                                const Entry* dist)
{
    return DecodeCodesWith<true>(s, litLen, dist);
}
InflateState::Codes CodesLoop(bool bmi2) { return bmi2 ? DecodeCodesBmi2 : DecodeCodesPlain; }
#else
InflateState::Codes CodesLoop(bool) { return DecodeCodesPlain; }
#endif

// Found with the fixed tables, when the first decoder is made.
bool g_bmi2 = false;

bool InflateStored(InflateState& s)
{
    // Back to the byte boundary, returning the whole bytes still in the bit buffer to the input.
    s.iInput -= s.cBits / 8;
    s.bitBuffer = 0;
    s.cBits = 0;
    if (s.iInput > s.cbInput) return s.Fail(1);
    const uint8_t* p = s.pbInput + s.iInput;
    const uint32_t left = s.cbInput - s.iInput;
    if (left < 4) return s.Refuse(kPastInput);
    const uint32_t length = p[0] | uint32_t(p[1]) << 8;
    const uint32_t check = p[2] | uint32_t(p[3]) << 8;
    if (check != (~length & 0xFFFF)) return s.Refuse(kBadStoredLength);
    if (length > left - 4) return s.Refuse(kPastInput);
    const uint32_t n = std::min(length, s.cbAllowance);
    std::memcpy(s.pbOut, p + 4, n);
    s.pbOut += n;
    s.cbAllowance -= n;
    s.iInput += 4 + length;
    return true;
}

bool InflateDynamic(InflateState& s)
{
    uint32_t hlit, hdist, hclen;
    if (!s.Read(5, hlit) || !s.Read(5, hdist) || !s.Read(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > kMaxLitLen || hdist > kMaxDist) return s.Refuse(kTooManyCodes);

    uint8_t lengths[kMaxLitLen + kMaxDist] = {};
    for (unsigned i = 0; i < hclen; ++i) {
        uint32_t len;
        if (!s.Read(3, len)) return false;
        lengths[kCodeLengthOrder[i]] = uint8_t(len);
    }
    unsigned perLength[16];
    if (!BuildTable(lengths, 19, kCodeLengthSymbols.data(), kCodeLengthBits, s.table, kLitLenRoom, perLength))
        return s.Refuse(kBadCodeLengths);

    const unsigned total = hlit + hdist;
    uint8_t previous = 0;
    for (unsigned i = 0; i < total;) {
        if (!Refill(s.pbInput, s.cbInput, s.iInput, s.bitBuffer, s.cBits)) return s.Fail(1);
        const Entry e = Lookup<kCodeLengthBits>(s.table, s.bitBuffer);
        if (!e.literal()) return s.Refuse(kBadCode);
        s.bitBuffer >>= e.bits();
        s.cBits -= e.bits();
        if (e.value() < 16) {
            lengths[i++] = previous = uint8_t(e.value());
            continue;
        }
        uint32_t repeat;
        uint8_t value = 0;
        if (e.value() == 16) {
            if (!s.Read(2, repeat)) return false;
            repeat += 3;
            value = previous;
        } else if (e.value() == 17) {
            if (!s.Read(3, repeat)) return false;
            repeat += 3;
        } else {
            if (!s.Read(7, repeat)) return false;
            repeat += 11;
        }
        if (repeat > total - i) return s.Fail(2);
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
        previous = value;
    }

    Entry* const litLen = s.table;
    Entry* const dist = s.table + kLitLenRoom;
    unsigned distPerLength[16];
    if (!BuildTable(lengths, hlit, kLitLenSymbols.data(), kLitLenBits, litLen, kLitLenRoom, perLength) ||
        !BuildTable(lengths + hlit, hdist, kDistSymbols.data(), kDistBits, dist, kDistRoom, distPerLength))
        return s.Refuse(kBadCodeLengths);
    PairLiterals(litLen, lengths, perLength);
    return s.decodeCodes(s, litLen, dist);
}

bool InflateBlock(InflateState& s)
{
    uint32_t last, type;
    if (!s.Read(1, last) || !s.Read(2, type)) return false;
    s.fLastBlock = last;
    switch (type) {
    case 0: return InflateStored(s);
    case 1: return s.decodeCodes(s, g_fixed.litLen, g_fixed.dist);
    case 2: return InflateDynamic(s);
    default: return s.Refuse(kBadBlockType);
    }
}

// The fixed tables, and whether the processor has BMI2.
bool PrepareOnce()
{
    g_bmi2 = decoders::cpu::HasBmi2();
    return BuildFixedTables();
}

MDIHandle* Alive(MDI_HANDLE handle)
{
    auto* h = static_cast<MDIHandle*>(handle);
    return h && h->tag == kTagAlive ? h : nullptr;
}

}  // namespace

int MDICreateDecompression(uint32_t* pcbDataBlockMax, PFNALLOC pfnalloc, PFNFREE pfnfree,
                           uint32_t* pcbSrcBufferMin, MDI_HANDLE* pHandle)
{
    if (*pcbDataBlockMax == 0 || *pcbDataBlockMax > kWindowSize) *pcbDataBlockMax = kWindowSize;
    *pcbSrcBufferMin = *pcbDataBlockMax + kInputSlack;
    if (!pHandle) return MDI_ERROR_NO_ERROR;

    *pHandle = nullptr;
    void* handleMemory = pfnalloc(sizeof(MDIHandle));
    if (!handleMemory) return MDI_ERROR_NOT_ENOUGH_MEMORY;
    void* stateMemory = pfnalloc(sizeof(InflateState));
    if (!stateMemory) {
        pfnfree(handleMemory);
        return MDI_ERROR_NOT_ENOUGH_MEMORY;
    }
    static const bool prepared = PrepareOnce();
    (void)prepared;

    auto* state = new (stateMemory) InflateState{};
    state->decodeCodes = CodesLoop(g_bmi2);
    *pHandle = new (handleMemory) MDIHandle{kTagAlive, pfnfree, *pcbDataBlockMax, state};
    return MDI_ERROR_NO_ERROR;
}

int MDIDecompress(MDI_HANDLE handle, void* pbSrc, uint32_t cbSrc, void* pbDst, uint32_t* pcbResult)
{
    MDIHandle* h = Alive(handle);
    if (!h) return MDI_ERROR_BAD_PARAMETERS;
    if (cbSrc > h->cbDataBlockMax + kInputSlack) return MDI_ERROR_BUFFER_OVERFLOW;
    const auto* src = static_cast<const uint8_t*>(pbSrc);
    InflateState& s = *h->pState;
    if (cbSrc < 2 || src[0] != 'C' || src[1] != 'K') {
        s.failure = kNoSignature;
        return MDI_ERROR_FAILED;
    }

    s.pbInput = src + 2;
    s.cbInput = cbSrc - 2;
    s.iInput = 0;
    s.bitBuffer = 0;
    s.cBits = 0;
    s.pbOut = s.pbWindow = static_cast<uint8_t*>(pbDst);
    s.cbOutMax = h->cbDataBlockMax;
    s.fLastBlock = 0;
    s.error = 0;
    s.failure = nullptr;
    s.cbAllowance = std::min(*pcbResult, s.cbOutMax);
    if (s.cbAllowance == 0) {
        *pcbResult = 0;
        return MDI_ERROR_NO_ERROR;
    }

    const uint32_t wanted = s.cbAllowance;
    bool ok = true;
    while (ok && !s.fLastBlock && s.cbAllowance > 0) ok = InflateBlock(s);
    if (ok && s.Overrun()) ok = s.Fail(1);
    if (!ok) {
        s.cbHistory = 0;
        return MDI_ERROR_FAILED;
    }
    // A match may reach into this block from the next one only if it filled the whole window:
    // the wrap below the cursor assumes the previous block occupies all of it.
    const uint32_t produced = wanted - s.cbAllowance;
    s.cbHistory = produced == kWindowSize ? kWindowSize : 0;
    *pcbResult = produced;
    return MDI_ERROR_NO_ERROR;
}

int MDISelectLoop(MDI_HANDLE handle, bool bmi2)
{
    MDIHandle* h = Alive(handle);
    if (!h) return MDI_ERROR_BAD_PARAMETERS;
    if (bmi2 && !g_bmi2) return MDI_ERROR_CONFIGURATION;
    h->pState->decodeCodes = CodesLoop(bmi2);
    return MDI_ERROR_NO_ERROR;
}

const char* MDIFailure(MDI_HANDLE handle)
{
    MDIHandle* h = Alive(handle);
    return h ? h->pState->failure : nullptr;
}

int MDIResetDecompression(MDI_HANDLE handle)
{
    MDIHandle* h = Alive(handle);
    if (!h) return MDI_ERROR_BAD_PARAMETERS;
    h->pState->cbHistory = 0;  // a new folder: nothing before its first byte may be referred to
    return MDI_ERROR_NO_ERROR;
}

int MDIDestroyDecompression(MDI_HANDLE handle)
{
    MDIHandle* h = Alive(handle);
    if (!h) return MDI_ERROR_BAD_PARAMETERS;
    h->tag = 0;
    PFNFREE pfnfree = h->pfnfree;
    pfnfree(h->pState);
    pfnfree(h);
    return MDI_ERROR_NO_ERROR;
}
