// The input of a streaming encoder: bytes addressed by their position in the folder, of which
// it keeps a history before the position being encoded and what has arrived after it, in a
// buffer whose size depends on those two bounds and not on the folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cabwriter {

class SlidingWindow {
public:
    // history: bytes kept before the position being encoded; ahead: the most bytes past that
    // position the encoder lets arrive before it encodes them.
    SlidingWindow(size_t history, size_t ahead);

    // Takes what fits of data[0, size) and returns how many bytes it took, dropping bytes
    // more than `history` before `encodePos` when it needs room.
    size_t append(const uint8_t* data, size_t size, uint64_t encodePos);
    // Positions from end() - (bytes kept) to end() are held.
    uint8_t* at(uint64_t pos) { return buffer_.data() + (pos - base_); }
    const uint8_t* at(uint64_t pos) const { return buffer_.data() + (pos - base_); }
    uint64_t end() const { return base_ + filled_; }

private:
    std::vector<uint8_t> buffer_;
    size_t history_;
    uint64_t base_ = 0;  // the position of buffer_[0]
    size_t filled_ = 0;
};

} // namespace cabwriter
