// The writer's view of a compression method: one folder's bytes in, the payloads of its
// data blocks out. Every block but the folder's last decodes to exactly 32768 bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace cabwriter {

struct EncodedBlock {
    std::vector<uint8_t> data;    // the block's payload as stored after its header
    uint32_t uncompressedSize;    // what it decodes to (at most 32768)
};

// Fills the buffer with the folder's next bytes, exactly `size` of them (a source that has
// fewer throws).
using FolderInput = std::function<void(uint8_t* buffer, size_t size)>;
// Takes one finished block: its payload and what it decodes to.
using BlockOutput = std::function<void(const uint8_t* payload, size_t size, uint32_t uncompressedSize)>;

class FolderEncoder {
public:
    virtual ~FolderEncoder() = default;
    // The folder's typeCompress word (method in bits 0-3, parameter in bits 8-12).
    virtual uint16_t typeCompress() const = 0;
    // Encodes a folder of `size` bytes read from `input` as the encoder needs them, handing
    // every block to `output` in order once it is complete; called once per folder, on a
    // fresh encoder state. Stored and MSZIP data stream through a buffer of two blocks, LZX
    // and Quantum data through their window and a bounded look-ahead.
    virtual void encodeStream(const FolderInput& input, uint64_t size, const BlockOutput& output) = 0;
    // Encodes a whole folder held in memory.
    std::vector<EncodedBlock> encodeFolder(const uint8_t* data, size_t size);
};

// One folder's encoding fed in pieces: write() takes the folder's bytes in pieces of any
// size as they come, blocks go to the output as soon as they are complete, and finish()
// ends the folder once all its bytes are written. The output does not depend on how the
// bytes were cut into pieces.
class FolderStream {
public:
    virtual ~FolderStream() = default;
    virtual void write(const uint8_t* data, size_t size) = 0;
    virtual void finish() = 0;
};

// Reads a folder of `size` bytes from `input` in pieces of 64 KB into `stream`, then
// finishes it.
void FeedStream(FolderStream& stream, const FolderInput& input, uint64_t size);

} // namespace cabwriter
