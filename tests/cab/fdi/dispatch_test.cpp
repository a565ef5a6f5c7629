// The decompressor dispatch: which decoder a typeCompress word gets, when it is replaced or
// kept, the buffers it comes with, and stored blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "cab/decoders/dispatch.h"
#include "support/memfs.h"

namespace {

// Every test runs on the in-memory file system. TearDown requires that destroying the decompressor
// succeeds and that no allocated block is left, so each test must leave nothing allocated.
class Dispatch : public ::testing::Test {
protected:
    DecoderCallbacks callbacks{memfs::Alloc, memfs::Free, memfs::Open, memfs::Read,
                               memfs::Write, memfs::Close, memfs::Seek};
    Decompressor dec{};

    void SetUp() override {
        memfs::Reset();
        InitDecompressor(dec, &callbacks);
    }
    void TearDown() override {
        EXPECT_EQ(DestroyDecompressor(dec), FDIERROR_NONE);
        EXPECT_EQ(memfs::LiveBlocks(), 0);
    }
};

TEST_F(Dispatch, BufferSizesFollowTheMethod) {
    struct Case {
        uint16_t typeCompress;
        uint32_t cbSrcBufferMin;
    } cases[] = {{0x0000, 32768}, {0x0001, 32780}, {0x0F03, 32768 + 6144}, {0x0F02, 32768 + 10240}};
    for (const Case& c : cases) {
        ASSERT_EQ(SetDecompressor(dec, c.typeCompress), FDIERROR_NONE) << c.typeCompress;
        EXPECT_EQ(dec.typeCompress, c.typeCompress);
        EXPECT_EQ(dec.cbDataBlockMax, 32768u);
        EXPECT_EQ(dec.cbSrcBufferMin, c.cbSrcBufferMin) << c.typeCompress;
        EXPECT_NE(dec.pbSrc, nullptr);
        EXPECT_EQ(dec.pbDst != nullptr, c.typeCompress != 0x0000) << c.typeCompress;
        // Each case is reset before the next word is set, so each SetDecompressor call starts from
        // a decoder that is set up and reset.
        EXPECT_EQ(ResetDecompressor(dec), FDIERROR_NONE);
    }
}

TEST_F(Dispatch, DecoderIsReplacedOnlyWhenTheWholeWordChanges) {
    ASSERT_EQ(SetDecompressor(dec, 0x0F03), FDIERROR_NONE);
    const int afterFirst = memfs::Calls(memfs::Op::Alloc);
    // 0x0F03 and 0x1003 differ only in the high byte, yet the decoder is still replaced, so new
    // allocations appear. Setting the same word again must allocate nothing.
    ASSERT_EQ(SetDecompressor(dec, 0x1003), FDIERROR_NONE);
    const int afterSecond = memfs::Calls(memfs::Op::Alloc);
    EXPECT_GT(afterSecond, afterFirst);
    ASSERT_EQ(SetDecompressor(dec, 0x1003), FDIERROR_NONE);
    EXPECT_EQ(memfs::Calls(memfs::Op::Alloc), afterSecond);

    // Bits outside the method and its parameter count too.
    ASSERT_EQ(SetDecompressor(dec, 0x0000), FDIERROR_NONE);
    const int stored = memfs::Calls(memfs::Op::Alloc);
    // 0x8000 has the same low bits as 0x0000, but the word differs, so the stored decoder is built
    // again. It holds only its source buffer, so there is one more allocation and exactly one live
    // block.
    ASSERT_EQ(SetDecompressor(dec, 0x8000), FDIERROR_NONE);
    EXPECT_EQ(memfs::Calls(memfs::Op::Alloc), stored + 1);
    EXPECT_EQ(memfs::LiveBlocks(), 1);
}

TEST_F(Dispatch, UnknownMethodReleasesTheDecoder) {
    // Each round first sets a working decoder with 0x0001. Setting an unknown word must then free
    // it, so that the type is tcompBAD and no block is live.
    for (uint16_t word : {0x0004, 0x000E, 0x000F, 0x150F}) {
        ASSERT_EQ(SetDecompressor(dec, 0x0001), FDIERROR_NONE);
        EXPECT_EQ(SetDecompressor(dec, word), FDIERROR_BAD_COMPR_TYPE) << word;
        EXPECT_EQ(dec.typeCompress, tcompBAD);
        EXPECT_EQ(memfs::LiveBlocks(), 0);
    }
}

TEST_F(Dispatch, RefusedConfigurationIsADecoderFailure) {
    // Quantum takes window exponents 10 to 21, LZX 15 to 21.
    for (uint16_t word : {0x0102, 0x1602, 0x0E03, 0x1603}) {
        // The exponent sits in the high byte: 0x0102 gives 1 and 0x1602 gives 22, both outside
        // 10..21; 0x0E03 gives 14, below LZX's 15, and 0x1603 gives 22.
        EXPECT_EQ(SetDecompressor(dec, word), FDIERROR_MDI_FAIL) << word;
        EXPECT_EQ(dec.typeCompress, tcompBAD);
        EXPECT_EQ(memfs::LiveBlocks(), 0);
    }
}

TEST_F(Dispatch, FailedAllocationLeavesNoDecoder) {
    for (uint16_t word : {0x0000, 0x0001, 0x0F03}) {
        // The n-th allocation made by SetDecompressor is refused. Once the call makes fewer than n
        // allocations, the refusal never took effect and the call must succeed, which ends the
        // loop for that word. Every earlier n must fail with nothing left live.
        for (int n = 1;; ++n) {
            // Each round starts from a freshly initialised decompressor, because a failed round
            // leaves the type tcompBAD.
            InitDecompressor(dec, &callbacks);
            const int before = memfs::Calls(memfs::Op::Alloc);
            memfs::FailNth(memfs::Op::Alloc, n);
            const int error = SetDecompressor(dec, word);
            memfs::FailNth(memfs::Op::Alloc, 0);
            if (memfs::Calls(memfs::Op::Alloc) - before < n) {
                EXPECT_EQ(error, FDIERROR_NONE);
                // Only the successful round leaves buffers to free, so it is destroyed here,
                // before the next word reinitialises the decompressor.
                EXPECT_EQ(DestroyDecompressor(dec), FDIERROR_NONE);
                break;
            }
            EXPECT_EQ(error, FDIERROR_ALLOC_FAIL) << word << " " << n;
            EXPECT_EQ(dec.typeCompress, tcompBAD);
            EXPECT_EQ(memfs::LiveBlocks(), 0) << word << " " << n;
        }
    }
}

TEST_F(Dispatch, StoredBlocksAreUsedWhereTheyLie) {
    ASSERT_EQ(SetDecompressor(dec, 0x0000), FDIERROR_NONE);
    uint8_t bytes[] = "stored bytes";
    uint32_t size = 12;
    ASSERT_EQ(DecompressBlock(dec, bytes, 12, &size), FDIERROR_NONE);
    EXPECT_EQ(size, 12u);
    // A stored block is not copied: the output pointer is the input itself.
    EXPECT_EQ(dec.pbOut, bytes);

    // The size produced is what was stored, whatever was expected; more than a block is refused.
    size = 5;
    // The expected size of 5 is overwritten by the 12 bytes stored.
    ASSERT_EQ(DecompressBlock(dec, dec.pbSrc, 12, &size), FDIERROR_NONE);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(dec.pbOut, dec.pbSrc);
    // 32769 is one more than cbDataBlockMax, 32768, so the block is refused even though only 12
    // bytes are given.
    size = 32769;
    EXPECT_EQ(DecompressBlock(dec, bytes, 12, &size), FDIERROR_MDI_FAIL);
}

TEST_F(Dispatch, MszipDecodesAsMuchAsTheBlockHolds) {
    // In the deflate bytes, 0x01 sets the final-block bit with block type 0 (stored). Then come
    // LEN = 10 and NLEN = 0xFFF5, its complement, both little-endian, followed by the ten bytes.
    ASSERT_EQ(SetDecompressor(dec, tcompTYPE_MSZIP), FDIERROR_NONE);
    // "CK", then one final stored deflate block of 10 bytes.
    const uint8_t block[] = {'C', 'K', 0x01, 10, 0, 0xF5, 0xFF, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    std::memcpy(dec.pbSrc, block, sizeof block);
    uint32_t size = 4;  // the expected size does not limit MSZIP
    // Passing 4 as the expected size shows that MSZIP sets the size from what it decodes (10), not
    // from what it was told.
    ASSERT_EQ(DecompressBlock(dec, dec.pbSrc, sizeof block, &size), FDIERROR_NONE);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(dec.pbOut, dec.pbDst);
    EXPECT_EQ(std::memcmp(dec.pbOut, "0123456789", 10), 0);

    // Without the "CK" signature at the start, the same block fails to decode.
    std::memcpy(dec.pbSrc, "XX", 2);
    EXPECT_EQ(DecompressBlock(dec, dec.pbSrc, sizeof block, &size), FDIERROR_MDI_FAIL);
}

} // namespace
