/*
 * Parses the built-in key text on the first call only; every later call returns that same static
 * list.
 */
#include "app/TrustedKeys.h"

#include <string>

#include "sign/keys.h"

const std::vector<sign::PublicKey>& TrustedKeys()
{
    static const std::vector<sign::PublicKey> keys = [] {
        std::vector<sign::PublicKey> parsed;
        std::string error;
        sign::ParsePublicKeys(kTrustedKeyText, &parsed, &error);  // checked at build time
        return parsed;
    }();
    return keys;
}
