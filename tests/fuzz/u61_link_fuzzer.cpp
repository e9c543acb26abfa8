// The host's end of the MIP/U61 link on arbitrary bytes from the line. It must take anything
// without failing, deliver only frames whose length byte fits what arrived, and never answer:
// nothing is acknowledged on this link. A frame it delivers, written by the interface's codec,
// must be read back the same (where it fits the one-byte length the codec writes).
#include <cstddef>
#include <cstdint>
#include <span>

#include "lon/u61_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrane::lon;
  U61Link link;
  Micros now{0};
  for (std::size_t i = 0; i < size; ++i) {
    link.Receive(std::span(data + i, 1), now);
    now += Micros(1'000);
  }
  link.Poll(now + kU61FrameTimeout);
  if (!link.TakeOutput().empty()) __builtin_trap();
  while (auto frame = link.TakeFrame()) {
    if (frame->size() < 2 || frame->size() != std::size_t{(*frame)[1]} + 2) __builtin_trap();
    if (frame->size() - 1 >= 0xFF) continue;  // came with an extended length; never sent so
    U61Link again;
    again.Receive(EncodeU61Frame(*frame, U61Stuffing::kAll), Micros(0));
    if (again.TakeFrame() != frame) __builtin_trap();
  }
  return 0;
}
