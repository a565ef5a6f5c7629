// Reading the key files that keygen makes, for sign, create --sign and verify.
#pragma once
#include <string>
#include <vector>

#include "sign/keys.h"

// False with "PATH: reason" in *error.
bool LoadSecretKey(const std::string& path, sign::KeyPair* keys, std::string* error);
bool LoadPublicKeys(const std::string& path, std::vector<sign::PublicKey>* keys, std::string* error);
