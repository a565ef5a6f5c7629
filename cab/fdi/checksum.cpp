#include "cab/fdi/checksum.h"

#include "cab/decoders/toolkit.h"

uint32_t CSUMCompute(const void* pv, uint32_t cb, uint32_t seed) {
    const uint8_t* p = static_cast<const uint8_t*>(pv);
    // XOR keeps every 4-byte lane apart, so 64 bytes at a time go into eight independent
    // 64-bit lanes (a loop the compiler turns into vector XORs) and fold together at the end.
    constexpr int kLanes = 8;
    uint64_t lanes[kLanes] = {};
    uint32_t rest = cb;
    for (; rest >= 8 * kLanes; rest -= 8 * kLanes, p += 8 * kLanes)
#pragma GCC unroll 8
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
