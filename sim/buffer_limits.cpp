#include "sim/buffer_limits.h"

#include <array>

namespace ostrane::sim {

namespace {

constexpr std::array<std::size_t, 16> kSizes = {255, 20, 20, 21, 22, 24,  26,  30,
                                                34,  42, 50, 66, 82, 114, 146, 210};

constexpr std::size_t kFrameHeader = 2;        // PPDU byte and NPDU header byte
constexpr std::size_t kSessionHeader = 1;      // SPDU (or TPDU) header byte
constexpr std::size_t kApplicationHeader = 5;  // per-buffer bookkeeping in application buffers

}  // namespace

std::size_t BufferSize(std::uint8_t code) {
  return kSizes[code & 0x0F];
}

BufferLimits BufferLimits::FromCodes(std::uint8_t appCodes, std::uint8_t networkCodes) {
  BufferLimits limits;
  limits.appInput = BufferSize(appCodes & 0x0F);
  limits.appOutput = BufferSize(appCodes >> 4);
  limits.networkInput = BufferSize(networkCodes & 0x0F);
  limits.networkOutput = BufferSize(networkCodes >> 4);
  return limits;
}

bool BufferLimits::FitsNetworkInput(std::size_t apduLength, const Framing& framing) const {
  return kFrameHeader + framing.addressBytes + framing.domainLength + kSessionHeader + apduLength <=
         networkInput;
}

bool BufferLimits::FitsApplicationInput(std::size_t apduLength) const {
  return apduLength + kApplicationHeader <= appInput;
}

bool BufferLimits::FitsOutput(std::size_t apduLength, const Framing& framing) const {
  const bool network =
      kFrameHeader + kSubnetNodeAddressBytes + framing.domainLength + kSessionHeader + apduLength <=
      networkOutput;
  return network && apduLength + kApplicationHeader <= appOutput;
}

}  // namespace ostrane::sim
