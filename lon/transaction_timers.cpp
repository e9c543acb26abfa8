#include "lon/transaction_timers.h"

namespace ostrane::lon {
namespace {

// Both tables follow base << (code / 2), plus half of that for odd codes.
Micros Decode(std::uint8_t code, std::int64_t baseMs) {
  const unsigned c = code > 15 ? 15 : code;
  std::int64_t ms = baseMs << (c / 2);
  if (c % 2 != 0) ms += ms / 2;
  return Micros{ms * 1000};
}

}  // namespace

Micros TransmitTimer(std::uint8_t code) {
  return Decode(code, 16);
}
Micros RepeatTimer(std::uint8_t code) {
  return Decode(code, 16);
}
Micros ReceiveTimer(std::uint8_t code) {
  return Decode(code, 128);
}

}  // namespace ostrane::lon
