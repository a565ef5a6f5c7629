// The LZX and Quantum encoders take a folder in pieces through a sliding window: every
// window size, at sizes around frame, block and window boundaries and past the point where
// the window first drops old bytes, fed in uneven pieces; the blocks must be the same as for
// the folder fed at once, and decode to the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cab/decoders/quantum_harness.h"
#include "support/lzx_decoder.h"
#include "tools/cabwriter/lzx_encoder.h"
#include "tools/cabwriter/quantum_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Blocks = std::vector<cabwriter::EncodedBlock>;

// Random stretches of a small and of the full alphabet, and copies from distances just
// inside, at and past the window's reach, so matches end at the window's oldest bytes.
Bytes Data(size_t size, uint32_t window, uint32_t seed)
{
    std::mt19937 rng(seed);
    const uint32_t distances[] = {window - 3, window - 2, window, window + 1, 1, 4097};
    Bytes d;
    d.reserve(size + 1024);
    while (d.size() < size) {
        const uint32_t distance = distances[rng() % 6];
        if (d.size() > distance && rng() % 4 != 0) {
            const size_t from = d.size() - distance, n = 100 + rng() % 600;
            for (size_t k = 0; k < n; ++k)
                d.push_back(d[from + k]);
        } else {
            const uint32_t alphabet = rng() % 2 ? 256 : 4;
            for (size_t n = 50 + rng() % 200; n > 0; --n)
                d.push_back(static_cast<uint8_t>('a' + rng() % alphabet));
        }
    }
    d.resize(size);
    return d;
}

// Feeds the data in pieces of sizes that share no divisor with the frame or block size.
void EncodeInPieces(cabwriter::FolderStream& stream, const Bytes& data)
{
    static const size_t kPieces[] = {1, 7, 4093, 65539, 32768, 200003, 2};
    size_t at = 0;
    for (int i = 0; at < data.size(); ++i) {
        const size_t n = std::min(kPieces[i % 7], data.size() - at);
        stream.write(data.data() + at, n);
        at += n;
    }
    stream.finish();
}

cabwriter::BlockOutput Collect(Blocks& blocks)
{
    return [&blocks](const uint8_t* payload, size_t n, uint32_t uncompressed) {
        blocks.push_back({Bytes(payload, payload + n), uncompressed});
    };
}

// Sizes around a frame, around the window, and past the first time the window drops
// bytes (its buffer holds twice the window and look-ahead).
std::vector<size_t> Sizes(uint32_t window, uint32_t ahead)
{
    return {32767, 32769, window + 1, 2 * (window + ahead) + window / 2 + 3};
}

// One block a frame, and the same blocks as the folder fed at once.
void ExpectFramesAsAtOnce(const Blocks& pieces, const Blocks& whole, size_t size)
{
    ASSERT_EQ(pieces.size(), (size + 32767) / 32768);
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i + 1 < pieces.size())
            EXPECT_EQ(pieces[i].uncompressedSize, 32768u) << "block " << i;
        ASSERT_TRUE(pieces[i].data == whole[i].data) << "block " << i;
    }
}

TEST(StreamingEncoders, LzxEveryWindowInPiecesAsAtOnceAndBackThroughTheDecoder)
{
    for (int bits = 15; bits <= 21; ++bits) {
        cabwriter::LzxOptions options;
        options.windowBits = bits;
        options.e8 = true;
        // Blocks that end inside frames, whose CALLs are translated only once whole.
        options.blockSizes = {1u << 17, 5001, 30000};
        const uint32_t window = 1u << bits;
        for (size_t size : Sizes(window, (1u << 17) + 2 * 32768)) {
            SCOPED_TRACE("lzx:" + std::to_string(bits) + ", " + std::to_string(size) + " bytes");
            const Bytes data = Data(size, window, bits);
            Blocks pieces;
            auto stream = cabwriter::MakeLzxStream(options, size, Collect(pieces));
            EncodeInPieces(*stream, data);
            ExpectFramesAsAtOnce(pieces, cabwriter::MakeLzxEncoder(options)->encodeFolder(data.data(), size), size);
            if (HasFatalFailure())
                return;

            LzxTestDecoder decoder(bits);
            Bytes out, frame;
            for (const auto& block : pieces) {
                ASSERT_EQ(MDI_ERROR_NO_ERROR, decoder.Frame(block.data, block.uncompressedSize, &frame));
                out.insert(out.end(), frame.begin(), frame.end());
            }
            EXPECT_TRUE(out == data);
        }
    }
}

TEST(StreamingEncoders, QuantumEveryWindowInPiecesAsAtOnceAndBackThroughTheDecoder)
{
    for (int bits = 10; bits <= 21; ++bits) {
        const uint32_t window = 1u << bits;
        for (size_t size : Sizes(window, 2 * 32768)) {
            SCOPED_TRACE("quantum:" + std::to_string(bits) + ", " + std::to_string(size) + " bytes");
            const Bytes data = Data(size, window, bits);
            Blocks pieces;
            auto stream = cabwriter::MakeQuantumStream(bits, size, Collect(pieces));
            EncodeInPieces(*stream, data);
            ExpectFramesAsAtOnce(pieces, qtest::Encode(bits, data), size);
            if (HasFatalFailure())
                return;

            qtest::Env::Reset();
            qtest::Decoder decoder(bits);
            ASSERT_EQ(0, decoder.created);
            Bytes out;
            ASSERT_EQ(0, decoder.folder(pieces, out));
            EXPECT_TRUE(out == data);
        }
    }
}

// A folder written past its size, or finished before its end, is the caller's mistake.
TEST(StreamingEncoders, WritingMoreOrLessThanTheFolderIsRefused)
{
    Blocks blocks;
    const Bytes data(100, 'x');
    cabwriter::LzxOptions options;
    auto lzx = cabwriter::MakeLzxStream(options, 99, Collect(blocks));
    EXPECT_THROW(lzx->write(data.data(), 100), std::logic_error);
    auto quantum = cabwriter::MakeQuantumStream(21, 101, Collect(blocks));
    quantum->write(data.data(), 100);
    EXPECT_THROW(quantum->finish(), std::logic_error);
}

} // namespace
