/*
 * Builds one cabinet's message in libsodium's incremental crypto_sign state: the context text,
 * then the cabinet's bytes through Add, then the block's signed part. Both Sign and Verify add
 * that part and finalize the state, so each MemberDigest serves one signature. SignSet gives every
 * cabinet the same new set identifier and count and steps the index from one cabinet to the next.
 */
#include "sign/member_digest.h"

namespace sign {

namespace {

// Keeps a signature made for this use from being valid for any other message.
constexpr char kContext[] = "Korvane signed cabinet 1";

}  // namespace

MemberDigest::MemberDigest()
{
    InitCrypto();
    crypto_sign_init(&m_state);
    // sizeof includes the terminating null, so the null byte is part of the signed message, and
    // dropping it would make existing signatures fail.
    Add(kContext, sizeof kContext);
}

MemberDigest::~MemberDigest()
{
    sodium_memzero(&m_state, sizeof m_state);
}

void MemberDigest::Add(const void* bytes, size_t size)
{
    crypto_sign_update(&m_state, static_cast<const unsigned char*>(bytes), size);
}

void MemberDigest::Sign(SignatureBlock* block, const KeyPair& keys)
{
    // The signed part is added last, so the block's own fields are covered by the signature as
    // well as the cabinet.
    Add(block->data(), kSignedPartSize);
    Signature signature;
    crypto_sign_final_create(&m_state, signature.data(), nullptr, keys.secret.data());
    SetSignature(block, signature);
}

bool MemberDigest::Verify(const SignatureBlock& block)
{
    BlockFields fields;
    // A block that does not parse returns false before anything more is added.
    if (!ParseBlock(block, &fields))
        return false;
    Add(block.data(), kSignedPartSize);
    return crypto_sign_final_verify(&m_state, fields.signature.data(), fields.key.data()) == 0;
}

SignatureBlock SignCabinet(const uint8_t* bytes, size_t size, const SetPosition& position,
                           const KeyPair& keys)
{
    SignatureBlock block = MakeBlock(position, keys.publicKey);
    MemberDigest digest;
    digest.Add(bytes, size);
    digest.Sign(&block, keys);
    return block;
}

void SignSet(const std::vector<std::vector<uint8_t>*>& cabinets, const KeyPair& keys)
{
    SetPosition position;
    position.set = NewSetIdentifier();
    position.count = uint16_t(cabinets.size());
    for (std::vector<uint8_t>* bytes : cabinets) {
        const SignatureBlock block = SignCabinet(bytes->data(), bytes->size(), position, keys);
        // The block goes right after the bytes given, at offset cbCabinet when the vector ends
        // there, which is where package_check reads it.
        bytes->insert(bytes->end(), block.begin(), block.end());
        ++position.index;
    }
}

}  // namespace sign
