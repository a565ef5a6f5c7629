// Ed25519ph (the prehashed form of RFC 8032) over one cabinet of a set, fed in pieces so
// that a cabinet of any size is signed and checked in bounded memory. The message is a
// fixed context text, the cabinet's bytes up to cbCabinet, then the signature block's
// signed part.
#pragma once
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sign/keys.h"
#include "sign/signature_block.h"

namespace sign {

class MemberDigest {
public:
    MemberDigest();
    ~MemberDigest();
    MemberDigest(const MemberDigest&) = delete;
    MemberDigest& operator=(const MemberDigest&) = delete;

    // The cabinet's bytes, in order.
    void Add(const void* bytes, size_t size);
    // Completes the block's signature over what was added and the block's signed part.
    void Sign(SignatureBlock* block, const KeyPair& keys);
    // True when the block's signature is valid for what was added and its key.
    bool Verify(const SignatureBlock& block);

private:
    crypto_sign_state m_state;
};

// The signature block for a cabinet held in memory (its bytes up to cbCabinet).
SignatureBlock SignCabinet(const uint8_t* bytes, size_t size, const SetPosition& position,
                           const KeyPair& keys);

// Signs the cabinets of a set held in memory (each up to its cbCabinet) as one new set,
// appending each one's signature block. At most 65535 cabinets.
void SignSet(const std::vector<std::vector<uint8_t>*>& cabinets, const KeyPair& keys);

}  // namespace sign
