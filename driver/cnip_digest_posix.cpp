#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "driver/cnip_digest.h"

namespace ostrane::driver {

namespace {

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

CnipDigest ComputeCnipDigest(std::span<const std::uint8_t> packet, const CnipSecret& secret) {
  const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  CnipDigest digest{};
  unsigned int length = 0;
  const bool ok =
      context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1 &&
      EVP_DigestUpdate(context.get(), packet.data(), packet.size()) == 1 &&
      EVP_DigestUpdate(context.get(), kCnipDigestPadding.data(), kCnipDigestPadding.size()) == 1 &&
      EVP_DigestUpdate(context.get(), secret.data(), secret.size()) == 1 &&
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1 && length == digest.size();
  if (!ok) throw std::runtime_error("MD5 digest of a CN/IP packet failed");
  return digest;
}

}  // namespace ostrane::driver
