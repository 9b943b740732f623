// Sha256 over OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "updater/sha256.h"

namespace tidyhawk::updater {

namespace {

class OpensslSha256 final : public Sha256 {
 public:
  explicit OpensslSha256(EVP_MD_CTX* ctx) : ctx_(ctx) {}
  // The object owns the context that New passes in, so it is freed here exactly once.
  ~OpensslSha256() override { EVP_MD_CTX_free(ctx_); }

  void Update(std::string_view data) override {
    // A failure sticks: later pieces are skipped and HexDigest returns an empty string, never the
    // digest of partial input.
    if (!failed_ && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) failed_ = true;
  }

  std::string HexDigest() override {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failed digest yields no digits, which matches no published checksum.
    if (failed_ || EVP_DigestFinal_ex(ctx_, md, &len) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // SHA-256 sets len to 32, giving 64 digits. Each byte yields its high half first, so 0xa7
    // becomes "a7".
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
      out.push_back(kHex[md[i] >> 4]);
      out.push_back(kHex[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* const ctx_;
  bool failed_ = false;
};

}  // namespace

Result<std::unique_ptr<Sha256>> Sha256::New() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return Fail("sha-256: out of memory");
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    // No object owns ctx yet, so this path has to free it itself.
    EVP_MD_CTX_free(ctx);
    return Fail("sha-256: the digest could not be started");
  }
  return std::unique_ptr<Sha256>(new OpensslSha256(ctx));
}

}  // namespace tidyhawk::updater
