// The context's life: FDICreate, FDIIsCabinet, FDIDestroy, and the error record.
#include <initializer_list>
#include <new>

#include "cab/fdi/context.h"

// Records the code as the context's last error and, when the client gave an ERF, fills that as
// well; it always returns false, so a failing path can end with return FdiFail(...).
bool FdiFail(FDIContext* ctx, int erfOper, int erfType) {
    ctx->erfLast = erfOper;
    if (ctx->perf) {
        ctx->perf->erfOper = erfOper;
        ctx->perf->erfType = erfType;
        ctx->perf->fError = 1;
    }
    return false;
}

void FdiRelease(FDIContext* ctx, void* pv) {
    if (pv) ctx->callbacks.pfnfree(pv);
}

// Each handle is set to -1 even when its close fails, so a later call never closes it twice; the
// result is false if any close returned nonzero.
bool CloseCabinet(FDIContext* ctx) {
    bool ok = true;
    for (intptr_t* hf : {&ctx->hfCabData, &ctx->hfCabFileList}) {
        if (*hf != -1 && ctx->callbacks.pfnclose(*hf) != 0) ok = false;
        *hf = -1;
    }
    return ok;
}

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread,
               PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, ERF* perf) {
    void* mem = pfnalloc(sizeof(FDIContext));
    // Without a context there is nowhere to keep erfLast, so the client's ERF is filled here
    // directly instead of through FdiFail.
    if (!mem) {
        if (perf) {
            perf->erfOper = FDIERROR_ALLOC_FAIL;
            perf->erfType = 0;
            perf->fError = 1;
        }
        return nullptr;
    }
    // Placement new over the client's block, value-initialized; FDIDestroy therefore has to run
    // the destructor and then hand the block back through pfnfree.
    FDIContext* ctx = new (mem) FDIContext{};
    ctx->perf = perf;
    ctx->callbacks = {pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek};
    ctx->cpuType = cpuType;
    InitDecompressor(ctx->decoder, &ctx->callbacks);
    ctx->cbHeaderReserve = kNotLearned;
    ctx->cbFolderEntry = kNotLearned;
    ctx->cbDataHeader = kNotLearned;
    // -1 marks a handle as not open; CloseCabinet and ExtractFile test for it before closing.
    ctx->hfCabFileList = -1;
    ctx->hfCabData = -1;
    ctx->hfTarget = -1;
    ctx->iFolderCurrent = kNoFolder;
    return ctx;
}

bool FDIIsCabinet(HFDI hfdi, intptr_t hf, FDICABINETINFO* pfdici) {
    uint8_t h[kCabHeaderSize];
    if (hfdi->callbacks.pfnread(hf, h, kCabHeaderSize) != kCabHeaderSize) return false;
    if (!HasSignature(h)) return false;
    if (HeaderVersion(h) != kCabVersion)
        return FdiFail(hfdi, FDIERROR_UNKNOWN_CABINET_VERSION, HeaderVersion(h));
    const uint16_t flags = Get16(h + 30);
    pfdici->cbCabinet = static_cast<int32_t>(Get32(h + 8));
    pfdici->cFolders = Get16(h + 26);
    pfdici->cFiles = Get16(h + 28);
    pfdici->setID = Get16(h + 32);
    pfdici->iCabinet = Get16(h + 34);
    pfdici->fReserve = (flags & cfhdrRESERVE_PRESENT) ? 1 : 0;
    pfdici->hasprev = (flags & cfhdrPREV_CABINET) ? 1 : 0;
    pfdici->hasnext = flags & cfhdrNEXT_CABINET;
    return true;
}

void FDIGetDecodeFailure(HFDI hfdi, FDIDECODEFAILURE* pfailure) { *pfailure = hfdi->decodeFailure; }

bool FDIDestroy(HFDI hfdi) {
    DestroyDecompressor(hfdi->decoder);
    FdiRelease(hfdi, hfdi->pbHeaderReserve);
    FdiRelease(hfdi, hfdi->pbFolderEntry);
    FdiRelease(hfdi, hfdi->pbDataHeader);
    FdiRelease(hfdi, hfdi->pbAhead);
    CloseCabinet(hfdi);
    // The free callback lives inside the context, so it is copied out before the destructor runs
    // and the memory is released.
    const PFNFREE pfnfree = hfdi->callbacks.pfnfree;
    hfdi->~FDIContext();
    pfnfree(hfdi);
    return true;
}
