/*
 * Implements SlidingWindow's buffer handling. The constructor rejects folders of 2 GB or more and
 * sizes the buffer from the history and look-ahead bounds. append() copies arriving bytes into
 * free space; once the buffer is full it first slides to the front the bytes still needed.
 * checkComplete() confirms that the whole folder arrived.
 */
#include "tools/cabwriter/sliding_window.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cabwriter {

// Twice the bytes it must hold: the history is moved to the front at most once per history
// and look-ahead's worth of input.
namespace {

size_t CheckedSize(uint64_t size)
{
    if (size > 0x7FFFFFFF)
        throw std::runtime_error("an LZX or Quantum folder holds less than 2 GB");
    return size_t(size);
}

} // namespace

SlidingWindow::SlidingWindow(uint64_t folderSize, size_t history, size_t ahead)
    : size_(CheckedSize(folderSize)), buffer_(2 * (history + ahead)), history_(history)
{
}

void SlidingWindow::checkComplete() const
{
    if (end() != size_)
        throw std::logic_error("a folder finished before all its bytes were written");
}

size_t SlidingWindow::append(const uint8_t* data, size_t size, uint64_t encodePos)
{
    if (filled_ == buffer_.size()) {
        // The first position still needed lies `history_` bytes before encodePos. For example,
        // with history 4096 and encodePos 10000, keep is 5904; from base_ 0 that drops 5904 bytes.
        const uint64_t keep = encodePos > history_ ? encodePos - history_ : 0;
        // Nothing before `keep` can be freed, so a full buffer would take no bytes and write()
        // would loop without progress.
        if (keep <= base_)
            throw std::logic_error("an encoder let more input arrive than its window holds");
        const size_t drop = size_t(keep - base_);
        std::memmove(buffer_.data(), buffer_.data() + drop, filled_ - drop);
        filled_ -= drop;
        base_ = keep;
    }
    // This may take only part of the input; write() then lets the encoder advance encodePos and
    // calls again.
    const size_t n = std::min(size, buffer_.size() - filled_);
    if (n > 0)
        std::memcpy(buffer_.data() + filled_, data, n);
    filled_ += n;
    return n;
}

} // namespace cabwriter
