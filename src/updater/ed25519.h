// Ed25519 signature checks (RFC 8032). Linux uses OpenSSL's EVP interface;
// Windows, whose CNG (BCrypt) has no Ed25519, the TweetNaCl verifier kept in
// third_party/tweetnacl.
#pragma once

#include <cstddef>
#include <string_view>

namespace tidyhawk::updater {

inline constexpr size_t kEd25519KeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// Whether `signature` (64 bytes) is a valid signature of `message` by the
// raw public key `public_key` (32 bytes). False for any other size.
bool VerifyEd25519(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace tidyhawk::updater
