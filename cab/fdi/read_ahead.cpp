// The read-ahead of the data blocks: one read of the cabinet fills it with several blocks,
// which are then checked and used from it while still in the processor's cache.
#include <cstring>
#include <initializer_list>

#include "cab/fdi/context.h"

namespace {

// Reads once at the end of what the read-ahead holds; false at the end of the cabinet or
// when the read fails.
bool Fill(FDIContext* ctx) {
    const uint32_t end = ctx->iAhead + ctx->cbAhead;
    const uint32_t room = ctx->cbAheadBuffer - end;
    const uint32_t got = ctx->callbacks.pfnread(ctx->hfCabData, ctx->pbAhead + end, room);
    if (got == 0 || got > room) return false;
    ctx->cbAhead += got;
    return true;
}

uint8_t* Take(FDIContext* ctx, uint32_t cb) {
    uint8_t* pb = ctx->pbAhead + ctx->iAhead;
    ctx->iAhead += cb;
    ctx->cbAhead -= cb;
    return pb;
}

} // namespace

// A fill ends where a whole number of full blocks with their headers ends. The blocks of a
// folder are read from its first on, so full blocks then never straddle the end, and each
// stored one is used where it lies instead of first being moved to the front.
bool AllocateReadAhead(FDIContext* ctx) {
    if (ctx->pbAhead) return true;
    for (const uint32_t cb : {kReadAheadMost, kReadAheadLeast}) {
        ctx->pbAhead = static_cast<uint8_t*>(ctx->callbacks.pfnalloc(cb));
        if (ctx->pbAhead) {
            const uint32_t stride = ctx->cbDataHeader + kBlockDataMost;
            ctx->cbAheadBuffer = cb - cb % stride;
            DropReadAhead(ctx);
            return true;
        }
    }
    return FdiFail(ctx, FDIERROR_ALLOC_FAIL);
}

bool ReadAhead(FDIContext* ctx, void* pv, uint32_t cb) {
    auto* pb = static_cast<uint8_t*>(pv);
    for (;;) {
        const uint32_t n = cb < ctx->cbAhead ? cb : ctx->cbAhead;
        std::memcpy(pb, Take(ctx, n), n);
        pb += n;
        cb -= n;
        if (cb == 0) return true;
        ctx->iAhead = 0;  // empty: filled from its start
        if (!Fill(ctx)) return false;
    }
}

uint8_t* ViewAhead(FDIContext* ctx, uint32_t cb) {
    if (ctx->cbAhead < cb) {
        // What is left moves to the front, and reads fill the rest.
        std::memmove(ctx->pbAhead, ctx->pbAhead + ctx->iAhead, ctx->cbAhead);
        ctx->iAhead = 0;
        while (ctx->cbAhead < cb)
            if (!Fill(ctx)) return nullptr;
    }
    return Take(ctx, cb);
}
