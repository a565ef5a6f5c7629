// Ed25519 keys and their text forms. A public key is one line, "korvane-ed25519 HEX NAME"
// (64 hex digits); a file of public keys holds such lines, with blank lines and lines
// beginning with '#' ignored. A secret key is the line "korvane-ed25519-secret HEX" (the
// 32-byte seed), kept in a file only its owner may read.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sign/signature_block.h"

namespace sign {

struct KeyPair {
    PublicKey publicKey{};
    std::array<uint8_t, 64> secret{};  // the seed followed by the public key
    ~KeyPair();                        // wipes the secret
};

// Prepares the crypto library once per process; false when it cannot be used.
bool InitCrypto();

bool GenerateKeyPair(KeyPair* keys);

std::string PublicKeyLine(const PublicKey& key, const std::string& name);
std::string SecretKeyLine(const KeyPair& keys);

// The keys of a public-key file's text; false with "line N: reason" in *error.
bool ParsePublicKeys(std::string_view text, std::vector<PublicKey>* keys, std::string* error);
// False with the reason in *error.
bool ParseSecretKey(std::string_view text, KeyPair* keys, std::string* error);

// A fresh random identifier for a set being signed.
SetIdentifier NewSetIdentifier();

// The key as the public-key line shows it: 64 hex digits.
std::string KeyHex(const PublicKey& key);

}  // namespace sign
