/*
 * Splits the folder into blocks of up to 32768 bytes and emits each unchanged, so every block's
 * payload length equals its uncompressed size.
 */
#include "tools/cabwriter/stored_encoder.h"

#include <algorithm>

namespace cabwriter {

void StoredEncoder::encodeStream(const FolderInput& input, uint64_t size, const BlockOutput& output)
{
    std::vector<uint8_t> block(32768);
    for (uint64_t pos = 0; pos < size; pos += 32768) {
        const size_t n = size_t(std::min<uint64_t>(32768, size - pos));
        input(block.data(), n);
        output(block.data(), n, uint32_t(n));
    }
}

} // namespace cabwriter
