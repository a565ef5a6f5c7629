#include "tools/cabwriter/mszip_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <zlib.h>

namespace cabwriter {
namespace {

// The reader's input buffer holds at most this many bytes of one MSZIP block.
constexpr size_t kMaxPayload = 32768 + 12;

// A block zlib cannot shrink below the limit is written as one stored deflate block.
std::vector<uint8_t> StoredDeflate(const uint8_t* data, size_t n)
{
    std::vector<uint8_t> out{'C', 'K', 0x01, uint8_t(n), uint8_t(n >> 8), uint8_t(~n),
                             uint8_t(~n >> 8)};
    out.insert(out.end(), data, data + n);
    return out;
}

} // namespace

void MszipEncoder::encodeStream(const FolderInput& input, uint64_t size, const BlockOutput& output)
{
    z_stream z{};
    if (deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib deflateInit2 failed");
    // Two blocks of input: the one being encoded and the one before it, its dictionary.
    std::vector<uint8_t> window(2 * 32768), out(kMaxPayload);
    uint8_t* previous = window.data();
    uint8_t* current = window.data() + 32768;
    for (uint64_t pos = 0; pos < size; pos += 32768) {
        const size_t n = size_t(std::min<uint64_t>(32768, size - pos));
        input(current, n);
        deflateReset(&z);
        if (pos > 0)
            deflateSetDictionary(&z, previous, 32768);
        out[0] = 'C';
        out[1] = 'K';
        z.next_in = current;
        z.avail_in = uInt(n);
        z.next_out = out.data() + 2;
        z.avail_out = uInt(out.size() - 2);
        if (deflate(&z, Z_FINISH) == Z_STREAM_END) {
            output(out.data(), size_t(z.next_out - out.data()), uint32_t(n));
        } else {
            const std::vector<uint8_t> stored = StoredDeflate(current, n);
            output(stored.data(), stored.size(), uint32_t(n));
        }
        std::swap(previous, current);
    }
    deflateEnd(&z);
}

} // namespace cabwriter
