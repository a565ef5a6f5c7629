#include "cab/fdi/checksum.h"

#include "cab/decoders/cpu.h"
#include "cab/decoders/toolkit.h"

namespace {

// XOR keeps every 4-byte lane apart, so 128 bytes at a time go into sixteen independent
// 64-bit lanes (a loop the compiler turns into vector XORs) that fold together at the end.
[[gnu::always_inline]] inline uint32_t Fold(const uint8_t* p, uint32_t cb, uint32_t seed) {
    constexpr int kLanes = 16;
    uint64_t lanes[kLanes] = {};
    uint32_t rest = cb;
    for (; rest >= 8 * kLanes; rest -= 8 * kLanes, p += 8 * kLanes)
#pragma GCC unroll 16
        for (int i = 0; i < kLanes; ++i) lanes[i] ^= decoders::LoadLE64(p + 8 * i);
    for (; rest >= 8; rest -= 8, p += 8) lanes[0] ^= decoders::LoadLE64(p);
    uint64_t pairs = 0;
    for (uint64_t lane : lanes) pairs ^= lane;
    uint32_t csum = seed ^ static_cast<uint32_t>(pairs) ^ static_cast<uint32_t>(pairs >> 32);
    if (rest >= 4) {
        csum ^= decoders::LoadLE32(p);
        p += 4;
        rest -= 4;
    }
    uint32_t last = 0;
    for (; rest > 0; --rest) last = last << 8 | *p++;
    return csum ^ last;
}

} // namespace

namespace csum {

uint32_t Baseline(const void* pv, uint32_t cb, uint32_t seed) { return Fold(static_cast<const uint8_t*>(pv), cb, seed); }

#if defined(__x86_64__)
// The same loop with 32-byte vectors, where the processor has them.
[[gnu::target("avx2")]] uint32_t Avx2(const void* pv, uint32_t cb, uint32_t seed) {
    return Fold(static_cast<const uint8_t*>(pv), cb, seed);
}
#else
uint32_t Avx2(const void* pv, uint32_t cb, uint32_t seed) { return Baseline(pv, cb, seed); }
#endif

} // namespace csum

uint32_t CSUMCompute(const void* pv, uint32_t cb, uint32_t seed) {
    static const auto fold = decoders::cpu::HasAvx2() ? csum::Avx2 : csum::Baseline;
    return fold(pv, cb, seed);
}
