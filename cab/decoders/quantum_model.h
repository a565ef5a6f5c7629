// Quantum slot tables and adaptive frequency models. Shared by the decoder and the writer's
// encoder, which must adapt their models in exactly the same way.
#pragma once
#include <bit>
#include <cstddef>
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

// A model takes 256 bytes, so that a decoder finds one in an array by a shift of its index,
// and its sums start on a cache line.
struct alignas(64) Model {
    uint16_t cumFreq[kModelSpan];
    uint8_t symbol[kModelSpan];
    int32_t symbols;
    int32_t updatesLeft;
};
static_assert(sizeof(Model) == 256);

inline void InitModel(Model& m, int symbols)
{
    m = {};
    m.symbols = symbols;
    m.updatesLeft = 4;
    for (int i = 0; i <= symbols; ++i) {
        m.cumFreq[i] = static_cast<uint16_t>(symbols - i);
        m.symbol[i] = static_cast<uint8_t>(i);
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
                const uint16_t f = cum[i];
                const uint8_t s = m.symbol[i];
                cum[i] = cum[j];
                m.symbol[i] = m.symbol[j];
                cum[j] = f;
                m.symbol[j] = s;
            }
    for (int i = n - 1; i >= 0; --i)
        cum[i] = static_cast<uint16_t>(cum[i] + cum[i + 1]);
}

namespace detail {

// The value, with its making hidden from the compiler: it would turn a multiplication by it
// into a longer multiply, shift and add.
template <class T>
[[gnu::always_inline]] inline T Opaque(T v)
{
    asm("" : "+r"(v));
    return v;
}

// For the four sums of a word: bit 31 of a 32-bit lane marked when sum × scale >= threshold's
// lanes, the even entries in `even` and the odd ones in `odd`. Products and threshold stay
// below 2^28, so in each 32-bit lane (sum × scale | 2^31) - threshold keeps bit 31 exactly
// when sum × scale >= threshold, and never borrows from the next lane.
struct Marks {
    uint64_t even, odd;
    // Bit 15 of each marked sum's lane.
    uint64_t lanes() const { return even >> 16 | odd; }
};

inline Marks MarkAbove(uint64_t word, uint32_t scale, uint64_t threshold)
{
    constexpr uint64_t kEvenLanes = 0x0000'FFFF'0000'FFFF;
    constexpr uint64_t kTop32 = 0x8000'0000'8000'0000;
    return {(((word & kEvenLanes) * scale | kTop32) - threshold) & kTop32,
            ((((word >> 16) & kEvenLanes) * scale | kTop32) - threshold) & kTop32};
}

// How many of a word's sums are marked (they are a prefix of its lanes): 0 to 4.
inline int Marked(uint64_t above)
{
    constexpr uint64_t kTop16 = 0x8000'8000'8000'8000;
    return std::countr_zero(~above & kTop16) >> 4;
}

} // namespace detail

// Finds the entry i that holds the point (offset + 1) × total - 1 on a scale of `scale` per
// unit of frequency (cumFreq[i + 1] × scale <= point < cumFreq[i] × scale) and raises its
// frequency by adding 8 to the sums of entries 0..i, which are exactly the sums above the
// point; returns i, and gives the entry's sums cumFreq[i] and cumFreq[i + 1] as they were
// before. Callers read what else they need of the entry, then call LimitModel. The point
// comes as offset and total so that the branch-free search can make its threshold with one
// multiply-add. The sums are taken four to a 64-bit word (entry k of a word is its lane k);
// `Symbols` bounds the model's size, and a model of at most 7 symbols is searched without a
// branch. Products and point stay below 2^28.
template <int Symbols = kMaxModelSymbols>
[[gnu::always_inline]] inline int RaiseFrequency(Model& m, uint32_t scale, uint32_t offset, uint32_t total,
                                                 uint32_t& upper, uint32_t& lower)
{
    static_assert(std::endian::native == std::endian::little, "entry k of a word is its lane k");
    constexpr uint64_t kEight = 0x0008'0008'0008'0008;
    constexpr uint64_t kBothLanes = 0x0000'0001'0000'0001;
    if constexpr (Symbols < 8) {
        // Both words (entries 0..7, entry 7 being 0 at the latest); the second has marks
        // only when the first is marked whole. The threshold is point + 1 in both lanes.
        const uint64_t threshold = (offset + 1) * detail::Opaque(total * kBothLanes);
        uint64_t first, second;
        std::memcpy(&first, m.cumFreq, sizeof first);
        std::memcpy(&second, m.cumFreq + 4, sizeof second);
        const detail::Marks a = detail::MarkAbove(first, scale, threshold);
        const detail::Marks b = detail::MarkAbove(second, scale, threshold);
        // All marks in different bits, counted at once.
        const auto count = static_cast<unsigned>(std::popcount((a.even | a.odd >> 1) | (b.even >> 2 | b.odd >> 3)));
        // Read from memory: taken from the words, a compiler makes branches of it.
        upper = m.cumFreq[count - 1];
        lower = m.cumFreq[count];
        first += a.lanes() >> 12; // 8 in each marked lane
        second += b.lanes() >> 12;
        std::memcpy(m.cumFreq, &first, sizeof first);
        std::memcpy(m.cumFreq + 4, &second, sizeof second);
        return static_cast<int>(count - 1);
    }
    const uint32_t point = offset * total + (total - 1);
    const uint64_t threshold = (point + 1) * kBothLanes;
    // The sums above the point are a prefix: whole words while a word's last sum is above
    // it, then part of the word holding the first sum at or below it.
    uint64_t word, previous = 0; // previous: the word before, as it was before the raise
    int g = 0;
    for (;; g += 4) {
        std::memcpy(&word, m.cumFreq + g, sizeof word);
        if (uint32_t{m.cumFreq[g + 3]} * scale <= point)
            break;
        previous = word;
        word += kEight;
        std::memcpy(m.cumFreq + g, &word, sizeof word);
    }
    const uint64_t above = detail::MarkAbove(word, scale, threshold).lanes();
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
namespace detail {

// The sum of n counts as a balanced tree of additions, not a chain.
template <int N>
[[gnu::always_inline]] inline unsigned SumTree(const unsigned* counts)
{
    if constexpr (N == 1)
        return counts[0];
    else
        return SumTree<N / 2>(counts) + SumTree<N - N / 2>(counts + N / 2);
}

} // namespace detail

// RaiseFrequency for processors with AVX2, over the first 16 × Groups entries at once (the
// sums past the model's last entry are 0 and never marked): no branch depends on the data.
// A sum is above the point when point - sum × scale is negative. Each 16 sums are widened to
// 32-bit lanes in the order unpack gives ([0-3 8-11] and [4-7 12-15]), so that packing the
// differences back to 16 bits restores entry order; their signs spread over each 16-bit lane
// mark the entries for both the count (two mask bits per entry, so the number of bits is the
// byte offset of the entry after) and the raise.
template <int Groups>
[[gnu::target("avx2,popcnt")]] inline int RaiseFrequencyAvx2(Model& m, uint32_t scale, uint32_t offset,
                                                            uint32_t total, uint32_t& upper, uint32_t& lower)
{
    static_assert(Groups >= 1 && 16 * Groups <= kModelSpan);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i factor = _mm256_set1_epi32(static_cast<int32_t>(scale));
    // Products and point stay below 2^28, so the differences cannot overflow. The point is
    // made as one multiply-add: the compiler would otherwise make (offset + 1) × total - 1.
    const __m256i point = _mm256_set1_epi32(static_cast<int32_t>(offset * total + detail::Opaque(total - 1)));
    __m256i sums[Groups], marks[Groups];
    unsigned bits[Groups];
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g) {
        sums[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m.cumFreq + 16 * g));
        const __m256i low = _mm256_mullo_epi32(_mm256_unpacklo_epi16(sums[g], zero), factor);
        const __m256i high = _mm256_mullo_epi32(_mm256_unpackhi_epi16(sums[g], zero), factor);
        marks[g] = _mm256_srai_epi16(_mm256_packs_epi32(_mm256_sub_epi32(point, low), _mm256_sub_epi32(point, high)), 15);
        bits[g] = static_cast<unsigned>(std::popcount(static_cast<uint32_t>(_mm256_movemask_epi8(marks[g]))));
    }
    const unsigned twice = detail::SumTree<Groups>(bits); // bytes up to the entry after
    const auto* sumBytes = reinterpret_cast<const uint8_t*>(m.cumFreq);
    uint16_t sum;
    std::memcpy(&sum, sumBytes + twice - 2, sizeof sum);
    upper = sum;
    std::memcpy(&sum, sumBytes + twice, sizeof sum);
    lower = sum;
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g) {
        const __m256i eights = _mm256_and_si256(marks[g], _mm256_set1_epi16(8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(m.cumFreq + 16 * g), _mm256_add_epi16(sums[g], eights));
    }
    return static_cast<int>(twice / 2 - 1);
}

// RaiseFrequencyAvx2 for models of at most 7 symbols: their 8 sums in one register, in
// entry order.
[[gnu::target("avx2,popcnt")]] inline int RaiseFrequencyAvx2Eight(Model& m, uint32_t scale, uint32_t offset,
                                                                 uint32_t total, uint32_t& upper, uint32_t& lower)
{
    const __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.cumFreq));
    const __m256i point = _mm256_set1_epi32(static_cast<int32_t>(offset * total + detail::Opaque(total - 1)));
    const __m256i products = _mm256_mullo_epi32(_mm256_cvtepu16_epi32(sums), _mm256_set1_epi32(static_cast<int32_t>(scale)));
    const __m256i differences = _mm256_sub_epi32(point, products);
    const auto count = static_cast<unsigned>(std::popcount(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(differences)))));
    upper = m.cumFreq[count - 1];
    lower = m.cumFreq[count];
    const __m128i signs = _mm_packs_epi32(_mm256_castsi256_si128(differences), _mm256_extracti128_si256(differences, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m.cumFreq), _mm_add_epi16(sums, _mm_slli_epi16(_mm_srli_epi16(signs, 15), 3)));
    return static_cast<int>(count - 1);
}
#endif

// The entry whose range holds `target` (cumFreq[i + 1] <= target < cumFreq[i]).
inline int RaiseFrequency(Model& m, uint32_t target)
{
    uint32_t upper, lower;
    return RaiseFrequency(m, 1, target, 1, upper, lower);
}

// How many times the coder shifts after narrowing to [low, high], given as 16-bit registers
// in the top bits of 64-bit words: once for each leading bit on which they agree, then once
// for each step of the run where low has 01 and high 10 in its top bits (which drops the
// second bit). Marking the bits where they differ, except where low's 1 over high's 0 follows
// one place down, makes the count the number of leading unmarked bits: the first bit where
// they differ (low 0, high 1) is unmarked exactly when a straddle step follows it, and so is
// each straddling bit but the last. Each shift doubles high - low + 1, which stays at most
// 2^16, so for high >= low + 2 there are at most 14, the last mark at bit 1 or above decides,
// and the bits below the registers may hold anything (the decoder leaves fractions there).
constexpr int RenormalisingShift(uint64_t low, uint64_t high)
{
    const uint64_t stops = (low ^ high) & ~((low & ~high) << 1);
    return std::countl_zero(stops);
}

inline void LimitModel(Model& m)
{
    if (m.cumFreq[0] > kFrequencyLimit)
        UpdateModel(m);
}

// The nine models of a Quantum stream and their sizes for window exponent e. The models that
// follow the selector's symbol s lie in its order, so that a decoder can find the second
// model of any item from s alone (AfterSelector).
struct Models {
    Model selector;
    Model literal[4];
    Model position3;
    Model position4;
    Model length;
    Model positionLong;
};

// The model of the symbol after selector symbol s: literal model s, or for matches the
// position model of 3- and 4-byte matches or the length model.
inline Model& AfterSelector(Models& m, int s)
{
    static_assert(offsetof(Models, position3) == offsetof(Models, literal) + 4 * sizeof(Model) &&
                  offsetof(Models, position4) == offsetof(Models, position3) + sizeof(Model) &&
                  offsetof(Models, length) == offsetof(Models, position4) + sizeof(Model));
    return *reinterpret_cast<Model*>(reinterpret_cast<char*>(&m) + offsetof(Models, literal) + s * sizeof(Model));
}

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
