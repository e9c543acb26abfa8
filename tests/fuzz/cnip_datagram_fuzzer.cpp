// The CN/IP datagram decoder on arbitrary bytes. The packets it reads must survive a round
// trip: appended into a datagram again, they decode to the same packets without error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "lon/cnip_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrane::lon;
  const CnipDatagram datagram = DecodeDatagram(std::span<const std::uint8_t>(data, size));
  Bytes rebuilt;
  for (const CnipPacket& packet : datagram.packets) {
    static_cast<void>(packet.Describe());
    if (packet.Size() > size) __builtin_trap();
    packet.AppendTo(rebuilt);
  }
  const CnipDatagram again = DecodeDatagram(rebuilt);
  if (again.error != CnipError::kNone || again.packets != datagram.packets) __builtin_trap();
  return 0;
}
