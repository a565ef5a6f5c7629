// The public keys built into the updater (the CMake option KORVANE_TRUSTED_KEYS names their
// file). With keys, the updater installs only packages signed with one of them; without,
// it takes every package as it is. No key can be added at run time.
#pragma once
#include <vector>

#include "sign/signature_block.h"

const std::vector<sign::PublicKey>& TrustedKeys();

// The text of the key file, checked when the program was built; generated per program.
extern const char kTrustedKeyText[];
