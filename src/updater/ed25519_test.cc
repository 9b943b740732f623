// The signature check of each system, and the TweetNaCl code Windows uses,
// against the test vectors of RFC 8032 (section 7.1).
#include "updater/ed25519.h"

#include <ed25519_tweetnacl.h>

#include <string>

#include <gtest/gtest.h>

#include "base/build.h"
#include "updater/signature.h"

namespace tidyhawk::updater {
namespace {

// Checks Ed25519 verification from both sides: published vectors must verify, and variants of them
// with one part damaged must not. The vectors are kept as hex, turned into raw bytes by unhex, and
// passed both to VerifyEd25519 and, through small pointer adapters, to the TweetNaCl functions.
// Two further tests pin the built-in update keys and the Base64 coding used to compare them.
std::string unhex(std::string_view hex) {
  std::string out;
  // "af82" becomes the two bytes 0xaf and 0x82, an empty string gives no bytes, and an odd last
  // digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The pointer borrows the string's storage, so it is good only while that string lives unchanged.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The library takes the signature first and the key last, and returns 0 for a valid signature. It
// gets no length for either, so callers must pass exactly 64 and 32 bytes.
bool tweetnaclVerifies(const std::string& key, const std::string& message, const std::string& signature) {
  return tweetnacl_ed25519_verify(bytes(signature), bytes(message), message.size(), bytes(key)) == 0;
}

std::string flipped(std::string s, size_t at) {
  s[at] ^= 0x01;
  return s;
}

// S + L: the same point check passes, but RFC 8032 refuses an S that is not
// below the group order L.
std::string plusOrder(std::string signature) {
  // Least significant byte first, the same order in which S is stored in signature bytes 32 to 63.
  static const unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  // Adds byte by byte with carry. For TEST 1 the first step is 0x5f + 0xed = 0x14c, which stores
  // 0x4c and carries 1.
  for (size_t i = 0; i < 32; ++i) {
    carry += static_cast<unsigned char>(signature[32 + i]) + kL[i];
    signature[32 + i] = static_cast<char>(carry & 0xff);
    carry >>= 8;
  }
  // No carry is lost at the top: a valid S and L are both below 2^253, so their sum fits in 32
  // bytes.
  return signature;
}

struct Vector {
  std::string name, secret, key, message, signature;
};

const Vector kVectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const std::string secret = unhex(v.secret), key = unhex(v.key), message = unhex(v.message),
                      signature = unhex(v.signature);
    // The system's check (OpenSSL on Linux, TweetNaCl on Windows) and the
    // TweetNaCl code itself.
    EXPECT_TRUE(VerifyEd25519(key, message, signature));
    EXPECT_TRUE(tweetnaclVerifies(key, message, signature));

    // Both buffers need their full size up front, because the library writes through raw pointers.
    // Ed25519 signing is deterministic, so the signature made here can be compared byte for byte
    // with the vector's.
    std::string made(64, '\0'), madeKey(32, '\0');
    tweetnacl_ed25519_public_key(reinterpret_cast<unsigned char*>(madeKey.data()), bytes(secret));
    EXPECT_EQ(madeKey, key);
    ASSERT_EQ(tweetnacl_ed25519_sign(reinterpret_cast<unsigned char*>(made.data()), bytes(message), message.size(),
                                     bytes(secret)),
              0);
    EXPECT_EQ(made, signature);

    // Bytes 0 to 31 of a signature are R and 32 to 63 are S, so offsets 3 and 40 damage one half
    // each. The message is lengthened rather than flipped because TEST 1 has an empty one.
    struct Bad {
      std::string name, key, message, signature;
    } bad[] = {
        {"a bit of R", key, message, flipped(signature, 3)},
        {"a bit of S", key, message, flipped(signature, 40)},
        {"S plus the group order", key, message, plusOrder(signature)},
        {"a bit of the key", flipped(key, 7), message, signature},
        {"a byte more of message", key, message + "x", signature},
        {"a short signature", key, message, signature.substr(0, 63)},
        {"a short key", key.substr(0, 31), message, signature},
    };
    for (const Bad& b : bad) {
      SCOPED_TRACE(b.name);
      EXPECT_FALSE(VerifyEd25519(b.key, b.message, b.signature));
      // The short inputs go only to VerifyEd25519, which checks sizes; the raw TweetNaCl call
      // would read past their end.
      if (b.key.size() == 32 && b.signature.size() == 64) {
        EXPECT_FALSE(tweetnaclVerifies(b.key, b.message, b.signature));
      }
    }
  }
}

TEST(Ed25519, BuiltInKeys) {
  const std::vector<std::string> keys = BuiltInUpdateKeys();
  // The release key always; the test key only in a development build.
  ASSERT_EQ(keys.size(), kDevBuild ? 2u : 1u);
  // The order matters as well as the values: the release key comes first. The size assertion above
  // ends the test before a key that is not there could be indexed.
  EXPECT_EQ(EncodeBase64(keys[0]), "CTZ0ntHNEsBbhoqi6SWaRVLr1OWDcUq+3xDUC1sK0yM=");
  if (kDevBuild) {
    EXPECT_EQ(EncodeBase64(keys[1]), "RSjetnBGyzlMGE+r7UuCHjMpXTK37ipXZpzum0TWLhw=");
  }
}

TEST(Ed25519, Base64) {
  // Lengths 0 to 6 cover each remainder modulo 3, and so endings with no, one and two padding
  // signs.
  for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(DecodeBase64(EncodeBase64(s)), std::string(s));
  }
  EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  // In turn: a length that is not a multiple of 4, padding before data, a lone digit with too few
  // bits for a byte, a character outside the alphabet, leading padding, and data after padding.
  // Each must give no result rather than a partial one.
  for (std::string_view bad : {"Zm8", "Zm=8", "Z===", "Zm9v!mFy", "=m9v", "Zm8=Zm8="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodeBase64(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace tidyhawk::updater
