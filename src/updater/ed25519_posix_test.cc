// The TweetNaCl code that Windows uses against OpenSSL, over message lengths
// around SHA-512's block and padding boundaries.
#include <ed25519_tweetnacl.h>

#include <gtest/gtest.h>

#include "updater/ed25519.h"
#include "updater/test_support.h"

namespace tidyhawk::updater {
namespace {

// Signs messages of growing length with OpenSSL and expects the TweetNaCl verifier to accept each
// signature, then alters the message and expects both verifiers to refuse it. One key pair serves
// all the lengths.
TEST(Ed25519, TweetNaClAgreesWithOpenSSL) {
  const testing::TestKey key = testing::TestKey::New();
  const std::string pub = key.PublicKey();
  std::string message;
  // Steps by 1 up to 40 and from 103 to 200, otherwise by 7, ending at 298. Verification hashes 64
  // bytes ahead of the message, so 175 bytes just fit two SHA-512 blocks with padding and 176 need
  // a third.
  for (size_t len = 0; len <= 300; len += (len < 40 || (len > 100 && len < 200)) ? 1 : 7) {
    SCOPED_TRACE(len);
    message.resize(len);
    for (size_t i = 0; i < len; ++i) message[i] = static_cast<char>(i * 131 + len);
    const std::string signature = key.Sign(message);  // OpenSSL
    EXPECT_EQ(tweetnacl_ed25519_verify(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       reinterpret_cast<const unsigned char*>(pub.data())),
              0);
    // An empty message has no byte to alter.
    if (!message.empty()) {
      message[len / 2] ^= 0x40;
      EXPECT_FALSE(VerifyEd25519(pub, message, signature));
      EXPECT_NE(tweetnacl_ed25519_verify(reinterpret_cast<const unsigned char*>(signature.data()),
                                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                         reinterpret_cast<const unsigned char*>(pub.data())),
                0);
    }
  }
}

}  // namespace
}  // namespace tidyhawk::updater
