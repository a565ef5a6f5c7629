// MSZIP decoder, frame by frame. With the first byte's top bit set, the baseline codes loop.
#include "cab/decoders/mszip.h"
#include "fuzz/decoder_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzin::Input in(data, size);
    const uint8_t first = in.U8();
    memfs::Reset();
    uint32_t blockMax = 32768, srcMin = 0;
    MDI_HANDLE h = nullptr;
    if (MDICreateDecompression(&blockMax, memfs::Alloc, memfs::Free, &srcMin, &h) !=
        MDI_ERROR_NO_ERROR)
        fuzzin::Fail("create failed");
    if (first & 0x80)
        MDISelectLoop(h, false);
    fuzzin::RunFrames(in, h, {MDIDecompress, MDIResetDecompression, MDIDestroyDecompression},
                      blockMax, srcMin);
    return 0;
}
