// VerifyEd25519 over the TweetNaCl verifier of third_party/tweetnacl: the
// system's CNG has no Ed25519, and the cross build has no OpenSSL.
#include <ed25519_tweetnacl.h>

#include "updater/ed25519.h"

namespace tidyhawk::updater {

bool VerifyEd25519(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize) return false;
  return tweetnacl_ed25519_verify(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

}  // namespace tidyhawk::updater
