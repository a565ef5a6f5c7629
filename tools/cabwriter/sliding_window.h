// The input of a streaming encoder: bytes addressed by their position in the folder, of which
// it keeps a history before the position being encoded and what has arrived after it, in a
// buffer whose size depends on those two bounds and not on the folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace cabwriter {

class SlidingWindow {
public:
    // folderSize: the bytes the folder has (less than 2 GB, so positions fit 31 bits);
    // history: bytes kept before the position being encoded; ahead: the most bytes past that
    // position the encoder lets arrive before it encodes them.
    SlidingWindow(uint64_t folderSize, size_t history, size_t ahead);

    // Takes data[0, n) in turns, calling encode() after each: it encodes what has arrived
    // and moves `encodePos` on. Bytes more than `history` before encodePos are dropped.
    template <typename Encode>
    void write(const uint8_t* data, size_t n, const size_t& encodePos, Encode encode)
    {
        if (n > size_ - end())
            throw std::logic_error("more bytes written than the folder holds");
        while (n > 0) {
            const size_t taken = append(data, n, encodePos);
            data += taken;
            n -= taken;
            encode();
        }
    }
    // Refuses to end a folder before all its bytes have arrived.
    void checkComplete() const;

    size_t size() const { return size_; }
    // Positions from end() - (bytes kept) to end() are held.
    uint8_t* at(uint64_t pos) { return buffer_.data() + (pos - base_); }
    const uint8_t* at(uint64_t pos) const { return buffer_.data() + (pos - base_); }
    uint64_t end() const { return base_ + filled_; }

private:
    size_t append(const uint8_t* data, size_t n, uint64_t encodePos);

    size_t size_;
    std::vector<uint8_t> buffer_;
    size_t history_;
    uint64_t base_ = 0;  // the position of buffer_[0]
    size_t filled_ = 0;
};

} // namespace cabwriter
