// LZX decoder, frame by frame. The first byte chooses the window: 2^(15 + byte % 7), and
// with its top bit set the baseline decoding loops.
#include "cab/decoders/lzx.h"
#include "fuzz/decoder_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzin::Input in(data, size);
    const uint8_t first = in.U8();
    const uint32_t window = 1u << (15 + first % 7);
    memfs::Reset();
    uint32_t blockMax = 32768, srcMin = 0;
    MDI_HANDLE h = nullptr;
    if (LZXCreateDecompression(&blockMax, &window, memfs::Alloc, memfs::Free, &srcMin, &h,
                               memfs::Open, memfs::Read, memfs::Write, memfs::Close,
                               memfs::Seek) != MDI_ERROR_NO_ERROR)
        fuzzin::Fail("create failed");
    // The processor's build of the decoding loops, or with the first byte's top bit the baseline.
    if (first & 0x80)
        LZXSelectLoops(h, false);
    fuzzin::RunFrames(in, h, {LZXDecompress, LZXResetDecompression, LZXDestroyDecompression},
                      blockMax, srcMin);
    return 0;
}
