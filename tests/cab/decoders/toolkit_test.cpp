// The decoders' shared match copies against a byte-by-byte copy: every distance behind, ahead
// and in place, lengths around the piece sizes, and the bytes past the match left as they were.
#include "cab/decoders/toolkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is i * 37 + (i >> 3), kept to its low eight bits; the shifted term keeps the sequence
// from repeating with a short period, so a copy from a wrong offset yields different bytes. For
// example, i = 8 gives 296 + 1 = 297, stored as 41.
Bytes Pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 37 + (i >> 3));
    return bytes;
}

// The reference copy. It takes the buffer by value and moves one byte at a time from the lowest
// address up, so a source one byte behind the output repeats a single byte n times, as an
// overlapping match must.
Bytes ByteByByte(Bytes buffer, size_t out, size_t src, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) buffer[out + i] = buffer[src + i];
    return buffer;
}

enum class Copy { Match, Match16, Exact, Within };

// Runs the chosen copy on one buffer, with the output and source given as offsets from its start;
// only CopyMatchWithin is also given the buffer's end.
void CopyWith(Copy copy, uint8_t* buffer, size_t size, size_t out, size_t src, uint32_t n)
{
    switch (copy) {
    case Copy::Match: decoders::CopyMatch(buffer + out, buffer + src, n); break;
    case Copy::Match16: decoders::CopyMatch16(buffer + out, buffer + src, n); break;
    case Copy::Exact: decoders::CopyMatchExact(buffer + out, buffer + src, n); break;
    case Copy::Within: decoders::CopyMatchWithin(buffer + out, buffer + src, n, buffer + size); break;
    }
}

TEST(MatchCopy, EqualsAByteByByteCopyForEveryDistance)
{
    constexpr size_t kOut = 64, kSize = 256;
    const Bytes start = Pattern(kSize);
    for (Copy copy : {Copy::Match, Copy::Match16, Copy::Exact, Copy::Within})
        for (uint32_t n : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 100u})
            for (int distance = -40; distance <= 40; ++distance) {
                // distance is kOut - src: positive reads behind the output, zero copies in place.
                // With kOut 64 and distance in -40..40, src runs from 24 to 104, so src + n stays
                // at most 204 and out + n at most 164, both inside the 256 bytes.
                const size_t src = kOut - distance;  // negative: the source lies ahead
                Bytes buffer = start;
                CopyWith(copy, buffer.data(), kSize, kOut, src, n);
                // The whole buffer is compared, so any byte written beyond the n bytes of the
                // match also fails the test.
                EXPECT_EQ(buffer, ByteByByte(start, kOut, src, n))
                    << "copy " << int(copy) << ", n " << n << ", distance " << distance;
            }
}

TEST(MatchCopy, WithinTouchesNothingPastTheBufferEnd)
{
    constexpr size_t kSize = 64;
    const Bytes start = Pattern(kSize + 32);
    for (uint32_t n = 1; n <= 20; ++n)
        for (size_t distance : {1u, 3u, 8u, 20u}) {
            // The match ends exactly at the end given to CopyMatchWithin (kSize). The 32 pattern
            // bytes after it must stay as they were, because the comparison covers all kSize + 32
            // bytes.
            const size_t out = kSize - n;
            Bytes buffer = start;
            decoders::CopyMatchWithin(buffer.data() + out, buffer.data() + out - distance, n, buffer.data() + kSize);
            EXPECT_EQ(buffer, ByteByByte(start, out, out - distance, n)) << "n " << n << ", distance " << distance;
        }
}

}  // namespace
