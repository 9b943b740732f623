// The signature of the update manifest: version.json.sig, published beside
// version.json (docs/update-manifest.md, "Signature").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tidyhawk::updater {

// The Ed25519 public keys (raw, 32 bytes each) this program trusts: the
// release key, and in a development build (TIDYHAWK_DEV_BUILD) also the test
// key whose private half is src/updater/testdata/update_test_key.pem.
std::vector<std::string> BuiltInUpdateKeys();

// What a key signs to name the key after it: this text followed by the raw
// 32 bytes of the next key.
inline constexpr std::string_view kNextKeyPrefix = "tidyhawk update key\n";
std::string NextKeyMessage(std::string_view next_key);

// Checks `sig_file` (the text of version.json.sig) as the signature of the
// exact bytes of `manifest`, made by one of `trusted` or by a key that a
// chain of next keys in the file leads to from one of them. Ok, or why the
// manifest is refused. Never names key material.
Status VerifyManifestSignature(std::string_view manifest, std::string_view sig_file,
                               const std::vector<std::string>& trusted);

// Standard base64 with padding; nullopt for anything else.
std::optional<std::string> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view data);

}  // namespace tidyhawk::updater
