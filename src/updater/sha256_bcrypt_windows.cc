// Sha256 over the system's BCrypt (CNG) interface.
#include "updater/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

namespace tidyhawk::updater {

namespace {

bool ok(NTSTATUS st) { return st >= 0; }

class BcryptSha256 final : public Sha256 {
 public:
  BcryptSha256(BCRYPT_ALG_HANDLE alg, BCRYPT_HASH_HANDLE hash) : alg_(alg), hash_(hash) {}
  ~BcryptSha256() override {
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(alg_, 0);
  }

  void Update(std::string_view data) override {
    while (!failed_ && !data.empty()) {
      // BCryptHashData takes a 32-bit length.
      const ULONG n = data.size() > (1u << 30) ? (1u << 30) : static_cast<ULONG>(data.size());
      if (!ok(BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0)))
        failed_ = true;
      data.remove_prefix(n);
    }
  }

  std::string HexDigest() override {
    unsigned char md[32];
    // A failed digest yields no digits, which matches no published checksum.
    if (failed_ || !ok(BCryptFinishHash(hash_, md, sizeof md, 0))) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char c : md) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    return out;
  }

 private:
  BCRYPT_ALG_HANDLE const alg_;
  BCRYPT_HASH_HANDLE const hash_;
  bool failed_ = false;
};

}  // namespace

Result<std::unique_ptr<Sha256>> Sha256::New() {
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!ok(st))
    return Fail(fmt::format("sha-256: the digest could not be started (status 0x{:x})", static_cast<unsigned long>(st)));
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With no object buffer given, the system allocates the hash object itself
  // (Windows 7 and later).
  st = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  if (!ok(st)) {
    BCryptCloseAlgorithmProvider(alg, 0);
    return Fail(fmt::format("sha-256: the digest could not be started (status 0x{:x})", static_cast<unsigned long>(st)));
  }
  return std::unique_ptr<Sha256>(new BcryptSha256(alg, hash));
}

}  // namespace tidyhawk::updater
