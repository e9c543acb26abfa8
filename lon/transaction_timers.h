// Transaction timers: the 4-bit timer codes of the transport and session layers as durations.
//
//   code             0   1   2   3   4   5   6    7    8    9   10   11    12    13    14    15
//   transmit/repeat 16  24  32  48  64  96 128  192  256  384  512  768  1024  1536  2048  3072 ms
//   receive        128 192 256 384 512 768 1024 1536 2048 3072 4096 6144 8192 12288 16384 24576 ms
//
// Codes above 15 are taken as 15, the same clamp the settings apply to timers and retries.
#pragma once

#include <cstdint>

#include "lon/clock.h"

namespace ostrane::lon {

// Wait for an answer to each attempt of a request or acknowledged message.
Micros TransmitTimer(std::uint8_t code);
// Interval between the copies of an unacknowledged-repeat message; same table as transmit.
Micros RepeatTimer(std::uint8_t code);
// Life of a receive record: how long a receiver recognises a retry as a duplicate.
Micros ReceiveTimer(std::uint8_t code);

// Receive-record life for Neuron-ID addressed messages, whatever the configured timers.
inline constexpr Micros kNeuronIdReceiveTimer{8'192'000};

}  // namespace ostrane::lon
