// Quantum decoder operations: creation, frame decoding with the arithmetic decoder, reset and
// destruction. The window is in memory, or in a spill file (quantum_spill.cpp).
#include "cab/decoders/quantum.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "cab/decoders/cpu.h"
#include "cab/decoders/quantum_state.h"
#include "cab/decoders/toolkit.h"

QuantumState g_quantum;

namespace {

constexpr uint32_t kDefaultBlockMax = 32768;
constexpr uint32_t kInputSlack = 10240;
constexpr int kMinWindowBits = 10;
constexpr int kMaxWindowBits = 21;
// Below four pages the page ring and the window would wrap at different places.
constexpr int kMinSpillWindowBits = 14;

QuantumHandle* Current(MDI_HANDLE handle)
{
    auto* h = static_cast<QuantumHandle*>(handle);
    if (h == nullptr || h->tag != kQuantumTag)
        return nullptr;
    g_quantum.current = h;
    return h;
}

void ResetStream(QuantumState& s)
{
    s.streamPos = 0;
    s.spillFailure = 0;
    quantum::InitModels(s.models, s.windowBits);
}

bool InitState(QuantumState& s, int windowBits)
{
    s.windowBits = static_cast<uint8_t>(windowBits);
    s.windowSize = 1u << windowBits;
    s.windowMask = s.windowSize - 1;
    s.window = static_cast<uint8_t*>(s.current->alloc(s.windowSize));
    if (s.window == nullptr) {
        if (windowBits < kMinSpillWindowBits || !QuantumSpillSetUp(s))
            return false;
    }
    ResetStream(s);
    return true;
}

// Division by a model's total as a multiplication: floor(x / d) = (x * r[d]) >> 40 with
// r[d] = floor(2^40 / d) + 1, exact for d < 4096 and x <= d * 2^16, which holds for the
// narrowing products (a partial sum, at most the total, times a range of at most 2^16). The
// table holds r[d] × 2^8: a product of a sum and range × r[d] × 2^8 then has the quotient in its
// top 16 bits, where the coder keeps its low register (range × r[d] < 2^56 for d >= 2).
constexpr int kReciprocalShift = 40;
constexpr uint32_t kMaxTotal = quantum::kFrequencyLimit + 8;

struct Reciprocals {
    uint64_t r[kMaxTotal + 1];
};

constexpr Reciprocals MakeReciprocals()
{
    Reciprocals t{};
    for (uint32_t d = 1; d <= kMaxTotal; ++d)
        t.r[d] = ((uint64_t{1} << kReciprocalShift) / d + 1) << (48 - kReciprocalShift);
    return t;
}

constexpr Reciprocals kReciprocals = MakeReciprocals();

// The block's bits, most significant first, followed by a count of the bits read. Bits
// wanted after the block's last byte read as 0 and mark the input exhausted.
struct BitInput {
    const uint8_t* start;
    uint32_t size;
    uint64_t bit = 0; // bits read
    bool exhausted = false;

    // An item reads at most 72 bits (three symbols of at most 14 and raw bits for a length
    // and a position), 9 bytes, and each read loads 8: with this much left, an item can read
    // with Near set.
    static constexpr uint32_t kItemInput = 24;
    bool roomForItem() const { return (bit >> 3) + kItemInput <= size; }

    // The next 57 bits or more at the top of a word, the rest 0; zeros past the block's end.
    template <bool Near>
    uint64_t peek() const
    {
        const uint64_t at = bit >> 3;
        if (Near || at + 8 <= size)
            return decoders::LoadBE64(start + at) << (bit & 7);
        uint64_t next = 0;
        for (uint64_t j = at; j < size; ++j)
            next |= uint64_t{start[j]} << (56 - 8 * (j - at));
        return next << (bit & 7);
    }

    // Moves past k bits that peek() gave.
    template <bool Near>
    void skip(int k)
    {
        bit += k;
        if (!Near && bit > uint64_t{size} * 8) {
            exhausted = true;
            bit = uint64_t{size} * 8;
        }
    }

    // k raw bits, 0 to 32. The next bytes are loaded whatever k is, so that only the final
    // steps wait for it.
    template <bool Near = false>
    uint32_t take(int k)
    {
        const uint64_t next = peek<Near>();
        skip<Near>(k);
        return static_cast<uint32_t>(std::rotl(next, k) & ((uint64_t{1} << k) - 1));
    }

    // (v << k) | the next k bits, for v < 2^16 and k <= 16: the bits are put beside v before
    // k is known, so that one shift each way follows it.
    template <bool Near>
    uint32_t shiftIn(uint32_t v, int k)
    {
        const uint64_t both = uint64_t{v} << 16 | peek<Near>() >> 48;
        skip<Near>(k);
        return static_cast<uint32_t>((both << k) >> 16);
    }
};

// How a model's entry is found and raised: the word-by-word search, or all sums at once
// with AVX2. Symbols bounds the model's size.
struct BaselineSearch {
    template <int Symbols>
    [[gnu::always_inline]] static int Raise(quantum::Model& m, uint32_t scale, uint32_t offset, uint32_t total,
                                            uint32_t& upper, uint32_t& lower)
    {
        return quantum::RaiseFrequency<Symbols>(m, scale, offset, total, upper, lower);
    }
};

#if defined(__x86_64__)
// The selector's sums fit one register.
struct Avx2Search {
    template <int Symbols>
    [[gnu::target("avx2,popcnt")]] static int Raise(quantum::Model& m, uint32_t scale, uint32_t offset,
                                                    uint32_t total, uint32_t& upper, uint32_t& lower)
    {
        if constexpr (Symbols <= quantum::kSelectorSymbols)
            return quantum::RaiseFrequencyAvx2Eight(m, scale, offset, total, upper, lower);
        else
            return quantum::RaiseFrequencyAvx2<(Symbols + 15) / 16>(m, scale, offset, total, upper, lower);
    }
};
#endif

// The arithmetic decoder on 16-bit registers low, high and code, kept as low, the range
// high - low + 1 and the code's offset code - low. Renormalising doubles the range and the
// offset at each step whether it drops a leading bit on which low and high agree or the
// second bit of a straddling pair (low 01..., high 10...: both move down by 0x4000 first),
// so only low needs its bits followed. The offset always stays below the range.
//
// low sits in the top 16 bits of a word, where the products with the reciprocal leave their
// quotients: narrowing and counting the shifts then need no shift to line them up.
template <class Search>
struct SymbolDecoder {
    BitInput input;
    uint64_t low = 0;
    uint32_t range = 0x10000, offset = 0;

    // Models whose total passed the limit in the fast loop, updated after the item: an item
    // uses each model at most once.
    quantum::Model* stale[3] = {};
    int staleCount = 0;

    // Near: the input has room for the item (BitInput::kItemInput), and a model due for an
    // update is left for updateStale.
    template <int Symbols, bool Near = false>
    [[gnu::always_inline]] int decode(quantum::Model& m)
    {
        // Registers in locals: stores through `this` would stall the loads that follow.
        const uint64_t lo = low;
        const uint32_t r = range, x = offset;
        const uint32_t total = m.cumFreq[0];
        const uint64_t scale = r * kReciprocals.r[total];
        // The symbol is the entry whose range holds ((code - low + 1) × total - 1) div range;
        // comparing the sums times range with the dividend finds it without the division.
        uint32_t upper, lower;
        const int i = Search::template Raise<Symbols>(m, r, x, total, upper, lower);
        // (sum × range) div total for both ends of the entry's range in the top 16 bits; code
        // lies in it, so neither end passes the old high. The range is above 2^14 and the
        // total at most 3800, so the narrowed range holds at least 4 values: at most 14 shifts.
        const uint64_t top = upper * scale, bottom = lower * scale;
        const int symbol = m.symbol[i];
        // Entry 0 is always raised (the offset is below the range), so the total is now total + 8.
        if (total > quantum::kFrequencyLimit - 8) [[unlikely]] {
            if constexpr (Near)
                stale[staleCount++] = &m;
            else
                quantum::UpdateModel(m);
        }
        const uint64_t newLow = lo + bottom, newHigh = lo + top - (uint64_t{1} << 48);
        const int shift = quantum::RenormalisingShift(newLow, newHigh);
        // top wraps when it is 2^16 (entry 0 on a range of 2^16), but the narrowed range is
        // below 2^16 whenever it does (the next entry's sum is not 0).
        const auto b = static_cast<uint32_t>(bottom >> 48);
        const auto narrowed = static_cast<uint16_t>((top >> 48) - b);
        // Zeros come in behind low, not the fraction below it; its top bit is 0 after the shifts.
        low = ((newLow & (uint64_t{0xFFFF} << 48)) << shift) & (uint64_t{0x7FFF} << 48);
        range = uint32_t{narrowed} << shift;
        offset = input.template shiftIn<Near>(x - b, shift);
        return symbol;
    }

    void updateStale()
    {
        for (; staleCount > 0; --staleCount)
            quantum::UpdateModel(*stale[staleCount - 1]);
    }
};

// Memory-mode output: bytes go to the window only, and the frame's bytes are copied from
// there to the caller's buffer in runs, when the write position wraps and when the frame
// stops.
class WindowWriter {
public:
    // Spill mode has no window: the writer is then left unused.
    WindowWriter(QuantumState& s, uint8_t* out, uint32_t frameSize)
        : window_(s.window), end_(window_ ? window_ + s.windowSize : nullptr),
          at_(window_ ? window_ + (s.streamPos & s.windowMask) : nullptr), run_(at_), out_(out),
          stop_(end_ - at_ > frameSize ? at_ + frameSize : end_)
    {
    }

    void literal(uint8_t byte)
    {
        *at_++ = byte;
        if (at_ == end_)
            wrap();
    }

    // While the write position is this many bytes further at most, there is room for the
    // longest match and its copy's pieces before the window's end: an item can use
    // literalNear and matchNear.
    uint32_t roomForItems() const
    {
        return static_cast<uint32_t>(std::max<std::ptrdiff_t>(end_ - at_ - (kMaxMatch + 16) + 1, 0));
    }

    void literalNear(uint8_t byte) { *at_++ = byte; }

    // A match of `length` bytes from window position `source`: a byte-by-byte copy in effect,
    // so that a source closer than the length repeats the bytes just written.
    //
    // A source behind the write position, with room after the match for the 16-byte pieces of
    // the copy, only has its bytes reserved: the copy waits in a queue while the next items are
    // decoded, so that a source far back in the window, prefetched now, has time to reach the
    // cache instead of stalling the decoding. Copies run oldest first, each before anything
    // that could read what it writes: a later copy, the run copied to the caller, the frame's
    // end. Bytes written meanwhile lie past the reserved ones and before no queued source.
    void match(uint32_t source, uint32_t length)
    {
        const uint8_t* from = window_ + source;
        if (from < at_ && static_cast<uint32_t>(end_ - at_) >= length + 16) {
            queue(from, length);
            return;
        }
        copyQueued();
        // An offset of the whole window copies each byte onto itself, which the block copy
        // does not take.
        if (from + length <= end_ && at_ + length <= end_ && from != at_) {
            decoders::CopyMatchWithin(at_, from, length, end_);
            at_ += length;
            if (at_ == end_)
                wrap();
            return;
        }
        for (uint32_t k = 0; k < length; ++k) {
            *at_++ = *from++;
            if (from == end_)
                from = window_;
            if (at_ == end_)
                wrap();
        }
    }

    // match() within roomForItems() of where the fast loop began. A source ahead of the write position
    // (the window's previous round) can wait as well when the frame stops writing before it.
    void matchNear(uint32_t source, uint32_t length)
    {
        const uint8_t* from = window_ + source;
        if (from < at_ || (from >= stop_ && end_ - from >= length + 16)) [[likely]] {
            queue(from, length);
            return;
        }
        // Across the window's end, or onto bytes this frame writes.
        copyQueued();
        for (uint32_t k = 0; k < length; ++k) {
            *at_++ = *from++;
            if (from == end_)
                from = window_;
        }
    }

    // Copies the bytes written since the last copy to the caller's buffer.
    void flush()
    {
        copyQueued();
        if (at_ != run_) std::memcpy(out_, run_, static_cast<size_t>(at_ - run_));  // out_ may be null when empty
        out_ += at_ - run_;
        run_ = at_;
    }

private:
    void wrap()
    {
        flush();
        at_ = run_ = window_;
    }

    void queue(const uint8_t* from, uint32_t length)
    {
        __builtin_prefetch(from);
        if (queued_ == kQueuedCopies)
            copyOldest();
        queue_[(first_ + queued_++) % kQueuedCopies] = {at_, from, length};
        at_ += length;
    }

    void copyOldest()
    {
        const QueuedCopy& c = queue_[first_];
        decoders::CopyMatch16(c.to, c.from, c.length);
        first_ = (first_ + 1) % kQueuedCopies;
        --queued_;
    }

    void copyQueued()
    {
        while (queued_ > 0)
            copyOldest();
    }

    struct QueuedCopy {
        uint8_t* to;
        const uint8_t* from;
        uint32_t length;
    };
    static constexpr uint32_t kQueuedCopies = 4;
    static constexpr std::ptrdiff_t kMaxMatch = 259;

    uint8_t* const window_;
    uint8_t* const end_;
    uint8_t* at_;  // where the next byte goes
    uint8_t* run_; // the first byte not yet copied to the caller's buffer
    uint8_t* out_;
    // Where this frame's writing stops before it wraps (if it does): the bytes from there on
    // are not written before the queue is emptied.
    const uint8_t* const stop_;
    QueuedCopy queue_[kQueuedCopies];
    uint32_t first_ = 0, queued_ = 0;
};

// Decodes items into the output until the frame is complete or the input ran out. The
// coder and the output position live in locals so that stores of output bytes do not force
// them back to memory. In memory mode a fast loop takes the items that can neither run out of
// input nor wrap the window and that need no model update: with no call inside, its state
// stays in registers. The items near those limits go through the careful path one at a time.
template <bool Spill, class Search>
[[gnu::always_inline]] inline int DecodeFrame(QuantumState& s, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                              uint32_t frameSize)
{
    using quantum::kSlots;

    SymbolDecoder<Search> coder{{in, inSize}};
    BitInput& input = coder.input;
    coder.offset = input.take(16);
    bool failed = false; // overrun, a match before the folder's start, or the spill file
    uint32_t pos = s.streamPos;
    const uint32_t frameEnd = pos + frameSize;
    const uint32_t mask = s.windowMask;
    WindowWriter writer(s, out, frameSize);
    quantum::Models& models = s.models;

    // One item; false when the frame must stop. Inlined whole, so that the search is built
    // for the caller's processor.
    const auto item = [&](auto near) __attribute__((always_inline)) -> bool {
        constexpr bool kNear = decltype(near)::value;
        const int selector = coder.template decode<quantum::kSelectorSymbols, kNear>(models.selector);
        // The second symbol's model follows from the selector without a branch, so that a
        // mispredicted branch on the item's kind is found while this symbol is decoded.
        const int second = coder.template decode<quantum::kMaxModelSymbols, kNear>(quantum::AfterSelector(models, selector));
        if (selector < 4) {
            const auto byte = static_cast<uint8_t>(64 * selector + second);
            if constexpr (Spill) {
                *out++ = byte;
                if (!QuantumSpillStoreLiteral(s, byte))
                    return false;
            } else if constexpr (kNear) {
                writer.literalNear(byte);
            } else {
                writer.literal(byte);
            }
            ++pos;
            return true;
        }

        const auto raw = [&](int bits) { return input.template take<kNear>(bits); };
        uint32_t length;
        int slot;
        if (selector < 6) {
            length = selector - 1;
            slot = second;
        } else {
            length = kSlots.lengthBase[second] + raw(kSlots.lengthExtra[second]) + 5;
            slot = coder.template decode<quantum::kPositionSlots, kNear>(models.positionLong);
        }
        const uint32_t offset = kSlots.positionBase[slot] + raw(kSlots.positionExtra[slot]) + 1;
        if (length > frameEnd - pos || offset > pos) [[unlikely]] {
            s.failure = length > frameEnd - pos ? "match runs past the end of the block"
                                                : "match offset reaches before the folder's data";
            return false;
        }
        const uint32_t source = (pos - offset) & mask;
        if constexpr (Spill) {
            if (!QuantumSpillCopyMatch(s, out, source, length))
                return false;
            out += length;
        } else if constexpr (kNear) {
            writer.matchNear(source, length);
        } else {
            writer.match(source, length);
        }
        pos += length;
        return true;
    };

    for (;;) {
        if constexpr (!Spill) {
            const uint32_t fastEnd = std::min(frameEnd, pos + writer.roomForItems());
            while (pos < fastEnd && input.roomForItem() && coder.staleCount == 0) {
                if (!item(std::true_type{})) {
                    failed = true;
                    break;
                }
            }
            coder.updateStale();
        }
        if (failed || pos >= frameEnd || input.exhausted)
            break;
        if (!item(std::false_type{})) {
            failed = true;
            break;
        }
    }

    if constexpr (!Spill)
        writer.flush();
    s.streamPos = pos;
    if (input.exhausted)
        s.failure = "data runs past the end of the block";
    else if (s.spillFailure)
        s.failure = "the window's spill file failed";
    return input.exhausted || failed || s.spillFailure ? MDI_ERROR_FAILED : MDI_ERROR_NO_ERROR;
}

using DecodeFrameFn = int (*)(QuantumState&, const uint8_t*, uint32_t, uint8_t*, uint32_t);

struct FrameDecoders {
    DecodeFrameFn memory, spill;
};

[[gnu::flatten]] int DecodeMemory(QuantumState& s, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t frameSize)
{
    return DecodeFrame<false, BaselineSearch>(s, in, inSize, out, frameSize);
}
[[gnu::flatten]] int DecodeSpill(QuantumState& s, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t frameSize)
{
    return DecodeFrame<true, BaselineSearch>(s, in, inSize, out, frameSize);
}
constexpr FrameDecoders kBaseline{DecodeMemory, DecodeSpill};

#if defined(__x86_64__)
// The same for processors with AVX2 (the search) and BMI2, LZCNT and MOVBE (the shifts and
// counts of the coder and the bit input).
// Flattened, since the search can only be inlined into a caller built for AVX2.
#define KORVANE_QUANTUM_TARGET gnu::target("avx2,bmi,bmi2,lzcnt,popcnt,movbe"), gnu::flatten
[[KORVANE_QUANTUM_TARGET]] int DecodeMemoryAvx2(QuantumState& s, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                                uint32_t frameSize)
{
    return DecodeFrame<false, Avx2Search>(s, in, inSize, out, frameSize);
}
[[KORVANE_QUANTUM_TARGET]] int DecodeSpillAvx2(QuantumState& s, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                               uint32_t frameSize)
{
    return DecodeFrame<true, Avx2Search>(s, in, inSize, out, frameSize);
}
#undef KORVANE_QUANTUM_TARGET
constexpr FrameDecoders kAvx2{DecodeMemoryAvx2, DecodeSpillAvx2};

bool HasAvx2()
{
    namespace cpu = decoders::cpu;
    return cpu::HasAvx2() && cpu::HasBmi() && cpu::HasBmi2() && cpu::HasLzcnt() && cpu::HasPopcnt() &&
           cpu::HasMovbe();
}
#else
bool HasAvx2() { return false; }
constexpr FrameDecoders kAvx2 = kBaseline;
#endif

// Picked once per process, when the first decoder is made: a program that never decodes
// Quantum data does not query the processor at start-up.
FrameDecoders g_frameDecoders{};

} // namespace

bool QuantumSelectCode(QuantumCode code)
{
    if (code == QuantumCode::Avx2 && !HasAvx2())
        return false;
    g_frameDecoders = code == QuantumCode::Avx2 ? kAvx2 : kBaseline;
    return true;
}

int QuantumCreateDecompression(uint32_t* pcbDataBlockMax, const int32_t* pWindowBits,
                               PFNALLOC pfnalloc, PFNFREE pfnfree, uint32_t* pcbSrcBufferMin,
                               MDI_HANDLE* pHandle, PFNOPEN pfnopen, PFNREAD pfnread,
                               PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek)
{
    const int32_t windowBits = *pWindowBits;
    if (windowBits < kMinWindowBits || windowBits > kMaxWindowBits)
        return MDI_ERROR_CONFIGURATION;
    if (*pcbDataBlockMax == 0 || *pcbDataBlockMax > kDefaultBlockMax)
        *pcbDataBlockMax = kDefaultBlockMax;
    *pcbSrcBufferMin = *pcbDataBlockMax + kInputSlack;
    if (pHandle == nullptr)
        return MDI_ERROR_NO_ERROR;

    *pHandle = nullptr;
    // The working state exists once per process: a second decoder would share it.
    if (g_quantum.inUse)
        return MDI_ERROR_NOT_ENOUGH_MEMORY;
    auto* h = static_cast<QuantumHandle*>(pfnalloc(sizeof(QuantumHandle)));
    if (h == nullptr)
        return MDI_ERROR_NOT_ENOUGH_MEMORY;
    *h = {kQuantumTag, pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek, *pcbDataBlockMax};
    g_quantum = {};
    g_quantum.current = h;
    if (!InitState(g_quantum, windowBits)) {
        h->tag = 0;
        pfnfree(h);
        g_quantum.current = nullptr;
        return MDI_ERROR_NOT_ENOUGH_MEMORY;
    }
    if (g_frameDecoders.memory == nullptr)
        g_frameDecoders = HasAvx2() ? kAvx2 : kBaseline;
    g_quantum.inUse = true;
    *pHandle = h;
    return MDI_ERROR_NO_ERROR;
}

int QuantumDecompress(MDI_HANDLE handle, void* pbSrc, uint32_t cbSrc, void* pbDst, uint32_t* pcbResult)
{
    QuantumHandle* h = Current(handle);
    if (h == nullptr)
        return MDI_ERROR_BAD_PARAMETERS;
    if (*pcbResult > h->blockMax)
        return MDI_ERROR_BUFFER_OVERFLOW;
    QuantumState& s = g_quantum;
    // A failed spill file leaves the page cache unusable until the next reset.
    if (s.spillFailure)
        return MDI_ERROR_FAILED;
    s.failure = nullptr;
    const auto* in = static_cast<const uint8_t*>(pbSrc);
    auto* out = static_cast<uint8_t*>(pbDst);
    return (s.window != nullptr ? g_frameDecoders.memory : g_frameDecoders.spill)(s, in, cbSrc, out, *pcbResult);
}

const char* QuantumFailure(MDI_HANDLE handle)
{
    return Current(handle) ? g_quantum.failure : nullptr;
}

int QuantumResetDecompression(MDI_HANDLE handle)
{
    if (Current(handle) == nullptr)
        return MDI_ERROR_BAD_PARAMETERS;
    QuantumState& s = g_quantum;
    if (s.window == nullptr)
        QuantumSpillResetCache(s);
    ResetStream(s);
    return MDI_ERROR_NO_ERROR;
}

int QuantumDestroyDecompression(MDI_HANDLE handle)
{
    QuantumHandle* h = Current(handle);
    if (h == nullptr)
        return MDI_ERROR_BAD_PARAMETERS;
    QuantumState& s = g_quantum;
    if (s.window != nullptr)
        h->free(s.window);
    else
        QuantumSpillRelease(s);
    h->tag = 0;
    h->free(h);
    s = {};
    return MDI_ERROR_NO_ERROR;
}
