/*
 * Routes the reader's decompressor operations to stored data, MSZIP, Quantum or LZX by the method
 * in typeCompress's low four bits. SetDecompressor recreates the decoder when the word changes.
 * CreateDecompressor first calls the decoder's create with no handle to learn the buffer sizes,
 * then allocates pbSrc (and pbDst unless the data is stored) through the callbacks and creates the
 * handle. Failures leave typeCompress at tcompBAD, which DestroyDecompressor treats as nothing
 * held.
 */
#include "cab/decoders/dispatch.h"

#include <initializer_list>

#include "cab/decoders/lzx.h"
#include "cab/decoders/mszip.h"
#include "cab/decoders/quantum.h"

namespace {

constexpr uint32_t kBlockMax = 32768;

int Method(uint16_t typeCompress) { return typeCompress & tcompMASK_TYPE; }
// For example, 0x1503 gives method 3 (LZX) and 21 window bits, so LZX is created with a window of
// 1 << 21.
uint32_t WindowBits(uint16_t typeCompress) { return (typeCompress >> 8) & 0x1F; }

// Calls the create operation of the current method; pHandle null with null callbacks asks
// for the buffer sizes only.
int CreateDecoder(Decompressor& dec, const DecoderCallbacks* cb, MDI_HANDLE* pHandle) {
    // The size query passes all-null callback pointers.
    const DecoderCallbacks none{};
    if (!cb) cb = &none;
    switch (Method(dec.typeCompress)) {
    case tcompTYPE_MSZIP:
        return MDICreateDecompression(&dec.cbDataBlockMax, cb->pfnalloc, cb->pfnfree,
                                      &dec.cbSrcBufferMin, pHandle);
    case tcompTYPE_QUANTUM: {
        // Quantum takes the exponent itself, while LZX below takes 1 << bits.
        const int32_t bits = static_cast<int32_t>(WindowBits(dec.typeCompress));
        return QuantumCreateDecompression(&dec.cbDataBlockMax, &bits, cb->pfnalloc, cb->pfnfree,
                                          &dec.cbSrcBufferMin, pHandle, cb->pfnopen, cb->pfnread,
                                          cb->pfnwrite, cb->pfnclose, cb->pfnseek);
    }
    // Reached for LZX, since stored data never calls here and SetDecompressor rejects methods
    // above LZX.
    default: {
        const uint32_t window = 1u << WindowBits(dec.typeCompress);
        return LZXCreateDecompression(&dec.cbDataBlockMax, &window, cb->pfnalloc, cb->pfnfree,
                                      &dec.cbSrcBufferMin, pHandle, cb->pfnopen, cb->pfnread,
                                      cb->pfnwrite, cb->pfnclose, cb->pfnseek);
    }
    }
}

void FreeBuffers(Decompressor& dec) {
    for (uint8_t** pb : {&dec.pbSrc, &dec.pbDst}) {
        // The pointers are nulled so that a second call frees nothing.
        if (*pb) dec.callbacks->pfnfree(*pb);
        *pb = nullptr;
    }
    // pbOut may point into pbDst or into the reader's bytes, so it is cleared too.
    dec.pbOut = nullptr;
}

int Fail(Decompressor& dec, int error) {
    // With tcompBAD, DestroyDecompressor releases nothing and any valid word passed to
    // SetDecompressor differs, so a decoder is created.
    dec.typeCompress = tcompBAD;
    return error;
}

} // namespace

void InitDecompressor(Decompressor& dec, const DecoderCallbacks* callbacks) {
    // Zeroes every field, including generation.
    dec = Decompressor{};
    dec.callbacks = callbacks;
    dec.typeCompress = tcompBAD;
}

int SetDecompressor(Decompressor& dec, uint16_t typeCompress) {
    // Methods 4 to 15 are unknown, and the old decoder is released before the type error is
    // returned.
    if (Method(typeCompress) > tcompTYPE_LZX) {
        if (DestroyDecompressor(dec) != FDIERROR_NONE) return FDIERROR_MDI_FAIL;
        return Fail(dec, FDIERROR_BAD_COMPR_TYPE);
    }
    // An identical word keeps the existing decoder, its state and buffers.
    if (typeCompress == dec.typeCompress) return FDIERROR_NONE;
    if (DestroyDecompressor(dec) != FDIERROR_NONE) return FDIERROR_MDI_FAIL;
    dec.typeCompress = typeCompress;
    return CreateDecompressor(dec);
}

int ResetDecompressor(Decompressor& dec) {
    int result = MDI_ERROR_NO_ERROR;
    switch (Method(dec.typeCompress)) {
    case tcompTYPE_MSZIP: result = MDIResetDecompression(dec.handle); break;
    case tcompTYPE_QUANTUM: result = QuantumResetDecompression(dec.handle); break;
    case tcompTYPE_LZX: result = LZXResetDecompression(dec.handle); break;
    default: break;
    }
    // Stored data and tcompBAD have nothing to reset and succeed.
    return result == MDI_ERROR_NO_ERROR ? FDIERROR_NONE : FDIERROR_MDI_FAIL;
}

int DecompressBlock(Decompressor& dec, uint8_t* pbData, uint32_t cbData, uint32_t* pcbResult) {
    dec.failure = nullptr;
    dec.pbOut = dec.pbDst;
    // A block can never be larger than the output buffer it is decoded into.
    if (*pcbResult > dec.cbDataBlockMax) {
        dec.failure = "block larger than 32768 bytes";
        return FDIERROR_MDI_FAIL;
    }
    int result = MDI_ERROR_NO_ERROR;
    const char* (*reason)(MDI_HANDLE) = nullptr;
    switch (Method(dec.typeCompress)) {
    case tcompTYPE_NONE:
        // For stored data, cbData itself becomes the result size, so it is bounded too.
        if (cbData > dec.cbDataBlockMax) {
            dec.failure = "block larger than 32768 bytes";
            return FDIERROR_MDI_FAIL;
        }
        // The block read is the block decoded, used where it lies.
        dec.pbOut = pbData;
        *pcbResult = cbData;
        break;
    case tcompTYPE_MSZIP:
        *pcbResult = dec.cbDataBlockMax;
        result = MDIDecompress(dec.handle, pbData, cbData, dec.pbDst, pcbResult);
        reason = MDIFailure;
        break;
    case tcompTYPE_QUANTUM:
        result = QuantumDecompress(dec.handle, pbData, cbData, dec.pbDst, pcbResult);
        reason = QuantumFailure;
        break;
    case tcompTYPE_LZX:
        result = LZXDecompress(dec.handle, pbData, cbData, dec.pbDst, pcbResult);
        reason = LZXFailure;
        break;
    // tcompBAD: there is no decoder.
    default:
        return FDIERROR_MDI_FAIL;
    }
    if (result == MDI_ERROR_NO_ERROR) return FDIERROR_NONE;
    // reason is set for every method that can fail here; the decoder's own text is preferred when
    // it has one.
    dec.failure = result == MDI_ERROR_FAILED && reason(dec.handle) ? reason(dec.handle)
                  : result == MDI_ERROR_BUFFER_OVERFLOW ? "compressed block too large"
                                                          : "the decoder refused the block";
    return FDIERROR_MDI_FAIL;
}

int DestroyDecompressor(Decompressor& dec) {
    int result = MDI_ERROR_NO_ERROR;
    switch (Method(dec.typeCompress)) {
    case tcompTYPE_NONE: break;
    case tcompTYPE_MSZIP: result = MDIDestroyDecompression(dec.handle); break;
    case tcompTYPE_QUANTUM: result = QuantumDestroyDecompression(dec.handle); break;
    case tcompTYPE_LZX: result = LZXDestroyDecompression(dec.handle); break;
    default: return FDIERROR_NONE;
    }
    // The handle and buffers are kept, so typeCompress still names what is held.
    if (result != MDI_ERROR_NO_ERROR) return FDIERROR_MDI_FAIL;
    dec.handle = nullptr;
    FreeBuffers(dec);
    dec.typeCompress = tcompBAD;
    return FDIERROR_NONE;
}

int CreateDecompressor(Decompressor& dec) {
    const bool stored = Method(dec.typeCompress) == tcompTYPE_NONE;
    dec.cbDataBlockMax = kBlockMax;
    if (stored) {
        // For stored data, the input buffer is one block.
        dec.cbSrcBufferMin = kBlockMax;
    } else if (CreateDecoder(dec, nullptr, nullptr) != MDI_ERROR_NO_ERROR) {
        return Fail(dec, FDIERROR_MDI_FAIL);
    }
    // The output buffer is exactly one block: MSZIP's history wraps at this size.
    if (dec.cbDataBlockMax != kBlockMax) return Fail(dec, FDIERROR_MDI_FAIL);

    // Stored data needs an input buffer only, where a block split across cabinets is joined.
    dec.pbSrc = static_cast<uint8_t*>(dec.callbacks->pfnalloc(dec.cbSrcBufferMin));
    if (!dec.pbSrc) return Fail(dec, FDIERROR_ALLOC_FAIL);
    if (!stored && !(dec.pbDst = static_cast<uint8_t*>(dec.callbacks->pfnalloc(dec.cbDataBlockMax)))) {
        FreeBuffers(dec);
        return Fail(dec, FDIERROR_ALLOC_FAIL);
    }
    if (!stored) {
        const int result = CreateDecoder(dec, dec.callbacks, &dec.handle);
        if (result != MDI_ERROR_NO_ERROR) {
            FreeBuffers(dec);
            dec.handle = nullptr;
            // A decoder's out-of-memory result is reported as an allocation failure, and anything
            // else as a decoder failure.
            return Fail(dec, result == MDI_ERROR_NOT_ENOUGH_MEMORY ? FDIERROR_ALLOC_FAIL : FDIERROR_MDI_FAIL);
        }
    }
    // Only a successful creation advances generation.
    ++dec.generation;
    return FDIERROR_NONE;
}
