#include "tools/cabwriter/encoder.h"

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

} // namespace cabwriter
