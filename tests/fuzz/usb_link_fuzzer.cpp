// The USB link engine and the LDV frame codec on arbitrary bytes from the line. The engine must
// take anything without failing, deliver only messages whose length byte fits what arrived, and
// answer only with well-formed code packets (the host sends no message unasked); an LDV frame the
// codec accepts must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <span>

#include "lon/ldv_frame.h"
#include "lon/usb_link.h"

namespace {

using namespace ostrane::lon;

void CheckRoundTrip(std::span<const std::uint8_t> bytes) {
  const auto frame = LdvFrame::Decode(bytes);
  if (!frame) return;
  static_cast<void>(frame->Describe());
  const Bytes encoded = frame->Encode();
  if (!std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  CheckRoundTrip(bytes);

  UsbLink link;
  // Bytes one at a time, a millisecond apart, so that the inter-byte timer never fires and
  // every packet boundary is the input's own.
  Micros now{0};
  for (std::uint8_t byte : bytes) {
    link.Receive(std::span(&byte, 1), now);
    now += Micros(1'000);
    link.Poll(now);
  }
  link.Poll(now + Micros(10'000'000));
  while (auto message = link.TakeMessage()) {
    if (message->size() < 2 || message->size() != std::size_t{(*message)[1]} + 2) __builtin_trap();
    CheckRoundTrip(*message);
  }
  // Answers are raw four-byte code packets: flag, code, param, checksum.
  const Bytes out = link.TakeOutput();
  if (out.size() % kCodePacketSize != 0) __builtin_trap();
  for (std::size_t i = 0; i < out.size(); i += kCodePacketSize) {
    if (!CodePacket::Decode(std::span(out).subspan(i).first<kCodePacketSize>())) __builtin_trap();
  }
  return 0;
}
