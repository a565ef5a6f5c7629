// The layout of a signed cabinet's two additions. The header reserve area begins with the
// reserve record, which says that a signature block of a given size follows the bytes that
// the header's cbCabinet covers. The signature block names the key, binds the cabinet to
// its set (an identifier common to all members, the member's index and the number of
// members) and carries the signature over everything else.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace sign {

using PublicKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
using SetIdentifier = std::array<uint8_t, 16>;

// Reserve record: "KSIG", version 1, a zero byte, the block's size (16-bit little-endian).
constexpr size_t kRecordSize = 8;
// Signature block: "KSIG", version (16-bit), index and count (16-bit each), two zero bytes,
// the set identifier, the public key, then the signature. All but the signature is signed.
constexpr size_t kSignedPartSize = 60;
constexpr size_t kBlockSize = kSignedPartSize + 64;

using ReserveRecord = std::array<uint8_t, kRecordSize>;
using SignatureBlock = std::array<uint8_t, kBlockSize>;

struct SetPosition {
    SetIdentifier set{};
    uint16_t index = 0;  // from 0
    uint16_t count = 0;  // members of the set
};

struct BlockFields {
    SetPosition position;
    PublicKey key{};
    Signature signature{};
};

ReserveRecord MakeReserveRecord();
// True when the header reserve area (`size` bytes) begins with a reserve record of this
// version; the block size it names must be kBlockSize.
bool HasReserveRecord(const uint8_t* reserve, size_t size);

// The block with the signature left zero; SetSignature completes it.
SignatureBlock MakeBlock(const SetPosition& position, const PublicKey& key);
void SetSignature(SignatureBlock* block, const Signature& signature);
// False when the bytes are not a block of this version.
bool ParseBlock(const SignatureBlock& block, BlockFields* fields);

}  // namespace sign
