// The cabinet's data block checksum.
#pragma once
#include <cstdint>

// XOR of the input's little-endian 32-bit words into seed; the 1 to 3 bytes left over form a
// last word with the first of them in its highest used byte.
uint32_t CSUMCompute(const void* pv, uint32_t cb, uint32_t seed);

// The builds CSUMCompute picks from once per process, for tests to run each: Avx2 only where
// decoders::cpu::HasAvx2().
namespace csum {
uint32_t Baseline(const void* pv, uint32_t cb, uint32_t seed);
uint32_t Avx2(const void* pv, uint32_t cb, uint32_t seed);
} // namespace csum
