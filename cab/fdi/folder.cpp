// Selecting a folder and reading, verifying and decoding its data blocks in order.
#include "cab/fdi/checksum.h"
#include "cab/fdi/context.h"

// Makes iFolder the folder in hand and decodes its first block; a request for the folder already
// in hand leaves the decoder and the block position as they are.
bool SelectFolder(FDIContext* ctx, uint32_t iFolder) {
    // In continuation the folder in hand is the one carried over from the previous cabinet.
    if (ctx->fInContinuation) return true;
    iFolder = FolderIndex(ctx, static_cast<uint16_t>(iFolder));
    if (iFolder == ctx->iFolderCurrent) return true;
    if (const int error = ResetDecompressor(ctx->decoder)) return FdiFail(ctx, error);
    if (!SeekFolder(ctx, iFolder)) return false;
    // NextDataBlock adds cbBlockUncomp to uoffBlock before reading, so zeroing both puts the first
    // block at uncompressed offset 0; a first block of 32768 bytes then covers 0 to 32767, and the
    // next starts at 32768.
    ctx->uoffBlock = 0;
    ctx->cbBlockUncomp = 0;
    ctx->iBlockNext = 0;
    return NextDataBlock(ctx);
}

bool SeekFolder(FDIContext* ctx, uint32_t iFolder) {
    if (iFolder >= HeaderFolders(ctx)) return FdiFail(ctx, FDIERROR_CORRUPT_CABINET);
    ctx->iFolderCurrent = iFolder;
    const auto& cb = ctx->callbacks;
    if (!AllocateReadAhead(ctx)) return false;
    // Computed in 64 bits so a large index cannot wrap; with coffFolders 36 and 8-byte entries,
    // folder 2 is read at 52.
    const int64_t entry = static_cast<int64_t>(ctx->coffFolders) + int64_t{iFolder} * ctx->cbFolderEntry;
    if (entry > INT32_MAX || cb.pfnseek(ctx->hfCabData, static_cast<int32_t>(entry), 0) == -1 ||
        cb.pfnread(ctx->hfCabData, ctx->pbFolderEntry, ctx->cbFolderEntry) != ctx->cbFolderEntry)
        return FdiFail(ctx, FDIERROR_CORRUPT_CABINET);
    const uint32_t coffCabStart = Get32(ctx->pbFolderEntry);
    if (coffCabStart > INT32_MAX ||
        cb.pfnseek(ctx->hfCabData, static_cast<int32_t>(coffCabStart), 0) == -1)
        return FdiFail(ctx, FDIERROR_CORRUPT_CABINET);
    ctx->cDataBlocksLeft = Get16(ctx->pbFolderEntry + 4);
    DropReadAhead(ctx);  // the blocks are read from here on
    // Reset before SetDecompressor, so a failure there reports this folder, block 0 and a null
    // reason.
    ctx->decodeFailure = FDIDECODEFAILURE{iFolder, 0, nullptr};
    if (const int error = SetDecompressor(ctx->decoder, Get16(ctx->pbFolderEntry + 6)))
        return FdiFail(ctx, error);
    if (!ctx->pfnfdid) return true;

    FDIDECRYPT& d = ctx->decrypt;
    d.fdidt = fdidtNEW_FOLDER;
    d.pvUser = ctx->pvUser;
    // Bytes past the fixed 8 of an entry are the folder's reserve; with a bare 8-byte entry the
    // pointer is null and the size 0.
    d.folder.pFolderReserve = ctx->cbFolderEntry > 8 ? ctx->pbFolderEntry + 8 : nullptr;
    d.folder.cbFolderReserve = static_cast<uint16_t>(ctx->cbFolderEntry - 8);
    d.folder.iFolder = static_cast<uint16_t>(iFolder);
    if (ctx->pfnfdid(&d) == -1) return FdiFail(ctx, FDIERROR_USER_ABORT);
    return true;
}

bool NextDataBlock(FDIContext* ctx) {
    ctx->uoffBlock += ctx->cbBlockUncomp;
    if (ctx->cDataBlocksLeft == 0) {
        // The cabinet's blocks are used up, so the folder goes on in the next cabinet, which has
        // to bring at least one block.
        if (!SwitchCabinet(ctx)) return false;
        if (ctx->cDataBlocksLeft == 0) return FdiFail(ctx, FDIERROR_CORRUPT_CABINET);
    }
    --ctx->cDataBlocksLeft;
    if (!ReadDataBlock(ctx, 0)) return false;

    if (Get16(ctx->pbDataHeader + 6) == 0) {
        // First piece of a block split across cabinets: the second piece begins the folder's
        // data in the next cabinet and joins the first in the same decoder's input buffer.
        const uint32_t generation = ctx->decoder.generation;
        if (!SwitchCabinet(ctx)) return false;
        // The second piece must be present and the decoder's generation unchanged across the
        // switch; otherwise the first piece cannot be joined to it and the cabinet counts as
        // corrupt.
        if (ctx->cDataBlocksLeft == 0 || ctx->decoder.generation != generation)
            return FdiFail(ctx, FDIERROR_CORRUPT_CABINET);
        --ctx->cDataBlocksLeft;
        // Read after the first piece: with 1000 bytes already there and 500 more, cbBlockData
        // becomes 1500.
        if (!ReadDataBlock(ctx, ctx->cbBlockData)) return false;
    }

    // Taken again from the header now held, which for a split block is the second piece's header,
    // the one with the real size.
    const uint32_t cbUncomp = Get16(ctx->pbDataHeader + 6);
    uint32_t produced = cbUncomp;
    ctx->decodeFailure.iBlock = ctx->iBlockNext++;
    if (const int error = DecompressBlock(ctx->decoder, ctx->pbBlockData, ctx->cbBlockData, &produced)) {
        ctx->decodeFailure.reason = ctx->decoder.failure;
        return FdiFail(ctx, error);
    }
    if (produced != cbUncomp) {
        ctx->decodeFailure.reason = "block decodes to another size than it declares";
        return FdiFail(ctx, FDIERROR_MDI_FAIL);
    }
    ctx->cbBlockUncomp = cbUncomp;
    return true;
}

bool ReadDataBlock(FDIContext* ctx, uint32_t cbOffset) {
    uint8_t* header = ctx->pbDataHeader;
    if (!ReadAhead(ctx, header, ctx->cbDataHeader)) return FdiFail(ctx, FDIERROR_CORRUPT_CABINET);
    const uint32_t cbData = Get16(header + 4);
    // The bytes, together with any first piece before them, must fit in cbSrcBufferMin; a second
    // piece of 40000 after a first of 30000 needs 70000.
    if (cbOffset + cbData > ctx->decoder.cbSrcBufferMin) return FdiFail(ctx, FDIERROR_CORRUPT_CABINET);
    // A whole stored block is used where it lies in the read-ahead; every other block, and a
    // piece of one split across cabinets, goes into the decoder's input buffer.
    const bool inPlace = (ctx->decoder.typeCompress & tcompMASK_TYPE) == tcompTYPE_NONE && cbOffset == 0 &&
                         Get16(header + 6) != 0;
    uint8_t* pbData = inPlace ? ViewAhead(ctx, cbData) : ctx->decoder.pbSrc + cbOffset;
    if (!pbData || (!inPlace && !ReadAhead(ctx, pbData, cbData))) return FdiFail(ctx, FDIERROR_CORRUPT_CABINET);
    const uint32_t csum = Get32(header);
    // A stored checksum of 0 means none; otherwise the data are summed first, and that sum seeds
    // the sum of the header after its checksum field, reserve included.
    if (csum != 0 &&
        CSUMCompute(header + 4, ctx->cbDataHeader - 4, CSUMCompute(pbData, cbData, 0)) != csum)
        return FdiFail(ctx, FDIERROR_CORRUPT_CABINET);
    ctx->pbBlockData = inPlace ? pbData : ctx->decoder.pbSrc;
    ctx->cbBlockData = cbOffset + cbData;
    if (!ctx->pfnfdid) return true;

    FDIDECRYPT& d = ctx->decrypt;
    d.fdidt = fdidtDECRYPT;
    d.pvUser = ctx->pvUser;
    d.decrypt.pDataReserve = ctx->cbDataHeader > 8 ? header + 8 : nullptr;
    d.decrypt.cbDataReserve = static_cast<uint16_t>(ctx->cbDataHeader - 8);
    d.decrypt.pbData = pbData;
    d.decrypt.cbData = static_cast<uint16_t>(ctx->cbBlockData);
    // Set for the first piece, which declares 0 uncompressed bytes, and for the second, which is
    // read at a nonzero offset.
    d.decrypt.fSplit = (Get16(header + 6) == 0 || cbOffset != 0) ? 1 : 0;
    d.decrypt.cbPartial = static_cast<uint16_t>(cbOffset);
    if (ctx->pfnfdid(&d) == -1) return FdiFail(ctx, FDIERROR_USER_ABORT);
    return true;
}
