#include "driver/cnip_digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace ostrane::driver {

namespace {

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

CnipDigest ComputeCnipDigest(std::span<const std::uint8_t> packet, const CnipSecret& secret) {
  static constexpr std::array<std::uint8_t, kCnipSecretSize> kZeros{};
  const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  CnipDigest digest{};
  unsigned int length = 0;
  const bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1 &&
                  EVP_DigestUpdate(context.get(), packet.data(), packet.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), kZeros.data(), kZeros.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), secret.data(), secret.size()) == 1 &&
                  EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1 &&
                  length == digest.size();
  if (!ok) throw std::runtime_error("MD5 digest of a CN/IP packet failed");
  return digest;
}

bool CnipDigestMatches(std::span<const std::uint8_t> packet, const CnipSecret& secret,
                       const CnipDigest& digest) {
  const CnipDigest expected = ComputeCnipDigest(packet, secret);
  return CRYPTO_memcmp(expected.data(), digest.data(), digest.size()) == 0;
}

}  // namespace ostrane::driver
