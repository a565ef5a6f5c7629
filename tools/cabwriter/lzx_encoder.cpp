// LZX encoder: hash-chain match finder with one-step lazy evaluation and the three repeated
// offsets; per block, length-limited canonical codes and the cheapest block type. The input
// streams through a sliding window: memory follows the window and the block size, not the
// folder.
#include "tools/cabwriter/lzx_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "cab/decoders/lzx_format.h"
#include "tools/cabwriter/sliding_window.h"

namespace cabwriter {
namespace {

using namespace lzx;

// Low bits of typeCompress. typeCompress() puts the window bits in bits 8-12.
constexpr uint16_t kMethodLzx = 3;
// The translation size written into the first block header. ApplyE8 also uses it as the boundary
// between absolute and wrapped targets.
constexpr uint32_t kE8FileSize = 12000000;
// Only frames with an index below this are translated.
constexpr uint32_t kE8Frames = 32768;
// A match at least this long is taken at once, without a lazy look at the next position.
constexpr int kNiceLength = 64;
// Pretree lengths are written in 4 bits each, so 15 is the largest that fits.
constexpr int kMaxPretreeLength = 15;
// Aligned-tree lengths are written in 3 bits each.
constexpr int kMaxAlignedLength = 7;

// 16-bit little-endian words, filled from their most significant bit.
class BitWriter {
public:
    // Bits collect in a 64-bit accumulator, and every 16 are flushed as a little-endian word.
    // Values are OR'ed in unmasked, so each must fit in n bits. Example: Put(1, 1) then Put(0, 15)
    // gives the word 0x8000, stored as bytes 0x00, 0x80.
    explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
    void Put(uint32_t value, int n)
    {
        acc_ = (acc_ << n) | value;
        count_ += n;
        while (count_ >= 16) {
            count_ -= 16;
            const uint32_t word = static_cast<uint32_t>(acc_ >> count_);
            out_->push_back(static_cast<uint8_t>(word));
            out_->push_back(static_cast<uint8_t>(word >> 8));
        }
    }
    // Pads with zero bits to the next 16-bit boundary. Nothing is written when already aligned.
    void Align()
    {
        if (count_)
            Put(0, 16 - count_);
    }
    int pending() const { return count_; }
    // Bytes written plus pending bits. TreeBits measures the cost of the trees with it.
    size_t bits() const { return out_->size() * 8 + count_; }

private:
    std::vector<uint8_t>* out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// Huffman code lengths of at most maxLength bits, always a complete code (a lone symbol gets
// a partner) or all zeros when no symbol occurs.
void BuildLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths)
{
    // Builds a Huffman tree with two queues over the weight-sorted symbols. If the deepest leaf
    // exceeds maxLength, it flattens the weights and rebuilds until the code fits.
    std::fill(lengths, lengths + n, 0);
    std::vector<uint32_t> weight(freq, freq + n);
    std::vector<int> syms;
    for (int i = 0; i < n; ++i)
        if (weight[i])
            syms.push_back(i);
    if (syms.empty())
        return;
    // A lone symbol is paired with symbol 1 if it is symbol 0, and with symbol 0 otherwise, both
    // at length 1. Example: only symbol 3 occurs, so symbols 3 and 0 get length 1.
    if (syms.size() == 1) {
        lengths[syms[0]] = 1;
        lengths[syms[0] == 0 ? 1 : 0] = 1;
        return;
    }
    const int m = static_cast<int>(syms.size());
    std::vector<uint64_t> w(2 * m);
    std::vector<int> parent(2 * m), depth(2 * m);
    for (;;) {
        std::stable_sort(syms.begin(), syms.end(),
                         [&](int a, int b) { return weight[a] < weight[b]; });
        for (int i = 0; i < m; ++i)
            w[i] = weight[syms[i]];
        // Two queues: sorted leaves, and internal nodes in the order they are made.
        int leaf = 0, inner = m, made = m;
        // Takes the lighter of the next leaf and the next internal node, preferring the leaf on a
        // tie.
        auto take = [&] {
            if (leaf < m && (inner == made || w[leaf] <= w[inner]))
                return leaf++;
            return inner++;
        };
        // m leaves need m - 1 internal nodes, and the last one made, index 2m - 2, is the root.
        for (; made < 2 * m - 1; ++made) {
            const int a = take(), b = take();
            w[made] = w[a] + w[b];
            parent[a] = parent[b] = made;
        }
        depth[2 * m - 2] = 0;
        int longest = 0;
        // A parent always has a higher index than its children, so one descending pass sets each
        // depth after its parent's.
        for (int i = 2 * m - 3; i >= 0; --i) {
            depth[i] = depth[parent[i]] + 1;
            longest = std::max(longest, depth[i]);
        }
        if (longest <= maxLength) {
            for (int i = 0; i < m; ++i)
                lengths[syms[i]] = static_cast<uint8_t>(depth[i]);
            return;
        }
        // Halving while OR-ing in 1 keeps every symbol present and evens out the weights. Example:
        // 1, 1, 2, 4, 8 become 1, 1, 1, 3, 5.
        for (int s : syms)
            weight[s] = (weight[s] >> 1) | 1;
    }
}

void CanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes)
{
    // Assigns codes in symbol order within each length. The first code of each length is the
    // previous length's first code plus its count, doubled. Example: lengths {2, 1, 2} give symbol
    // 1 the code 0, and symbols 0 and 2 the codes 10 and 11.
    uint32_t count[kMaxCodeLength + 1] = {};
    for (int i = 0; i < n; ++i)
        count[lengths[i]]++;
    // Unused symbols must not take up code space.
    count[0] = 0;
    uint32_t next[kMaxCodeLength + 1] = {};
    for (int len = 2; len <= kMaxCodeLength; ++len)
        next[len] = (next[len - 1] + count[len - 1]) << 1;
    for (int i = 0; i < n; ++i)
        codes[i] = lengths[i] ? static_cast<uint16_t>(next[lengths[i]]++) : 0;
}

// A list of code lengths, sent as changes against the previous lengths through a pretree.
void WriteLengths(BitWriter& bw, const uint8_t* lengths, const uint8_t* previous, int count)
{
    struct Item {
        uint8_t sym, extraBits, extra, second;
    };
    std::vector<Item> items;
    uint32_t freq[kPretreeSymbols] = {};
    // The pretree symbol for a new length is the previous length minus the new one, mod 17.
    // Example: previous 3 and new 5 give 15.
    auto delta = [&](int i, int value) { return static_cast<uint8_t>((previous[i] + 17 - value) % 17); };
    for (int i = 0; i < count;) {
        int run = 1;
        while (i + run < count && lengths[i + run] == lengths[i])
            ++run;
        Item item{};
        int used = 1;
        // A zero run of 20 to 51 uses symbol 18 with 5 extra bits. A longer run is cut, and its
        // remainder becomes the next item.
        if (lengths[i] == 0 && run >= 20) {
            used = std::min(run, 51);
            item = {18, 5, static_cast<uint8_t>(used - 20), 0};
        } else if (lengths[i] == 0 && run >= 4) {
            used = run;
            item = {17, 4, static_cast<uint8_t>(used - 4), 0};
        } else if (run >= 4) {
            used = std::min(run, 5);
            item = {19, 1, static_cast<uint8_t>(used - 4), delta(i, lengths[i])};
            // The delta that follows symbol 19 is itself coded with the pretree, so it is counted
            // too.
            freq[item.second]++;
        } else {
            item = {delta(i, lengths[i]), 0, 0, 0};
        }
        freq[item.sym]++;
        items.push_back(item);
        i += used;
    }
    uint8_t preLengths[kPretreeSymbols];
    uint16_t preCodes[kPretreeSymbols];
    BuildLengths(freq, kPretreeSymbols, kMaxPretreeLength, preLengths);
    CanonicalCodes(preLengths, kPretreeSymbols, preCodes);
    // Every pretree length is sent first, 4 bits each, before the items that use those codes.
    for (uint8_t len : preLengths)
        bw.Put(len, 4);
    for (const Item& item : items) {
        bw.Put(preCodes[item.sym], preLengths[item.sym]);
        if (item.extraBits)
            bw.Put(item.extra, item.extraBits);
        if (item.sym == 19)
            bw.Put(preCodes[item.second], preLengths[item.second]);
    }
}

// Rewrites the relative operands of 0xE8 bytes in one frame, of n bytes from folder position
// `start`, as the decoder's translation expects them. Operands that reach into the frame's
// last six bytes stay as they are: the decoder reads those bytes as 0xE8 and leaves such
// values alone.
void ApplyE8(uint8_t* d, uint32_t n, uint32_t start)
{
    // Frames shorter than six bytes are left untouched.
    if (n < 6)
        return;
    const uint32_t last = n - 6;
    for (uint32_t p = 0; p < last;) {
        if (d[p] != 0xE8) {
            ++p;
            continue;
        }
        if (p + 5 <= last) {
            const uint32_t cur = start + p;
            const uint32_t u = d[p + 1] | (d[p + 2] << 8) | (d[p + 3] << 16) |
                               (static_cast<uint32_t>(d[p + 4]) << 24);
            uint32_t v = u;
            // When u + cur, mod 2^32, is below kE8FileSize, the operand becomes that absolute
            // target. Example: cur 100 and u 0xFFFFFFF0 (-16) give 84. Otherwise, when u -
            // kE8FileSize lies in [-cur, 0) as a signed value, the operand becomes that value.
            // Anything else is kept.
            if (u + cur < kE8FileSize)
                v = u + cur;
            else if (u - kE8FileSize + cur < cur)
                v = u - kE8FileSize;
            for (int k = 0; k < 4; ++k)
                d[p + 1 + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        // The four operand bytes are skipped even when left unchanged.
        p += 5;
    }
}

struct Token {
    uint16_t main;      // literal byte or match symbol
    uint16_t length;    // length-tree symbol, kNoLength if none
    uint16_t bytes;     // bytes the token produces
    uint32_t extra;     // offset extra value (explicit offsets)
};
// Marks a token that has no length-tree symbol.
constexpr uint16_t kNoLength = 0xFFFF;

struct Offsets {
    // The three repeated offsets, all starting at 1. EncodeBlock restores them when it stores a
    // block, and every uncompressed block header carries them.
    uint32_t r[3] = {1, 1, 1};
};

// Hash chains over the window's bytes; positions are counted from the folder's start and
// fit 31 bits (a folder has at most 65535 blocks of 32768 bytes).
class MatchFinder {
public:
    // The window is a power of two, so mask_ maps positions to prev_ slots, and offsets are
    // limited to windowSize - 3. The hash uses bit_width(windowSize) - 2 bits, clamped to 16-20: a
    // 2^15 window gets 16 bits and a 2^21 window gets 20. head_ starts at -1, meaning an empty
    // bucket.
    MatchFinder(const SlidingWindow& window, size_t size, uint32_t windowSize, int depth)
        : window_(window), size_(size), mask_(windowSize - 1), maxOffset_(windowSize - 3),
          depth_(depth), hashBits_(std::clamp(static_cast<int>(std::bit_width(windowSize)) - 2, 16, 20)),
          head_(1u << hashBits_, -1), prev_(windowSize)
    {
    }

    struct Choice {
        uint32_t length = 0, offset = 0;
        int score = 0;
    };

    // The most profitable match at pos of at most maxLength bytes, the repeated offsets first.
    Choice Best(size_t pos, uint32_t maxLength, const Offsets& r)
    {
        // Inserting first puts every position before pos into the chains, but never pos itself, so
        // no match can have offset zero.
        Insert(pos);
        Choice best;
        if (maxLength < kMinMatch)
            return best;
        const uint8_t* here = window_.at(pos);
        for (int k = 0; k < 3; ++k) {
            const uint32_t off = r.r[k];
            // A repeated offset that reaches before the folder's start, or beyond the largest
            // offset, is skipped.
            if (off > pos || off > maxOffset_)
                continue;
            const uint32_t len = Length(here, here - off, maxLength);
            // The score is 7 per byte minus an estimated cost. Example: a repeated match of 4
            // bytes in slot 0 scores 28 - 9 = 19.
            const int score = static_cast<int>(len) * 7 - (9 + k);
            if (len >= kMinMatch && score > best.score)
                best = {len, off, score};
        }
        // The chains are searched only when a longer match is possible and three bytes remain to
        // hash.
        if (maxLength < 3 || best.length >= maxLength || pos + 3 > size_)
            return best;
        int32_t cand = head_[Hash(here)];
        // A candidate can beat the best so far only if it matches at index `longest`, so that
        // single byte is checked before any full compare.
        uint32_t longest = std::max<uint32_t>(best.length, 2);
        for (int left = depth_; cand >= 0 && left > 0; --left) {
            const size_t off = pos - static_cast<size_t>(cand);
            if (off > maxOffset_)
                break;
            const uint8_t* there = here - off;
            if (there[longest] == here[longest]) {
                const uint32_t len = Length(here, there, maxLength);
                // Example: a 5-byte match at offset 1000 costs 10 + 8 = 18, so it scores 17 and
                // loses to the 19 above.
                const int score = static_cast<int>(len) * 7 - Cost(static_cast<uint32_t>(off));
                if (len >= 3 && score > best.score) {
                    best = {len, static_cast<uint32_t>(off), score};
                    longest = std::max(longest, len);
                    if (len >= maxLength)
                        break;
                }
            }
            // prev_ slots are reused as positions wrap around the window. A link that does not
            // lead to an older position means the slot was overwritten, and the chain ends there.
            const int32_t next = prev_[cand & mask_];
            if (next >= cand)
                break;
            cand = next;
        }
        return best;
    }

private:
    uint32_t Hash(const uint8_t* p) const
    {
        const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        // Multiplies the three bytes by a constant and keeps the top hashBits_ bits.
        return (v * 2654435761u) >> (32 - hashBits_);
    }
    // Adds the positions before pos to the chains; those further back than the window (after
    // an uncompressed block) could not be matched and have left the window's bytes.
    void Insert(size_t pos)
    {
        inserted_ = std::max(inserted_, pos > mask_ ? pos - mask_ - 1 : 0);
        for (; inserted_ < pos; ++inserted_) {
            // Positions within three bytes of the folder's end cannot be hashed and stay out of
            // the chains.
            if (inserted_ + 3 > size_)
                continue;
            const uint32_t h = Hash(window_.at(inserted_));
            prev_[inserted_ & mask_] = head_[h];
            head_[h] = static_cast<int32_t>(inserted_);
        }
    }
    static uint32_t Length(const uint8_t* here, const uint8_t* there, uint32_t maxLength)
    {
        // Compares 8 bytes at a time. countr_zero of the XOR finds the first differing byte from
        // the low end of the load, which is the first in memory on a little-endian host.
        uint32_t len = 0;
        while (len + 8 <= maxLength) {
            uint64_t a, b;
            std::memcpy(&a, here + len, 8);
            std::memcpy(&b, there + len, 8);
            if (a != b)
                return len + static_cast<uint32_t>(std::countr_zero(a ^ b) / 8);
            len += 8;
        }
        while (len < maxLength && here[len] == there[len])
            ++len;
        return len;
    }
    static int Cost(uint32_t offset)
    {
        // Estimated bits for an explicit offset. Offset 1 costs 10, and offset 1000 costs 18.
        const int width = std::bit_width(offset + 2);
        return 10 + std::max(0, width - 2);
    }

    const SlidingWindow& window_;
    size_t size_;
    uint32_t mask_, maxOffset_;
    int depth_;
    int hashBits_;  // more buckets for larger windows keep the chains to true matches
    std::vector<int32_t> head_, prev_;
    size_t inserted_ = 0;
};

// Hands out the payloads of the data blocks: each frame's bytes, cut when the frame's output
// is complete.
class FrameSink {
public:
    // total_ is the folder's size and size_ the current frame's length: kFrameSize, or the
    // remainder for the last frame.
    FrameSink(size_t total, const BlockOutput& output)
        : total_(total), size_(FrameBytes()), output_(output)
    {
    }

    BitWriter bits{&payload_};
    std::vector<uint8_t>& payload() { return payload_; }
    // Bytes the current frame can still take. EmitUncompressed cuts its copy at this point.
    uint32_t room() const { return size_ - fill_; }

    // Counts decoded bytes. A full frame is handed out at once unless it is the folder's last,
    // which Finish hands out.
    void Produced(uint32_t n)
    {
        fill_ += n;
        done_ += n;
        if (fill_ == size_ && done_ < total_)
            NextFrame();
    }
    void Finish()
    {
        // An empty folder produces no block at all.
        if (total_ > 0)
            NextFrame();
    }

private:
    uint32_t FrameBytes() const
    {
        return static_cast<uint32_t>(std::min<size_t>(kFrameSize, total_ - done_));
    }
    void NextFrame()
    {
        // Aligning first makes each block's payload end on a whole 16-bit word and leaves no bits
        // pending for the next frame.
        bits.Align();
        output_(payload_.data(), payload_.size(), fill_);
        payload_.clear();
        fill_ = 0;
        size_ = FrameBytes();
    }

    size_t total_, done_ = 0;
    uint32_t size_, fill_ = 0;
    std::vector<uint8_t> payload_;
    const BlockOutput output_;
};

// One folder's encoding: blocks are cut and encoded as soon as their bytes, and the two after
// them, have arrived (with the CALL translation, the whole frames that hold them).
class LzxStream final : public FolderStream {
public:
    // The CALL translation is used only when requested and when the folder is below
    // kLzxE8FolderLimit. The chain depth defaults to 48 for windows of up to 2^17 and 16 beyond
    // that.
    LzxStream(const LzxOptions& options, uint64_t size, const BlockOutput& output)
        : options_(options), windowSize_(1u << options.windowBits),
          slots_(SlotCount(windowSize_)), mainSymbols_(kNumChars + 8 * slots_),
          e8_(options.e8 && size < kLzxE8FolderLimit),
          window_(size, windowSize_, LargestBlock(options) + 2 * kFrameSize),
          size_(window_.size()),
          // Chains of a large window mostly miss the cache: fewer candidates keep it fast.
          finder_(window_, size_, windowSize_,
                  options.chainDepth > 0 ? options.chainDepth : options.windowBits <= 17 ? 48 : 16),
          sink_(size_, output)
    {
    }

    void write(const uint8_t* data, size_t n) override
    {
        // Each time the window calls back, any whole frames that have arrived are translated and
        // the blocks they complete are encoded.
        window_.write(data, n, pos_, [this] {
            Translate();
            EncodeReadyBlocks();
        });
    }

    void finish() override
    {
        // Once all bytes are in, the last, possibly short frame is translated, the remaining
        // blocks are encoded, and the sink hands out the last frame.
        window_.checkComplete();
        Translate();
        EncodeReadyBlocks();
        sink_.Finish();
    }

private:
    // Value 0 lies outside the types 1-3 that Rotate produces. It means EncodeBlock picks the
    // type.
    static constexpr BlockType kChoose = static_cast<BlockType>(0);

    static uint32_t BlockBytes(const LzxOptions& options, int index)
    {
        const std::vector<uint32_t>& sizes = options.blockSizes;
        // Sizes cycle through blockSizes, defaulting to 131072. They are clamped to 1..0xFFFFFF
        // because the block header holds the size in 24 bits.
        const uint32_t n = sizes.empty() ? 1u << 17 : sizes[index % sizes.size()];
        return std::clamp<uint32_t>(n, 1, 0xFFFFFF);
    }
    static uint32_t LargestBlock(const LzxOptions& options)
    {
        uint32_t n = BlockBytes(options, 0);
        for (size_t i = 1; i < options.blockSizes.size(); ++i)
            n = std::max(n, BlockBytes(options, static_cast<int>(i)));
        return n;
    }

    // Translates every frame that has arrived in whole (the folder's last may be shorter).
    void Translate()
    {
        const size_t end = window_.end();
        // Advances only by whole frames. A partial frame is translated only when it is the
        // folder's end.
        while (translated_ < end && (translated_ + kFrameSize <= end || end == size_)) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kFrameSize, end - translated_));
            // Frames at kE8Frames or beyond keep their bytes, while translated_ still moves past
            // them.
            if (e8_ && translated_ / kFrameSize < kE8Frames)
                ApplyE8(window_.at(translated_), n, static_cast<uint32_t>(translated_));
            translated_ += n;
        }
    }

    void EncodeReadyBlocks()
    {
        while (pos_ < size_) {
            const size_t end = std::min<size_t>(size_, pos_ + BlockBytes(options_, index_));
            // The chains take in the block's last positions by hashing the two bytes after them.
            if (std::min(end + 2, size_) > translated_)
                return;
            // index_ selects both the block's size and any forced type.
            const BlockType type = ForcedType(index_);
            // With this option, each real block is preceded by an empty block of the same type.
            if (options_.emptyBlocks)
                EmitEmpty(type);
            EncodeBlock(pos_, end, type);
            pos_ = end;
            ++index_;
        }
    }

    BlockType ForcedType(int index) const
    {
        switch (options_.blocks) {
        case LzxOptions::Blocks::Verbatim: return kVerbatim;
        case LzxOptions::Blocks::Aligned: return kAligned;
        case LzxOptions::Blocks::Uncompressed: return kUncompressed;
        case LzxOptions::Blocks::Rotate: return static_cast<BlockType>(1 + index % 3);
        case LzxOptions::Blocks::Best: break;
        }
        return kChoose;
    }

    struct Trees {
        uint8_t main[kMaxMainSymbols] = {};
        uint8_t length[kLengthSymbols] = {};
        uint8_t aligned[kAlignedSymbols] = {};
    };

    void EncodeBlock(size_t begin, size_t end, BlockType type)
    {
        const uint32_t bytes = static_cast<uint32_t>(end - begin);
        if (type == kUncompressed) {
            EmitUncompressed(begin, bytes);
            return;
        }
        // Tokenize updates offsets_ through MatchToken. They are restored if the block ends up
        // stored uncompressed.
        const Offsets saved = offsets_;
        tokens_.clear();
        Tokenize(begin, end);

        uint32_t mainFreq[kMaxMainSymbols] = {}, lengthFreq[kLengthSymbols] = {},
                 alignedFreq[kAlignedSymbols] = {};
        uint64_t extraBits = 0, alignedExtraBits = 0;
        for (const Token& t : tokens_) {
            mainFreq[t.main]++;
            if (t.length != kNoLength)
                lengthFreq[t.length]++;
            const int extra = ExtraBits(t);
            extraBits += extra;
            // Offsets with 3 or more extra bits send their low 3 bits through the aligned tree in
            // an aligned block, so those bits are counted separately.
            if (extra >= 3) {
                alignedFreq[t.extra & 7]++;
                alignedExtraBits += extra - 3;
            } else {
                alignedExtraBits += extra;
            }
        }
        Trees trees;
        BuildLengths(mainFreq, mainSymbols_, kMaxCodeLength, trees.main);
        BuildLengths(lengthFreq, kLengthSymbols, kMaxCodeLength, trees.length);
        BuildLengths(alignedFreq, kAlignedSymbols, kMaxAlignedLength, trees.aligned);

        if (type == kChoose) {
            // The verbatim estimate is tree bits, plus each symbol's frequency times its length,
            // plus the extra bits.
            uint64_t coded = TreeBits(trees) + extraBits;
            for (int i = 0; i < mainSymbols_; ++i)
                coded += uint64_t(mainFreq[i]) * trees.main[i];
            for (int i = 0; i < kLengthSymbols; ++i)
                coded += uint64_t(lengthFreq[i]) * trees.length[i];
            // The aligned estimate swaps in the aligned extra-bit count and adds 3 bits for each
            // aligned length.
            uint64_t aligned = coded - extraBits + alignedExtraBits + 3 * kAlignedSymbols;
            for (int i = 0; i < kAlignedSymbols; ++i)
                aligned += uint64_t(alignedFreq[i]) * trees.aligned[i];
            // A stored block costs 8 bits per byte, plus 16 for the alignment word, 96 for the
            // three offsets, and 8 for a possible pad byte.
            const uint64_t stored = 8ull * bytes + 16 + 96 + 8;
            type = aligned < coded ? kAligned : kVerbatim;
            // On a tie the block is stored.
            if (stored <= std::min(coded, aligned)) {
                offsets_ = saved;
                EmitUncompressed(begin, bytes);
                return;
            }
        }
        EmitCoded(type, trees, bytes);
    }

    void Tokenize(size_t begin, size_t end)
    {
        auto maxLength = [&](size_t pos) {
            // A match never crosses the block's end, a frame boundary, or kMaxMatch. This lets
            // FrameSink cut frames between tokens.
            const size_t frameEnd = (pos / kFrameSize + 1) * kFrameSize;
            return static_cast<uint32_t>(
                std::min({end, frameEnd, pos + static_cast<size_t>(kMaxMatch)}) - pos);
        };
        size_t pos = begin;
        while (pos < end) {
            MatchFinder::Choice cur = finder_.Best(pos, maxLength(pos), offsets_);
            while (cur.length >= kMinMatch && cur.length < kNiceLength && pos + 1 < end) {
                const MatchFinder::Choice next = finder_.Best(pos + 1, maxLength(pos + 1), offsets_);
                // Lazy step: a literal is sent and the next position's match taken only if that
                // match scores more than 4 above the current one. Example: 19 against 24 sends a
                // literal.
                if (next.score <= cur.score + 4)
                    break;
                tokens_.push_back({*window_.at(pos), kNoLength, 1, 0});
                ++pos;
                cur = next;
            }
            if (cur.length < kMinMatch) {
                tokens_.push_back({*window_.at(pos), kNoLength, 1, 0});
                ++pos;
                continue;
            }
            tokens_.push_back(MatchToken(cur.length, cur.offset));
            pos += cur.length;
        }
    }

    // Matching a repeated offset moves it to the front. An explicit offset is sent as offset + 2,
    // split into the last position slot whose base does not exceed it plus the remainder as extra
    // bits, and pushes the older offsets back.
    Token MatchToken(uint32_t length, uint32_t offset)
    {
        uint32_t* r = offsets_.r;
        uint32_t slot, extra = 0;
        if (offset == r[0]) {
            slot = 0;
        } else if (offset == r[1]) {
            slot = 1;
            std::swap(r[0], r[1]);
        } else if (offset == r[2]) {
            slot = 2;
            std::swap(r[0], r[2]);
        } else {
            const uint32_t formatted = offset + 2;
            slot = static_cast<uint32_t>(
                std::upper_bound(kPositionBase.begin(), kPositionBase.begin() + slots_, formatted) -
                kPositionBase.begin() - 1);
            extra = formatted - kPositionBase[slot];
            r[2] = r[1];
            r[1] = r[0];
            r[0] = offset;
        }
        // The length header goes up to 7. At 7, the rest of the length is sent through the length
        // tree.
        const uint32_t header = std::min<uint32_t>(length - kMinMatch, 7);
        return {static_cast<uint16_t>(kNumChars + slot * 8 + header),
                header == 7 ? static_cast<uint16_t>(length - 9) : kNoLength,
                static_cast<uint16_t>(length), extra};
    }

    static int ExtraBits(const Token& t)
    {
        // Literals and slots below 4 carry no extra bits here.
        if (t.main < kNumChars)
            return 0;
        const int slot = (t.main - kNumChars) >> 3;
        return slot >= 4 ? kExtraBits[slot] : 0;
    }

    uint64_t TreeBits(const Trees& trees) const
    {
        // Writes the trees to scratch only to measure them. Because they are coded against the
        // previous block's lengths, the measured cost matches what EmitCoded would write.
        std::vector<uint8_t> scratch;
        BitWriter bw(&scratch);
        WriteTrees(bw, trees);
        return bw.bits();
    }

    void WriteTrees(BitWriter& bw, const Trees& trees) const
    {
        // The main tree goes in two lists, literals first and then match symbols, followed by the
        // length tree. The aligned tree is written separately.
        WriteLengths(bw, trees.main, prevMain_, kNumChars);
        WriteLengths(bw, trees.main + kNumChars, prevMain_ + kNumChars, mainSymbols_ - kNumChars);
        WriteLengths(bw, trees.length, prevLength_, kLengthSymbols);
    }

    void BeginBlock(BlockType type, uint32_t bytes)
    {
        // A zero byte is owed after an odd-length uncompressed block. The writer is aligned at
        // that point, so the byte goes straight into the payload.
        if (padPending_) {
            sink_.payload().push_back(0);
            padPending_ = false;
        }
        BitWriter& bw = sink_.bits;
        // Only the folder's first block header carries the translation flag and, when it is set,
        // the translation size as two 16-bit halves.
        if (firstHeader_) {
            firstHeader_ = false;
            bw.Put(e8_ ? 1 : 0, 1);
            if (e8_) {
                bw.Put(kE8FileSize >> 16, 16);
                bw.Put(kE8FileSize & 0xFFFF, 16);
            }
        }
        bw.Put(type, 3);
        // The 24-bit block size goes out high byte first.
        bw.Put(bytes >> 16, 8);
        bw.Put((bytes >> 8) & 0xFF, 8);
        bw.Put(bytes & 0xFF, 8);
    }

    void EmitCoded(BlockType type, const Trees& trees, uint32_t bytes)
    {
        BeginBlock(type, bytes);
        BitWriter& bw = sink_.bits;
        if (type == kAligned)
            for (uint8_t len : trees.aligned)
                bw.Put(len, 3);
        WriteTrees(bw, trees);
        // These trees become the base that the next block's lengths are coded against.
        std::copy(std::begin(trees.main), std::end(trees.main), prevMain_);
        std::copy(std::begin(trees.length), std::end(trees.length), prevLength_);

        uint16_t mainCodes[kMaxMainSymbols], lengthCodes[kLengthSymbols], alignedCodes[kAlignedSymbols];
        CanonicalCodes(trees.main, mainSymbols_, mainCodes);
        CanonicalCodes(trees.length, kLengthSymbols, lengthCodes);
        CanonicalCodes(trees.aligned, kAlignedSymbols, alignedCodes);
        for (const Token& t : tokens_) {
            bw.Put(mainCodes[t.main], trees.main[t.main]);
            if (t.length != kNoLength)
                bw.Put(lengthCodes[t.length], trees.length[t.length]);
            const int extra = ExtraBits(t);
            // In an aligned block, extra bits of 3 or more go out as the high bits verbatim, then
            // the low 3 bits through the aligned tree.
            if (type == kAligned && extra >= 3) {
                if (extra > 3)
                    bw.Put(t.extra >> 3, extra - 3);
                bw.Put(alignedCodes[t.extra & 7], trees.aligned[t.extra & 7]);
            } else if (extra) {
                bw.Put(t.extra, extra);
            }
            // Frames fill exactly at token ends, because no match crosses a frame boundary.
            sink_.Produced(t.bytes);
        }
    }

    void EmitUncompressed(size_t begin, uint32_t bytes)
    {
        BeginBlock(kUncompressed, bytes);
        BitWriter& bw = sink_.bits;
        // An uncompressed block needs padding to a 16-bit boundary. When already aligned, a whole
        // zero word is written instead.
        if (bw.pending() == 0)
            bw.Put(0, 16);
        bw.Align();
        // The three repeated offsets go out as 32-bit little-endian values before the raw bytes.
        for (uint32_t r : offsets_.r)
            for (int k = 0; k < 4; ++k)
                sink_.payload().push_back(static_cast<uint8_t>(r >> (8 * k)));
        for (uint32_t done = 0; done < bytes;) {
            // Raw bytes are split at frame boundaries so each frame's payload holds only its own
            // bytes.
            const uint32_t n = std::min(bytes - done, sink_.room());
            const uint8_t* src = window_.at(begin + done);
            sink_.payload().insert(sink_.payload().end(), src, src + n);
            done += n;
            sink_.Produced(n);
        }
        // An odd length leaves the stream on an odd byte. The next header first writes a pad byte.
        padPending_ = (bytes & 1) != 0;
    }

    void EmitEmpty(BlockType type)
    {
        // Zero-byte blocks whose type is chosen or uncompressed are stored uncompressed.
        if (type == kUncompressed || type == kChoose) {
            EmitUncompressed(0, 0);
            return;
        }
        Trees trees;
        // Reusing the previous lengths makes every delta zero, and a block with no tokens produces
        // nothing.
        std::copy(std::begin(prevMain_), std::end(prevMain_), trees.main);
        std::copy(std::begin(prevLength_), std::end(prevLength_), trees.length);
        tokens_.clear();
        EmitCoded(type, trees, 0);
    }

    LzxOptions options_;
    uint32_t windowSize_;
    int slots_, mainSymbols_;
    bool e8_;
    SlidingWindow window_;
    size_t size_;
    MatchFinder finder_;
    FrameSink sink_;
    size_t translated_ = 0;  // bytes that have arrived in whole frames, translated
    size_t pos_ = 0;         // the start of the next block
    int index_ = 0;          // the next block's number
    Offsets offsets_;
    bool firstHeader_ = true, padPending_ = false;
    // Start at zero, so the first block's lengths are coded against all zeros.
    uint8_t prevMain_[kMaxMainSymbols] = {};
    uint8_t prevLength_[kLengthSymbols] = {};
    std::vector<Token> tokens_;
};

class LzxEncoder final : public FolderEncoder {
public:
    explicit LzxEncoder(const LzxOptions& options) : options_(options) {}

    uint16_t typeCompress() const override
    {
        // Example: windowBits 21 gives 0x1503.
        return static_cast<uint16_t>(kMethodLzx | (options_.windowBits << 8));
    }
    void encodeStream(const FolderInput& input, uint64_t size, const BlockOutput& output) override
    {
        // A fresh stream for each call, so no window, offsets or trees carry over from one folder
        // to the next.
        LzxStream stream(options_, size, output);
        FeedStream(stream, input, size);
    }

private:
    LzxOptions options_;
};

} // namespace

std::unique_ptr<FolderEncoder> MakeLzxEncoder(const LzxOptions& options)
{
    return std::make_unique<LzxEncoder>(options);
}

std::unique_ptr<FolderStream> MakeLzxStream(const LzxOptions& options, uint64_t size,
                                            const BlockOutput& output)
{
    return std::make_unique<LzxStream>(options, size, output);
}

// Every option other than the window size and translation keeps its LzxOptions default.
std::unique_ptr<FolderEncoder> MakeLzxEncoder(int windowBits, bool e8)
{
    LzxOptions options;
    options.windowBits = windowBits;
    options.e8 = e8;
    return std::make_unique<LzxEncoder>(options);
}

} // namespace cabwriter
