// The CN/IP authentication digest: MD5 over the packet bytes (header, extension and payload, as
// the size field counts them), sixteen zero bytes and the 16-byte shared secret. It follows the
// packet in the datagram, not counted in the packet's size, and the packet's security flag says
// it is there.
//
// Computed with OpenSSL's libcrypto (cnip_digest_posix.cpp), on Windows with the system's CNG
// (cnip_digest_windows.cpp), so that the DLL needs no crypto library beside it. MD5 is what the
// protocol prescribes; it authenticates members of a closed channel against casual injection,
// nothing stronger.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lon/cnip_constants.h"

namespace ostrane::driver {

inline constexpr std::size_t kCnipSecretSize = 16;

using CnipSecret = std::array<std::uint8_t, kCnipSecretSize>;
using CnipDigest = std::array<std::uint8_t, lon::kCnipDigestSize>;

// The sixteen zero bytes between the packet and the secret.
inline constexpr std::array<std::uint8_t, kCnipSecretSize> kCnipDigestPadding{};

// Throws std::runtime_error when the crypto library fails (out of memory, MD5 disabled by
// policy).
CnipDigest ComputeCnipDigest(std::span<const std::uint8_t> packet, const CnipSecret& secret);

// Compares in time independent of where the digests differ.
bool CnipDigestMatches(std::span<const std::uint8_t> packet, const CnipSecret& secret,
                       const CnipDigest& digest);

// Overwrites the secret with zeros in a way the compiler keeps, even where the secret is never
// read again.
void EraseCnipSecret(CnipSecret& secret);

}  // namespace ostrane::driver
