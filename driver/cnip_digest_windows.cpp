#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

#include "driver/cnip_digest.h"

namespace ostrane::driver {

namespace {

class HashHandle {
 public:
  HashHandle() = default;
  ~HashHandle() {
    if (hash_) BCryptDestroyHash(hash_);
  }
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  BCRYPT_HASH_HANDLE* out() { return &hash_; }
  BCRYPT_HASH_HANDLE get() const { return hash_; }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// The provider is opened once and kept for the process: opening it is the costly part.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
      handle = nullptr;
    }
    return handle;
  }();
  return provider;
}

bool HashData(BCRYPT_HASH_HANDLE hash, std::span<const std::uint8_t> bytes) {
  return Succeeded(
      BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0));
}

}  // namespace

CnipDigest ComputeCnipDigest(std::span<const std::uint8_t> packet, const CnipSecret& secret) {
  const BCRYPT_ALG_HANDLE provider = Md5Provider();
  HashHandle hash;
  CnipDigest digest{};
  // No hash object buffer: the provider allocates it (Windows 7 and later).
  const bool ok =
      provider != nullptr &&
      Succeeded(BCryptCreateHash(provider, hash.out(), nullptr, 0, nullptr, 0, 0)) &&
      HashData(hash.get(), packet) && HashData(hash.get(), kCnipDigestPadding) &&
      HashData(hash.get(), secret) &&
      Succeeded(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (!ok) throw std::runtime_error("MD5 digest of a CN/IP packet failed");
  return digest;
}

}  // namespace ostrane::driver
