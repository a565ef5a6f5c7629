/*
 * Reads key files and hands their text to the sign parsers, putting the file's path in front of
 * every error. ReadText caps the text near one mebibyte and zeroes its read buffer; the secret-key
 * loader also zeroes the text after parsing.
 */
#include "tools/cabtool/key_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "tools/cabtool/host_paths.h"

namespace {

// A key file is a few lines; anything much larger is not one.
constexpr size_t kMaxKeyFile = 1 << 20;

bool ReadText(const std::string& path, std::string* text, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = SystemError(path, errno);
        return false;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text->size() < kMaxKeyFile)
        text->append(buffer, size_t(n));
    sodium_memzero(buffer, sizeof buffer);
    const int reason = errno;
    ::close(fd);
    if (n < 0)
        *error = SystemError(path, reason);
    else if (text->size() >= kMaxKeyFile)
        *error = path + ": too large for a key file";
    // Success is judged by *error staying empty, so callers clear it first.
    return error->empty();
}

}  // namespace

bool LoadSecretKey(const std::string& path, sign::KeyPair* keys, std::string* error)
{
    std::string text;
    error->clear();
    const bool ok = ReadText(path, &text, error) && sign::ParseSecretKey(text, keys, error);
    sodium_memzero(text.data(), text.size());
    // A parser error that already starts with the path is kept as it is; any other gets the path
    // in front.
    if (!ok && error->rfind(path, 0) != 0)
        *error = path + ": " + *error;
    return ok;
}

bool LoadPublicKeys(const std::string& path, std::vector<sign::PublicKey>* keys, std::string* error)
{
    std::string text;
    error->clear();
    if (!ReadText(path, &text, error))
        return false;
    // An empty list with no parser error is still a failure.
    if (!sign::ParsePublicKeys(text, keys, error) || keys->empty()) {
        *error = path + ": " + (error->empty() ? "holds no public key" : *error);
        return false;
    }
    return true;
}
