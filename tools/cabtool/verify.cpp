// verify: whether each cabinet of a set carries a valid signature by one of the given
// public keys, and why not, exactly as a checking updater decides.
#include <cstdio>
#include <string>
#include <vector>

#include "sign/package_check.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/host_paths.h"
#include "tools/cabtool/key_files.h"

int VerifyCommand(const std::string& keyFile, const std::string& cabinet)
{
    std::vector<sign::PublicKey> keys;
    std::string error;
    if (!LoadPublicKeys(keyFile, &keys, &error))
        return Fail(error);
    HostCabinet host;
    if (!host.Open(cabinet, &error))
        return Fail(error);
    sign::PackageCheck check;
    const bool ok = check.Run(host.WinPath(), keys);
    for (const sign::CheckedMember& m : check.Members())
        std::printf("%s: %s\n", ForUser(m.path, &host.Folder()).c_str(), sign::VerdictText(m.verdict));
    if (!check.Problem().empty())
        std::printf("%s: %s\n", cabinet.c_str(), ForUser(check.Problem(), &host.Folder()).c_str());
    return ok ? 0 : 1;
}
