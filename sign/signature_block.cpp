/*
 * Builds and reads the two byte layouts declared in the header, with every 16-bit number stored
 * little-endian. MakeBlock fills the signed part and leaves the signature zero. SetSignature then
 * copies it in at kSignedPartSize. ParseBlock reads the fields back and rejects any block not of
 * this version.
 */
#include "sign/signature_block.h"

#include <algorithm>
#include <cstring>

namespace sign {

namespace {

constexpr uint8_t kMagic[4] = {'K', 'S', 'I', 'G'};
constexpr uint8_t kVersion = 1;

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

ReserveRecord MakeReserveRecord()
{
    ReserveRecord r{};
    std::memcpy(r.data(), kMagic, 4);
    r[4] = kVersion;
    // Example: kBlockSize is 60 + 64 = 124, stored as bytes 124 and 0 at offsets 6 and 7. Byte 5
    // stays zero from the value initialisation.
    Put16(r.data() + 6, uint16_t(kBlockSize));
    return r;
}

bool HasReserveRecord(const uint8_t* reserve, size_t size)
{
    const ReserveRecord expected = MakeReserveRecord();
    // The whole record is compared, so another version or block size fails too; size is tested
    // first so std::equal never reads past a shorter area.
    return size >= kRecordSize && std::equal(expected.begin(), expected.end(), reserve);
}

SignatureBlock MakeBlock(const SetPosition& position, const PublicKey& key)
{
    SignatureBlock b{};
    std::memcpy(b.data(), kMagic, 4);
    Put16(b.data() + 4, kVersion);
    Put16(b.data() + 6, position.index);
    Put16(b.data() + 8, position.count);
    std::copy(position.set.begin(), position.set.end(), b.begin() + 12);
    std::copy(key.begin(), key.end(), b.begin() + 28);
    return b;
}

void SetSignature(SignatureBlock* block, const Signature& signature)
{
    std::copy(signature.begin(), signature.end(), block->begin() + kSignedPartSize);
}

bool ParseBlock(const SignatureBlock& b, BlockFields* f)
{
    // Bytes 10 and 11 must be the zeros MakeBlock leaves there.
    if (std::memcmp(b.data(), kMagic, 4) != 0 || Get16(b.data() + 4) != kVersion ||
        Get16(b.data() + 10) != 0)
        return false;
    f->position.index = Get16(b.data() + 6);
    f->position.count = Get16(b.data() + 8);
    std::copy(b.begin() + 12, b.begin() + 28, f->position.set.begin());
    std::copy(b.begin() + 28, b.begin() + 60, f->key.begin());
    std::copy(b.begin() + kSignedPartSize, b.end(), f->signature.begin());
    // Rejects count 0 and any index not below count, e.g. index 2 of count 2.
    return f->position.count > 0 && f->position.index < f->position.count;
}

}  // namespace sign
