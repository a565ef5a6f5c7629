// keygen: a new signing key pair, NAME.key (the secret key, readable by its owner only)
// and NAME.pub (the public key, one line). Existing files are never overwritten.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sign/keys.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/host_paths.h"

namespace {

// Creates the file with the text; false with the reason in *error.
bool CreateWith(const std::string& path, const std::string& text, mode_t mode, std::string* error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = SystemError(path, errno);
        return false;
    }
    ::fchmod(fd, mode);  // whatever the umask
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
                         ::fsync(fd) == 0;
    const int reason = errno;
    if (::close(fd) != 0 || !written) {
        *error = SystemError(path, written ? errno : reason);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int KeygenCommand(const std::string& name)
{
    sign::KeyPair keys;
    if (!sign::GenerateKeyPair(&keys))
        return Fail("the crypto library cannot be used");
    const std::string keyPath = name + ".key", pubPath = name + ".pub";
    std::string error;
    if (!CreateWith(keyPath, sign::SecretKeyLine(keys), 0600, &error))
        return Fail(error);
    const std::string label = std::filesystem::path(name).filename().string();
    if (!CreateWith(pubPath, sign::PublicKeyLine(keys.publicKey, label), 0644, &error)) {
        ::unlink(keyPath.c_str());
        return Fail(error);
    }
    if (!g_bQuiet)
        std::printf("%s: secret key, keep it private\n%s: public key, for the updater's build\n",
                    keyPath.c_str(), pubPath.c_str());
    return 0;
}
