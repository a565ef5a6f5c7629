// What the decoders share for speed: little-endian loads and stores, and the match copy of an
// LZ77 decoder that may write a few bytes past the match while leaving them as they were.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace decoders {

static_assert(std::endian::native == std::endian::little, "loads are little-endian memory reads");

inline uint32_t LoadLE32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t LoadLE64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Eight bytes as a big-endian value: the first byte in the highest bits.
inline uint64_t LoadBE64(const uint8_t* p) { return __builtin_bswap64(LoadLE64(p)); }
inline void StoreLE32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void StoreLE64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Copies n >= 1 bytes from src to out inside one buffer with the result of a byte-by-byte
// copy: a source less than n bytes behind repeats its last bytes, one ahead is read before it
// is overwritten, one equal to out leaves the bytes as they are. Works in 8-byte pieces that
// may read up to 7 bytes past src + n and write up to 7 past out + n; those are put back
// afterwards, since they may still be history that a later match reads. So both src + n + 8 and out + n + 8 must lie inside the buffer.
[[gnu::always_inline]] inline void CopyMatch(uint8_t* out, const uint8_t* src, uint32_t n)
{
    const uint64_t after = LoadLE64(out + n);
    uint8_t* const stop = out + n;
    const uintptr_t gap = uintptr_t(out) - uintptr_t(src);  // huge when src is ahead
    if (gap >= 8) {
        do {
            StoreLE64(out, LoadLE64(src));
            out += 8;
            src += 8;
        } while (out < stop);
    } else if (gap == 1) {
        const uint64_t run = *src * 0x0101010101010101ull;
        do {
            StoreLE64(out, run);
            out += 8;
        } while (out < stop);
    } else if (gap != 0) {
        // Each piece carries `gap` right bytes: the ones it reads below out.
        do {
            StoreLE64(out, LoadLE64(out - gap));
            out += gap;
        } while (out < stop);
    }
    StoreLE64(stop, after);
}

// CopyMatch in 16-byte pieces when the source lies at least 16 bytes behind or anywhere ahead,
// so that a short match is one load and one store; others go to CopyMatch. Reads and writes up
// to 15 bytes past src + n and out + n (put back afterwards): src + n + 16 and out + n + 16
// must lie inside the buffer.
[[gnu::always_inline]] inline void CopyMatch16(uint8_t* out, const uint8_t* src, uint32_t n)
{
    const uintptr_t gap = uintptr_t(out) - uintptr_t(src);  // huge when src is ahead
    if (gap < 16) {
        CopyMatch(out, src, n);
        return;
    }
    uint8_t after[16];
    std::memcpy(after, out + n, 16);
    uint8_t* const stop = out + n;
    do {
        // Loaded whole before the store: a source just ahead is read before it is overwritten.
        uint8_t piece[16];
        std::memcpy(piece, src, 16);
        std::memcpy(out, piece, 16);
        out += 16;
        src += 16;
    } while (out < stop);
    std::memcpy(stop, after, 16);
}

// Copies n bytes from src to out inside one buffer, one byte at a time in effect, touching no
// byte outside the n destination bytes: for copies near a buffer's end, or whose source lies
// ahead of the destination.
inline void CopyMatchExact(uint8_t* out, const uint8_t* src, uint32_t n)
{
    if (src + n <= out || out + n <= src)
        std::memcpy(out, src, n);
    else if (src + 1 == out)
        std::memset(out, *src, n);
    else
        for (uint32_t i = 0; i < n; ++i) out[i] = src[i];
}

// CopyMatch where the buffer ending at `limit` leaves it room, else CopyMatchExact.
[[gnu::always_inline]] inline void CopyMatchWithin(uint8_t* out, const uint8_t* src, uint32_t n,
                                                   const uint8_t* limit)
{
    if (uint32_t(limit - out) >= n + 8 && uint32_t(limit - src) >= n + 8) [[likely]]
        CopyMatch(out, src, n);
    else
        CopyMatchExact(out, src, n);
}

}  // namespace decoders
