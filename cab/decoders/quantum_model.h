// Quantum slot tables and adaptive frequency models. Shared by the decoder and the writer's
// encoder, which must adapt their models in exactly the same way.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quantum {

constexpr int kPositionSlots = 42;
constexpr int kLengthSlots = 27;
constexpr int kMaxModelSymbols = 64;
constexpr int kSelectorSymbols = 7;
constexpr uint32_t kFrequencyLimit = 3800;
constexpr int kUpdatesBetweenReorders = 50;

struct SlotTables {
    uint32_t positionBase[kPositionSlots];
    uint8_t positionExtra[kPositionSlots];
    uint32_t lengthBase[kLengthSlots];
    uint8_t lengthExtra[kLengthSlots];
};

constexpr SlotTables MakeSlotTables()
{
    SlotTables t{};
    uint32_t base = 0;
    for (int s = 0; s < kPositionSlots; ++s) {
        t.positionExtra[s] = static_cast<uint8_t>(s < 4 ? 0 : s / 2 - 1);
        t.positionBase[s] = base;
        base += 1u << t.positionExtra[s];
    }
    base = 0;
    for (int s = 0; s < kLengthSlots; ++s) {
        t.lengthExtra[s] = static_cast<uint8_t>(s < 6 || s == 26 ? 0 : (s - 2) / 4);
        t.lengthBase[s] = base;
        base += 1u << t.lengthExtra[s];
    }
    return t;
}

inline constexpr SlotTables kSlots = MakeSlotTables();

// Symbols in model order (most frequent first after a reorder). cumFreq[i] is the sum of
// the frequencies of entries i..n-1, so cumFreq[0] is the total and cumFreq[n] is 0. Every
// frequency is at least 1, so the sums strictly decrease down to entry n; the entries past
// n stay 0, which lets the search and the adaptation run over whole words of four sums.
constexpr int kModelSpan = 68;

struct Model {
    int32_t symbols;
    int32_t updatesLeft;
    uint16_t cumFreq[kModelSpan];
    uint16_t symbol[kModelSpan];
};

inline void InitModel(Model& m, int symbols)
{
    m = {};
    m.symbols = symbols;
    m.updatesLeft = 4;
    for (int i = 0; i <= symbols; ++i) {
        m.cumFreq[i] = static_cast<uint16_t>(symbols - i);
        m.symbol[i] = static_cast<uint16_t>(i);
    }
}

// Called when the total passes the limit: halves the frequencies, and every so often turns
// them back into plain frequencies and reorders the entries by them. The exchange sort is
// part of the format: it decides the order of equal frequencies.
inline void UpdateModel(Model& m)
{
    const int n = m.symbols;
    uint16_t* cum = m.cumFreq;
    if (--m.updatesLeft != 0) {
        for (int i = n - 1; i >= 0; --i) {
            cum[i] >>= 1;
            if (cum[i] <= cum[i + 1])
                cum[i] = static_cast<uint16_t>(cum[i + 1] + 1);
        }
        return;
    }
    m.updatesLeft = kUpdatesBetweenReorders;
    for (int i = 0; i < n; ++i)
        cum[i] = static_cast<uint16_t>((cum[i] - cum[i + 1] + 1) / 2);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (cum[j] > cum[i]) {
                const uint16_t f = cum[i], s = m.symbol[i];
                cum[i] = cum[j];
                m.symbol[i] = m.symbol[j];
                cum[j] = f;
                m.symbol[j] = s;
            }
    for (int i = n - 1; i >= 0; --i)
        cum[i] = static_cast<uint16_t>(cum[i] + cum[i + 1]);
}

namespace detail {

// For the four sums of a word: bit 15 of each sum marked when sum × scale >= threshold's
// lanes. Scaled as two words of two 32-bit lanes (the even and the odd entries): products
// and threshold stay below 2^28, so in each 32-bit lane (sum × scale | 2^31) - threshold
// keeps bit 31 exactly when sum × scale >= threshold, and never borrows from the next lane.
inline uint64_t MarkAbove(uint64_t word, uint32_t scale, uint64_t threshold)
{
    constexpr uint64_t kEvenLanes = 0x0000'FFFF'0000'FFFF;
    constexpr uint64_t kTop32 = 0x8000'0000'8000'0000;
    const uint64_t even = (((word & kEvenLanes) * scale | kTop32) - threshold) & kTop32;
    const uint64_t odd = ((((word >> 16) & kEvenLanes) * scale | kTop32) - threshold) & kTop32;
    return even >> 16 | odd;
}

// How many of a word's sums are marked (they are a prefix of its lanes): 0 to 4.
inline int Marked(uint64_t above)
{
    constexpr uint64_t kTop16 = 0x8000'8000'8000'8000;
    return std::countr_zero(~above & kTop16) >> 4;
}

} // namespace detail

// Finds the entry i that holds `point` on a scale of `scale` per unit of frequency
// (cumFreq[i + 1] × scale <= point < cumFreq[i] × scale) and raises its frequency by adding
// 8 to the sums of entries 0..i, which are exactly the sums above the point; returns i, and
// gives the entry's sums cumFreq[i] and cumFreq[i + 1] as they were before. Callers read
// what else they need of the entry, then call LimitModel. The sums are taken four to a
// 64-bit word (entry k of a word is its lane k); `symbols` bounds the model's size, and a
// model of at most 7 symbols is searched without a branch.
template <int Symbols = kMaxModelSymbols>
[[gnu::always_inline]] inline int RaiseFrequency(Model& m, uint32_t scale, uint32_t point, uint32_t& upper,
                                                 uint32_t& lower)
{
    static_assert(std::endian::native == std::endian::little, "entry k of a word is its lane k");
    constexpr uint64_t kEight = 0x0008'0008'0008'0008;
    const uint64_t threshold = uint64_t{point + 1} << 32 | (point + 1);
    uint64_t word, previous = 0; // previous: the word before, as it was before the raise
    int g = 0;
    if constexpr (Symbols < 8) {
        // Both words (entries 0..7, entry 7 being 0 at the latest); the second has marks
        // only when the first is marked whole.
        std::memcpy(&previous, m.cumFreq, sizeof previous);
        std::memcpy(&word, m.cumFreq + 4, sizeof word);
        const uint64_t first = detail::MarkAbove(previous, scale, threshold);
        const uint64_t second = detail::MarkAbove(word, scale, threshold);
        const int count = detail::Marked(first) + detail::Marked(second);
        const unsigned __int128 both = static_cast<unsigned __int128>(word) << 64 | previous;
        lower = static_cast<uint16_t>(both >> (16 * count));
        upper = static_cast<uint16_t>(both >> (16 * (count - 1)));
        previous += first >> 12; // 8 in each marked lane
        word += second >> 12;
        std::memcpy(m.cumFreq, &previous, sizeof previous);
        std::memcpy(m.cumFreq + 4, &word, sizeof word);
        return count - 1;
    }
    // The sums above the point are a prefix: whole words while a word's last sum is above
    // it, then part of the word holding the first sum at or below it.
    for (;; g += 4) {
        std::memcpy(&word, m.cumFreq + g, sizeof word);
        if (uint32_t{m.cumFreq[g + 3]} * scale <= point)
            break;
        previous = word;
        word += kEight;
        std::memcpy(m.cumFreq + g, &word, sizeof word);
    }
    const uint64_t above = detail::MarkAbove(word, scale, threshold);
    const int lanes = detail::Marked(above); // 0 to 3
    // The entry is lane lanes - 1 (the last sum of the word before when that is -1); taken
    // from the words in registers rather than read back from the stores.
    lower = static_cast<uint16_t>(word >> (16 * lanes));
    upper = static_cast<uint16_t>((word << 16 | previous >> 48) >> (16 * lanes));
    word += above >> 12;
    std::memcpy(m.cumFreq + g, &word, sizeof word);
    return g + lanes - 1;
}

#if defined(__x86_64__)
// RaiseFrequency for processors with AVX2, over the first 16 × Groups entries at once (the
// sums past the model's last entry are 0 and never marked): no branch depends on the data.
// Each 16 sums are widened to 32-bit lanes in the order unpack gives ([0-3 8-11] and
// [4-7 12-15]), so that packing the two comparisons back to 16 bits restores entry order
// for the masked raise; only the count of marks matters for the search, whatever their order.
template <int Groups>
[[gnu::target("avx2")]] inline int RaiseFrequencyAvx2(Model& m, uint32_t scale, uint32_t point, uint32_t& upper,
                                                     uint32_t& lower)
{
    static_assert(Groups >= 1 && 16 * Groups <= kModelSpan);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i factor = _mm256_set1_epi32(static_cast<int32_t>(scale));
    // Products and point stay below 2^28, so the signed comparison is exact.
    const __m256i limit = _mm256_set1_epi32(static_cast<int32_t>(point));
    __m256i sums[Groups], marks[Groups];
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g) {
        sums[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m.cumFreq + 16 * g));
        const __m256i low = _mm256_mullo_epi32(_mm256_unpacklo_epi16(sums[g], zero), factor);
        const __m256i high = _mm256_mullo_epi32(_mm256_unpackhi_epi16(sums[g], zero), factor);
        marks[g] = _mm256_packs_epi32(_mm256_cmpgt_epi32(low, limit), _mm256_cmpgt_epi32(high, limit));
    }
    // One bit per marked entry once packed to bytes; two for a single group's 16-bit marks.
    int count;
    if constexpr (Groups == 1) {
        count = std::popcount(static_cast<uint32_t>(_mm256_movemask_epi8(marks[0]))) / 2;
    } else {
        uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(marks[0], marks[1])));
        if constexpr (Groups == 3)
            bits |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(marks[2], zero)))} << 32;
        if constexpr (Groups == 4)
            bits |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(marks[2], marks[3])))}
                    << 32;
        count = std::popcount(bits);
    }
    const int i = count - 1;
    upper = m.cumFreq[i];
    lower = m.cumFreq[i + 1];
    const __m256i eight = _mm256_set1_epi16(8);
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(m.cumFreq + 16 * g),
                            _mm256_add_epi16(sums[g], _mm256_and_si256(marks[g], eight)));
    return i;
}
#endif

inline int RaiseFrequency(Model& m, uint32_t scale, uint32_t point)
{
    uint32_t upper, lower;
    return RaiseFrequency(m, scale, point, upper, lower);
}

// The entry whose range holds `target` (cumFreq[i + 1] <= target < cumFreq[i]).
inline int RaiseFrequency(Model& m, uint32_t target)
{
    return RaiseFrequency(m, 1, target);
}

// How many times the coder shifts after narrowing to [low, high] (16-bit values, low <= high):
// once for each leading bit on which they agree, then once for each step of the run where low
// has 01 and high 10 in its top bits (which drops the second bit). Marking the bits where they
// differ, except where low's 1 over high's 0 follows one place down, makes the count the
// number of leading unmarked bits: the first bit where they differ (low 0, high 1) is
// unmarked exactly when a straddle step follows it, and so is each straddling bit but the last.
constexpr int RenormalisingShift(uint32_t low, uint32_t high)
{
    const uint32_t stops = (low ^ high) & ~((low & ~high) << 1);
    return std::countl_zero(stops) - 16;
}

inline void LimitModel(Model& m)
{
    if (m.cumFreq[0] > kFrequencyLimit)
        UpdateModel(m);
}

// The nine models of a Quantum stream and their sizes for window exponent e.
struct Models {
    Model selector;
    Model literal[4];
    Model length;
    Model position3;
    Model position4;
    Model positionLong;
};

inline void InitModels(Models& m, int windowBits)
{
    const int slots = 2 * windowBits;
    InitModel(m.selector, kSelectorSymbols);
    for (Model& lit : m.literal)
        InitModel(lit, 64);
    InitModel(m.length, kLengthSlots);
    InitModel(m.position3, slots < 24 ? slots : 24);
    InitModel(m.position4, slots < 36 ? slots : 36);
    InitModel(m.positionLong, slots);
}

} // namespace quantum
