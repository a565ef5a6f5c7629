// MSZIP decoder: each block is "CK" plus deflate data; the caller's 32 KB output
// buffer doubles as the history window across the blocks of a folder.
#pragma once
#include "cab/decoders/mdi.h"

// pHandle null: size query only (fills *pcbDataBlockMax and *pcbSrcBufferMin).
int MDICreateDecompression(uint32_t* pcbDataBlockMax, PFNALLOC pfnalloc, PFNFREE pfnfree,
                           uint32_t* pcbSrcBufferMin, MDI_HANDLE* pHandle);
int MDIDecompress(MDI_HANDLE handle, void* pbSrc, uint32_t cbSrc, void* pbDst, uint32_t* pcbResult);
int MDIResetDecompression(MDI_HANDLE handle);
// Which build of the codes loop the decoder runs: the one for processors with BMI2 (the
// default where the processor has it) or the baseline. MDI_ERROR_CONFIGURATION when the
// processor lacks BMI2. For tests, which run both.
int MDISelectLoop(MDI_HANDLE handle, bool bmi2);
// Why the last MDIDecompress failed with MDI_ERROR_FAILED; null after one that succeeded.
const char* MDIFailure(MDI_HANDLE handle);
int MDIDestroyDecompression(MDI_HANDLE handle);
