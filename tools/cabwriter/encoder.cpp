/*
 * encodeFolder adapts an in-memory folder to encodeStream by copying consecutive slices on request
 * and collecting each finished block. FeedStream pushes a folder through a FolderStream in pieces
 * of at most 64 KiB, then finishes it.
 */
#include "tools/cabwriter/encoder.h"

#include <algorithm>
#include <cstring>

namespace cabwriter {

std::vector<EncodedBlock> FolderEncoder::encodeFolder(const uint8_t* data, size_t size)
{
    size_t done = 0;
    std::vector<EncodedBlock> blocks;
    encodeStream(
        [&](uint8_t* buffer, size_t n) {
            if (n > 0)  // an empty folder has no data to point at
                std::memcpy(buffer, data + done, n), done += n;
        },
                 size,
                 [&](const uint8_t* payload, size_t n, uint32_t uncompressed) {
                     blocks.push_back({std::vector<uint8_t>(payload, payload + n), uncompressed});
                 });
    return blocks;
}

void FeedStream(FolderStream& stream, const FolderInput& input, uint64_t size)
{
    // The buffer is sized min(size, 64 KiB). A zero-byte folder allocates nothing and goes
    // straight to finish().
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(size, 1u << 16)));
    for (uint64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), size - done));
        input(piece.data(), n);
        stream.write(piece.data(), n);
        done += n;
    }
    stream.finish();
}

} // namespace cabwriter
