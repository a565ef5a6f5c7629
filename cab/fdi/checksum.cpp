#include "cab/fdi/checksum.h"

#include "cab/decoders/toolkit.h"

uint32_t CSUMCompute(const void* pv, uint32_t cb, uint32_t seed) {
    const uint8_t* p = static_cast<const uint8_t*>(pv);
    // XOR is position-free within a word pair, so two 32-bit words go at a time.
    uint64_t pairs = 0;
    for (uint32_t n = cb / 8; n > 0; --n, p += 8)
        pairs ^= decoders::LoadLE64(p);
    uint32_t csum = seed ^ static_cast<uint32_t>(pairs) ^ static_cast<uint32_t>(pairs >> 32);
    if (cb & 4) {
        csum ^= decoders::LoadLE32(p);
        p += 4;
    }
    uint32_t last = 0;
    for (uint32_t rest = cb % 4; rest > 0; --rest) last = last << 8 | *p++;
    return csum ^ last;
}
