/*
 * Wraps one LZX decompression handle for tests. The constructor creates it with a window of
 * 2^windowBits bytes and with malloc and free as its allocator. Frame decodes one frame into a
 * 32768-byte buffer and checks the size it reports; Reset and UseLoops pass straight to the
 * decoder, and the destructor releases the handle. Failures are recorded as gtest expectations
 * rather than thrown, so a failed creation leaves handle_ null and the destructor then skips the
 * release.
 */
#include "support/lzx_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
void* Alloc(uint32_t cb) { return std::malloc(cb); }
void Free(void* pv) { std::free(pv); }
}  // namespace

LzxTestDecoder::LzxTestDecoder(int windowBits)
{
    // Frames are at most 32768 bytes; windowBits 16, for example, gives a window of 65536 bytes.
    uint32_t blockMax = 32768, srcMin = 0, window = 1u << windowBits;
    EXPECT_EQ(LZXCreateDecompression(&blockMax, &window, Alloc, Free, &srcMin, &handle_, nullptr,
                                     nullptr, nullptr, nullptr, nullptr),
              MDI_ERROR_NO_ERROR);
}

LzxTestDecoder::~LzxTestDecoder()
{
    if (handle_) {
        EXPECT_EQ(LZXDestroyDecompression(handle_), MDI_ERROR_NO_ERROR);
    }
}

int LzxTestDecoder::Frame(const std::vector<uint8_t>& src, uint32_t frameSize,
                          std::vector<uint8_t>* out)
{
    // Exactly the block's bytes, so that the sanitizers see any read past them.
    std::vector<uint8_t> in(src);
    std::vector<uint8_t> dst(32768);
    uint32_t size = frameSize;
    const int rc = LZXDecompress(handle_, in.data(), static_cast<uint32_t>(in.size()), dst.data(), &size);
    // The decoder must report exactly frameSize on success and 0 on MDI_ERROR_FAILED; any other
    // code is also held to frameSize.
    EXPECT_EQ(size, rc == MDI_ERROR_FAILED ? 0u : frameSize);
    if (out)
        out->assign(dst.begin(), dst.begin() + size);
    return rc;
}

void LzxTestDecoder::Reset()
{
    EXPECT_EQ(LZXResetDecompression(handle_), MDI_ERROR_NO_ERROR);
}

bool LzxTestDecoder::UseLoops(bool bmi2)
{
    const int rc = LZXSelectLoops(handle_, bmi2);
    // A configuration error is accepted only when the BMI2 loops were asked for, since the
    // baseline loops must always be available.
    EXPECT_TRUE(rc == MDI_ERROR_NO_ERROR || (bmi2 && rc == MDI_ERROR_CONFIGURATION)) << rc;
    return rc == MDI_ERROR_NO_ERROR;
}
