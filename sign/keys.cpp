/*
 * Converts Ed25519 keys between libsodium's binary form and tagged hex text lines. A public-key
 * file is read line by line into a list. A secret line holds only the 32-byte seed, and
 * ParseSecretKey rebuilds the whole pair from it with crypto_sign_seed_keypair. Buffers that held
 * a seed are wiped with sodium_memzero whatever the outcome.
 */
#include "sign/keys.h"

#include <sodium.h>

namespace sign {

namespace {

constexpr std::string_view kPublicTag = "korvane-ed25519";
constexpr std::string_view kSecretTag = "korvane-ed25519-secret";

// sodium_bin2hex writes 2n lowercase digits plus a terminator, and the terminator lands in the
// string's own null slot. For example, bytes {0xab, 0x01} give "ab01".
std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string out(n * 2, '0');
    sodium_bin2hex(out.data(), out.size() + 1, bytes, n);
    return out;
}

// Exactly 2*n hex digits into bytes.
bool FromHex(std::string_view text, uint8_t* bytes, size_t n)
{
    size_t got = 0;
    return text.size() == 2 * n &&
           sodium_hex2bin(bytes, n, text.data(), text.size(), nullptr, &got, nullptr) == 0 &&
           got == n;
}

std::string_view Trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// "TAG HEX[ rest]": the hex field, or empty when the line has another tag.
std::string_view HexField(std::string_view line, std::string_view tag)
{
    // The tag must be followed by a blank, so a "korvane-ed25519-secret ..." line does not match
    // the public tag: the character after "korvane-ed25519" is '-'.
    if (line.substr(0, tag.size()) != tag || line.size() <= tag.size() ||
        (line[tag.size()] != ' ' && line[tag.size()] != '\t'))
        return {};
    std::string_view rest = Trim(line.substr(tag.size()));
    // Only the text up to the next blank is the key; a name after it is ignored.
    return rest.substr(0, rest.find_first_of(" \t"));
}

}  // namespace

KeyPair::~KeyPair()
{
    // Only the secret half is wiped; the public key stays as it was.
    sodium_memzero(secret.data(), secret.size());
}

bool InitCrypto()
{
    return sodium_init() >= 0;
}

bool GenerateKeyPair(KeyPair* keys)
{
    return InitCrypto() && crypto_sign_keypair(keys->publicKey.data(), keys->secret.data()) == 0;
}

std::string PublicKeyLine(const PublicKey& key, const std::string& name)
{
    return std::string(kPublicTag) + " " + KeyHex(key) + (name.empty() ? "" : " " + name) + "\n";
}

std::string SecretKeyLine(const KeyPair& keys)
{
    // Only the first crypto_sign_SEEDBYTES bytes of secret, the seed, are written; the rest is
    // derived again on parsing.
    return std::string(kSecretTag) + " " + Hex(keys.secret.data(), crypto_sign_SEEDBYTES) + "\n";
}

SetIdentifier NewSetIdentifier()
{
    SetIdentifier id;
    InitCrypto();
    randombytes_buf(id.data(), id.size());
    return id;
}

std::string KeyHex(const PublicKey& key)
{
    return Hex(key.data(), key.size());
}

bool ParsePublicKeys(std::string_view text, std::vector<PublicKey>* keys, std::string* error)
{
    // Each line is counted, blank and '#' lines included, so the number in an error matches the
    // file's own line. Keys are appended to *keys, and those found before a bad line stay there.
    // Empty text returns true with nothing added.
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // A last line without '\n' gives npos, which both takes the rest as the line and ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        PublicKey key;
        if (!FromHex(HexField(line, kPublicTag), key.data(), key.size())) {
            *error = "line " + std::to_string(number) + ": not a public key (" +
                     std::string(kPublicTag) + " and 64 hex digits)";
            return false;
        }
        keys->push_back(key);
    }
    return true;
}

bool ParseSecretKey(std::string_view text, KeyPair* keys, std::string* error)
{
    uint8_t seed[crypto_sign_SEEDBYTES];
    // The trimmed text must begin with the tag, a blank and exactly 64 hex digits ending at a
    // blank or at the end of the text.
    const bool ok = FromHex(HexField(Trim(text), kSecretTag), seed, sizeof seed) && InitCrypto() &&
                    crypto_sign_seed_keypair(keys->publicKey.data(), keys->secret.data(), seed) == 0;
    sodium_memzero(seed, sizeof seed);
    if (!ok)
        *error = "not a secret key (" + std::string(kSecretTag) + " and 64 hex digits)";
    return ok;
}

}  // namespace sign
