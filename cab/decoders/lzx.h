// LZX decoder: one frame of up to 32768 bytes per call, window of 2^15 to 2^21 bytes.
#pragma once
#include "cab/decoders/mdi.h"

// *pWindowSize is the window size in bytes (1 << exponent). pHandle null: size query only.
int LZXCreateDecompression(uint32_t* pcbDataBlockMax, const uint32_t* pWindowSize,
                           PFNALLOC pfnalloc, PFNFREE pfnfree, uint32_t* pcbSrcBufferMin,
                           MDI_HANDLE* pHandle, PFNOPEN pfnopen, PFNREAD pfnread,
                           PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek);
int LZXDecompress(MDI_HANDLE handle, void* pbSrc, uint32_t cbSrc, void* pbDst, uint32_t* pcbResult);
int LZXResetDecompression(MDI_HANDLE handle);
// Which build of the decoding loops the decoder uses: the one for processors with BMI2 (the
// default where the processor has it) or the baseline. MDI_ERROR_CONFIGURATION when the
// processor lacks BMI2. For tests, which run both.
int LZXSelectLoops(MDI_HANDLE handle, bool bmi2);
// Why the last LZXDecompress failed with MDI_ERROR_FAILED; null after one that succeeded.
const char* LZXFailure(MDI_HANDLE handle);
int LZXDestroyDecompression(MDI_HANDLE handle);
