// The decoder against the format's definition carried out one step at a time (a division per
// symbol, one bit at a time, byte-by-byte copies), frame by frame on writer-made folders, on
// the same folders damaged, and on random frames: the same result and the same bytes, for
// every build of the frame decoder this processor can run, with the window in memory and in
// the spill file.
#include <gtest/gtest.h>

#include <algorithm>

#include "cab/decoders/quantum_harness.h"

namespace {

using qtest::Decoder;
using qtest::Env;

// Decodes by the format's definition: a division per symbol, bits read one at a time and
// byte-by-byte match copies. The window, its position and the models carry over from frame to
// frame until reset(), as a folder's frames do; each frame() restarts the coder registers and the
// bit reader.
class Reference {
public:
    // Each item of the last frame: where it began, its length (1 for a literal), and whether
    // a model was updated during the item before it.
    struct Item {
        uint32_t pos, length;
        bool afterUpdate;
    };
    std::vector<Item> items;

    // The window size is a power of two, so masking a position with size - 1 wraps it.
    explicit Reference(int bits) : bits_(bits), window_(size_t{1} << bits) { reset(); }

    void reset()
    {
        // The window's bytes are kept, but with the position back at 0 a match can't reach them:
        // the offset > pos_ check refuses it.
        pos_ = 0;
        quantum::InitModels(models_, bits_);
    }

    int frame(const std::vector<uint8_t>& in, uint32_t size, std::vector<uint8_t>& out)
    {
        // Bytes never produced stay 0xEE, so the output can be compared byte for byte with the
        // decoder's, failures included.
        out.assign(size, 0xEE);
        in_ = &in;
        bit_ = 0;
        exhausted_ = false;
        // The code register is primed with 16 bits even for a size of 0, so a frame of fewer than
        // two bytes fails.
        code_ = raw(16);
        low_ = 0;
        high_ = 0xFFFF;
        uint32_t done = 0;
        items.clear();
        while (done < size && !exhausted_) {
            // updated_ is set by the previous item's symbols, so it is recorded for this item and
            // then cleared; it is not cleared between frames.
            items.push_back({done, 1, updated_});
            updated_ = false;
            const int selector = symbol(models_.selector);
            // Selectors 0 to 3 are literals, and the selector gives the top two bits: selector 2
            // with literal symbol 5 gives 133.
            if (selector < 4) {
                put(out, done, static_cast<uint8_t>(64 * selector + symbol(models_.literal[selector])));
                continue;
            }
            // Selectors 4 and 5 are matches of 3 and 4 bytes with their own position models.
            // Selector 6 reads a length slot, plus 5: slot 26 (base 254, no extra bits) gives 259,
            // the longest.
            uint32_t length = selector - 1;
            quantum::Model* positions = selector == 4 ? &models_.position3 : &models_.position4;
            if (selector == 6) {
                const int slot = symbol(models_.length);
                length = quantum::kSlots.lengthBase[slot] + raw(quantum::kSlots.lengthExtra[slot]) + 5;
                positions = &models_.positionLong;
            }
            const int slot = symbol(*positions);
            // The + 1 makes slot 0 an offset of 1, the byte just written.
            const uint32_t offset = quantum::kSlots.positionBase[slot] + raw(quantum::kSlots.positionExtra[slot]) + 1;
            items.back().length = length;
            // A match that overruns the frame or reaches before the folder's first byte fails at
            // once. It copies nothing, and the bytes already written stay.
            if (length > size - done || offset > pos_)
                return MDI_ERROR_FAILED;
            // Copying one byte at a time lets a match overlap its own output: offset 1 with length
            // 259 repeats the last byte 259 times.
            for (uint32_t k = 0; k < length; ++k)
                put(out, done, window_[(pos_ - offset) & (window_.size() - 1)]);
        }
        // Running out of input fails the frame even when every byte was produced, because the
        // coder's final bits are missing.
        return exhausted_ ? MDI_ERROR_FAILED : MDI_ERROR_NO_ERROR;
    }

private:
    void put(std::vector<uint8_t>& out, uint32_t& done, uint8_t byte)
    {
        out[done++] = byte;
        // pos_ itself is never masked, so it counts the bytes since reset and bounds the offsets.
        window_[pos_++ & (window_.size() - 1)] = byte;
    }

    // Bits are read most significant first. Past the end of the input they read as 0 and mark the
    // stream exhausted.
    uint32_t raw(int k)
    {
        uint32_t v = 0;
        for (; k > 0; --k) {
            uint32_t b = 0;
            if (bit_ < in_->size() * 8)
                b = ((*in_)[bit_ / 8] >> (7 - bit_ % 8)) & 1;
            else
                exhausted_ = true;
            ++bit_;
            v = v << 1 | b;
        }
        return v;
    }

    int symbol(quantum::Model& m)
    {
        const uint32_t total = m.cumFreq[0], range = high_ - low_ + 1;
        // cumFreq falls from the total at index 0 to 0 at the end. With low 0, high 0xFFFF, code
        // 0x8000 and a total of 100, the target is (32769 × 100 - 1) / 65536 = 50.
        const auto target = static_cast<uint16_t>(((code_ - low_ + 1) * total - 1) / range);
        int i = 0;
        // The entry taken is the first whose lower sum is at or below the target.
        while (m.cumFreq[i + 1] > target)
            ++i;
        const int s = m.symbol[i];
        // The upper sum sets the new high and the lower sum the new low, both in 16 bits.
        high_ = (low_ + m.cumFreq[i] * range / total - 1) & 0xFFFF;
        low_ = (low_ + m.cumFreq[i + 1] * range / total) & 0xFFFF;
        for (;;) {
            // Differing top bits end the shifting, unless low is 01… and high 10…. Then the second
            // bit is dropped from all three registers and the shifting goes on.
            if ((low_ ^ high_) & 0x8000) {
                if (!(low_ & 0x4000) || (high_ & 0x4000))
                    break;
                code_ ^= 0x4000;
                low_ &= 0x3FFF;
                high_ |= 0x4000;
            }
            low_ = (low_ << 1) & 0xFFFF;
            high_ = ((high_ << 1) | 1) & 0xFFFF;
            code_ = ((code_ << 1) | raw(1)) & 0xFFFF;
        }
        // Adding 8 to cumFreq[0..i] raises only entry i's frequency and keeps the sums falling.
        for (int j = 0; j <= i; ++j)
            m.cumFreq[j] = static_cast<uint16_t>(m.cumFreq[j] + 8);
        if (m.cumFreq[0] > quantum::kFrequencyLimit) {
            quantum::UpdateModel(m);
            updated_ = true;
        }
        return s;
    }

    int bits_;
    std::vector<uint8_t> window_;
    uint32_t pos_ = 0;
    quantum::Models models_;
    const std::vector<uint8_t>* in_ = nullptr;
    size_t bit_ = 0;
    bool exhausted_ = false, updated_ = false;
    uint32_t code_ = 0, low_ = 0, high_ = 0;
};

// Each test may switch the process-wide frame decoder build. TearDown puts back AVX2 where the
// processor has it, else the baseline.
struct QuantumReference : ::testing::Test {
    void SetUp() override { Env::Reset(); }
    void TearDown() override
    {
        EXPECT_EQ(Env::liveBlocks, 0);
        QuantumSelectCode(QuantumCode::Avx2) || QuantumSelectCode(QuantumCode::Baseline);
    }
};

TEST_F(QuantumReference, SameResultAndBytesOnIntactDamagedAndRandomFrames)
{
    std::mt19937 rng(11);
    int failed = 0, frames = 0;
    for (QuantumCode code : {QuantumCode::Baseline, QuantumCode::Avx2}) {
        if (!QuantumSelectCode(code))
            continue;
        for (int round = 0; round < 30; ++round) {
            const int bits = std::vector<int>{10, 12, 14, 16, 21}[round % 5];
            // The spill file is forced by refusing allocations of the window's size; it is used in
            // every third round, for windows of 14 bits or more.
            const bool spill = bits >= 14 && round % 3 == 0;
            Env::Reset();
            if (spill)
                Env::refuseFrom = 1u << bits;
            Decoder dec(bits);
            ASSERT_EQ(dec.created, 0);
            ASSERT_EQ(dec.spill(), spill);
            Reference ref(bits);
            // Both decoders are reset between folders, so each starts from fresh models and
            // position.
            for (int folder = 0; folder < 3; ++folder) {
                if (folder > 0) {
                    ASSERT_EQ(QuantumResetDecompression(dec.handle), 0);
                    ref.reset();
                }
                const auto data = qtest::MixedData(1000 + rng() % 150000, 1u << bits, rng());
                auto blocks = qtest::Encode(bits, data);
                // Damage values 0, 4 and 5 leave the folder intact, half the folders.
                const int damage = rng() % 6; // bit flips, cut or lengthened, random frames; else none
                for (auto& b : blocks) {
                    if (damage == 1 && rng() % 2)
                        b.data[rng() % b.data.size()] ^= static_cast<uint8_t>(1u << rng() % 8);
                    if (damage == 2 && rng() % 2) {
                        if (rng() % 2)
                            b.data.resize(rng() % b.data.size());
                        else
                            b.uncompressedSize = std::min<uint32_t>(32768, b.uncompressedSize + rng() % 300);
                    }
                    if (damage == 3) {
                        b.data.resize(rng() % 2000);
                        for (auto& x : b.data)
                            x = static_cast<uint8_t>(rng() % 3 ? 0 : rng());
                        b.uncompressedSize = rng() % 32769;
                    }
                }
                for (const auto& b : blocks) {
                    std::vector<uint8_t> got, want;
                    const int rc = dec.frame(b.data, b.uncompressedSize, got);
                    ASSERT_EQ(rc, ref.frame(b.data, b.uncompressedSize, want))
                        << "round " << round << " folder " << folder << " damage " << damage;
                    ASSERT_TRUE(got == want) << "round " << round << " folder " << folder << " damage " << damage;
                    ++frames;
                    // A failed frame ends its folder; the next folder starts after a reset.
                    if (rc != 0) {
                        ++failed;
                        break;
                    }
                }
            }
        }
    }
    // Enough failures and successes must both have been compared.
    EXPECT_GT(failed, 20);
    EXPECT_GT(frames, 2 * failed);
}

// Right after a model update the decoder takes one item on its careful path: a match there
// that runs past the frame must end the frame, as anywhere else.
TEST_F(QuantumReference, MatchPastTheFrameRightAfterAModelUpdateEndsTheFrame)
{
    const auto data = qtest::MixedData(32768, 1u << 16, 21);
    const auto blocks = qtest::Encode(16, data);
    ASSERT_EQ(blocks.size(), 1u);
    Reference ref(16);
    std::vector<uint8_t> want;
    ASSERT_EQ(ref.frame(blocks[0].data, 32768, want), 0);
    std::vector<Reference::Item> matches; // those right after an update
    for (const auto& item : ref.items)
        if (item.afterUpdate && item.length > 1)
            matches.push_back(item);
    ASSERT_GE(matches.size(), 3u);
    for (QuantumCode code : {QuantumCode::Baseline, QuantumCode::Avx2}) {
        if (!QuantumSelectCode(code))
            continue;
        for (const auto& match : matches) {
            // The frame ends one byte before the match's last.
            const uint32_t size = match.pos + match.length - 1;
            Decoder dec(16);
            std::vector<uint8_t> got;
            ASSERT_EQ(dec.frame(blocks[0].data, size, got), MDI_ERROR_FAILED) << size;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + match.pos, data.begin())) << size;
            // The failing match writes nothing, so everything from its start stays 0xEE.
            EXPECT_TRUE(std::all_of(got.begin() + match.pos, got.end(), [](uint8_t b) { return b == 0xEE; })) << size;
        }
    }
}

} // namespace
