// The LonTalk frame decoder on arbitrary bytes. A frame it accepts must survive a round trip:
// encoding it and decoding the result gives the same frame, or the codec would put on the wire
// something other than what it read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "lon/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ostrane::lon::Frame;
  const std::span<const std::uint8_t> bytes(data, size);
  ostrane::lon::FrameError error = ostrane::lon::FrameError::kNone;
  const auto frame = Frame::Decode(bytes, error);
  if (!frame) {
    if (error == ostrane::lon::FrameError::kNone) __builtin_trap();
    static_cast<void>(ostrane::lon::Describe(error));
    return 0;
  }
  static_cast<void>(frame->Describe());
  const auto encoded = frame->Encode();
  if (encoded.size() != frame->EncodedSize()) __builtin_trap();
  const auto again = Frame::Decode(encoded);
  if (!again || !(*again == *frame)) __builtin_trap();
  return 0;
}
