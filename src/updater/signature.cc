/*
 * Decides whether an update manifest may be accepted, from a JSON signature file and a list of
 * trusted raw public keys. Verification first decodes the file's key and signature, then walks the
 * optional key chain, narrowing the set of acceptable signers at each link. Only when the file's
 * key is in the final set is the signature checked over the manifest bytes. The base64 functions
 * at the end share one alphabet and serve both the built-in keys and the file's members.
 */
#include "updater/signature.h"

#include <algorithm>

#include "base/build.h"
#include "base/json.h"
#include "updater/ed25519.h"

namespace tidyhawk::updater {

namespace {

// The release key. Its private half never enters the repository.
constexpr std::string_view kReleaseKey = "CTZ0ntHNEsBbhoqi6SWaRVLr1OWDcUq+3xDUC1sK0yM=";
// The test key of development builds; its private half is
// src/updater/testdata/update_test_key.pem.
constexpr std::string_view kTestKey = "RSjetnBGyzlMGE+r7UuCHjMpXTK37ipXZpzum0TWLhw=";

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One signature of the file: a raw key or signature of `size` bytes, in
// base64 under `name`.
Result<std::string> binaryMember(const Json& object, std::string_view name, size_t size) {
  auto it = object.find(std::string(name));
  if (it == object.end() || it->is_null()) return Fail(fmt::format("it has no \"{}\"", name));
  if (!it->is_string()) return Fail(fmt::format("its \"{}\" is a {}, not a string", name, it->type_name()));
  std::optional<std::string> raw = DecodeBase64(it->get<std::string>());
  // Valid base64 of the wrong length is refused here too, so callers always get exactly `size`
  // bytes.
  if (!raw || raw->size() != size)
    return Fail(fmt::format("its \"{}\" is not {} bytes in base64", name, size));
  return *raw;
}

}  // namespace

std::vector<std::string> BuiltInUpdateKeys() {
  std::vector<std::string> keys{*DecodeBase64(kReleaseKey)};
  if (kDevBuild) keys.push_back(*DecodeBase64(kTestKey));
  return keys;
}

std::string NextKeyMessage(std::string_view next_key) { return std::string(kNextKeyPrefix).append(next_key); }

Status VerifyManifestSignature(std::string_view manifest, std::string_view sig_file,
                               const std::vector<std::string>& trusted) {
  // Wraps format errors only. Broken chains, untrusted keys and mismatched signatures return their
  // own messages below.
  auto unreadable = [](std::string_view why) {
    return Fail(fmt::format("the update manifest's signature (version.json.sig) is not readable: {}", why));
  };
  // With exceptions off, bad input comes back as a discarded value, which the next line tests.
  Json doc = Json::parse(sig_file.begin(), sig_file.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return unreadable("it is not JSON");
  if (!doc.is_object()) return unreadable(fmt::format("it is a {}, not an object", doc.type_name()));
  Result<std::string> key = binaryMember(doc, "key", kEd25519KeySize);
  if (!key) return unreadable(key.error().message());
  Result<std::string> signature = binaryMember(doc, "signature", kEd25519SignatureSize);
  if (!signature) return unreadable(signature.error().message());

  // The chain: each link names a key and is signed by the key before it,
  // the first by a trusted key; the last names the key that signed the
  // manifest.
  auto chain = doc.find("chain");
  // A missing or null chain is allowed and means the manifest must be signed directly by a trusted
  // key.
  if (chain != doc.end() && !chain->is_null() && !chain->is_array())
    return unreadable(fmt::format("its \"chain\" is a {}, not a list", chain->type_name()));
  // A rotation adds one link: a long chain is no release's.
  constexpr size_t kMaxLinks = 16;
  // Tested before the loop, so an overlong chain costs no signature checks.
  if (chain != doc.end() && chain->is_array() && chain->size() > kMaxLinks)
    return unreadable(fmt::format("its chain has more than {} links", kMaxLinks));
  // The keys allowed to sign the next item, be it a link or the manifest itself.
  std::vector<std::string> signers = trusted;
  size_t n = 0;
  if (chain != doc.end() && chain->is_array()) {
    for (const Json& link : *chain) {
      ++n;
      if (!link.is_object()) return unreadable(fmt::format("link {} of its chain is not an object", n));
      Result<std::string> next = binaryMember(link, "key", kEd25519KeySize);
      if (!next) return unreadable(fmt::format("link {} of its chain: {}", n, next.error().message()));
      Result<std::string> endorsement = binaryMember(link, "signature", kEd25519SignatureSize);
      if (!endorsement) return unreadable(fmt::format("link {} of its chain: {}", n, endorsement.error().message()));
      const std::string message = NextKeyMessage(*next);
      if (std::none_of(signers.begin(), signers.end(),
                       [&](const std::string& k) { return VerifyEd25519(k, message, *endorsement); }))
        return Fail(fmt::format("the update manifest's key chain is broken: link {} is not signed by {}", n,
                                n == 1 ? "a key this program trusts" : "the key of the link before it"));
      // Replaces the set instead of adding to it. If A is trusted and the links name B and then C,
      // signers goes from {A} to {B} to {C}, and a manifest signed by A or B is then refused.
      signers = {*next};
    }
  }
  // The file's key is only a claim until it is found among the signers. Without this test,
  // anyone's key could vouch for its own signature.
  if (std::find(signers.begin(), signers.end(), *key) == signers.end())
    return Fail(n == 0 ? "the update manifest is signed by a key this program does not trust"
                       : "the update manifest is signed by a key its key chain does not lead to");
  if (!VerifyEd25519(*key, manifest, *signature))
    return Fail("the update manifest does not match its signature: it was changed after signing, "
                "or the signature is damaged");
  return Ok();
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Empty text passes and decodes to an empty string, not nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      size_t d = kAlphabet.find(c);
      // Padding counts only in the last two places of the final group. Once one is seen, any other
      // character fails through the pad test below, so "TQ=A" is refused.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
        d = 0;
      } else if (d == std::string_view::npos || pad > 0) {
        return std::nullopt;
      }
      v = v << 6 | static_cast<unsigned>(d);
    }
    // Four 6-bit values make 24 bits, and each pad drops one byte from the end. "TWE=" gives v =
    // 0x4d6100 and pad = 1, so only "Ma" is written.
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>(v >> 8 & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  return out;
}

std::string EncodeBase64(std::string_view data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    // The cast keeps bytes of 0x80 and above from being sign-extended where char is signed, which
    // would spoil the upper bits of v.
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    // Missing input bytes leave zero bits in v and become padding here: "M" alone gives v =
    // 0x4d0000 and the text "TQ==".
    out.push_back(i + 1 < data.size() ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back(i + 2 < data.size() ? kAlphabet[v & 63] : '=');
  }
  return out;
}

}  // namespace tidyhawk::updater
