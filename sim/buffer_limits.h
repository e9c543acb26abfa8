// BufferLimits: how large a request a simulated Neuron can take in and how large an answer it can
// send, from the buffer size codes of read-only bytes 24 and 25, and the Framing of the request
// (the frame bytes around its APDU, which occupy the network buffer too).
//
// The rules (what the device enforces):
//   network input:  PPDU(1) + NPDU(1) + addresses + domain + session header(1) + APDU <= size B
//   application input:  APDU + 5 <= size A     (the application buffer's own header)
//   network output: PPDU(1) + NPDU(1) + 4 (subnet/node reply) + domain + 1 + APDU <= size C
//   application output: APDU + 5 <= the application output size
// A request over an input limit is dropped unanswered, as a Neuron drops what its buffers cannot
// hold; a Read Memory whose answer would pass an output limit gets a failure response.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrane::sim {

// Address bytes of the NPDU by address format.
inline constexpr std::size_t kNeuronIdAddressBytes = 9;
inline constexpr std::size_t kSubnetNodeAddressBytes = 4;

// The frame bytes that carried a request, as far as they count against the buffers.
struct Framing {
  std::size_t addressBytes = kNeuronIdAddressBytes;
  std::size_t domainLength = 0;  // 0, 1, 3 or 6
};

// Size in bytes of a 4-bit buffer size code (0 is 255; 1, unused by Neurons, counts as 20).
std::size_t BufferSize(std::uint8_t code);

struct BufferLimits {
  std::size_t appInput = 0;
  std::size_t appOutput = 0;
  std::size_t networkInput = 0;
  std::size_t networkOutput = 0;

  static BufferLimits FromCodes(std::uint8_t appCodes, std::uint8_t networkCodes);

  bool FitsNetworkInput(std::size_t apduLength, const Framing& framing) const;
  bool FitsApplicationInput(std::size_t apduLength) const;
  bool FitsOutput(std::size_t apduLength, const Framing& framing) const;
};

}  // namespace ostrane::sim
