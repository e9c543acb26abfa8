// Statuses of LonDriverLibrary's calls, besides kVkSuccess (0) and kVkNoMessage (51) of
// platform/driver_library.h.
//
// The engine treats every nonzero status alike; the distinct values are for people reading a
// trace or a test failure. A failure response from a device is not a status: the call returns
// kVkSuccess and the response code tells success from failure.
#pragma once

#include <cstdint>

namespace ostrane::driver {

// VkDrvOpen: the name has no key in the driver catalogue.
inline constexpr std::int16_t kVkStatusUnknownDriver = 1;
// VkDrvOpen: the driver's definition cannot be read or makes no sense.
inline constexpr std::int16_t kVkStatusBadDefinition = 2;
// VkDrvOpen: the definition is sound but its channel could not be set up (device file missing,
// socket refused, channel type not built in).
inline constexpr std::int16_t kVkStatusChannelFailed = 3;
// VkDrvOpen while a driver is open: the open one stays open.
inline constexpr std::int16_t kVkStatusAlreadyOpen = 4;
// Any call but the set-up calls and VkDrvOpen while no driver is open.
inline constexpr std::int16_t kVkStatusNotOpen = 5;
// An argument outside what the call accepts (service type, channel number, data too long).
inline constexpr std::int16_t kVkStatusBadArgument = 6;
// The device did not answer within (retries + 1) transmit timers.
inline constexpr std::int16_t kVkStatusNoResponse = 7;
// The channel failed to carry the frame (a socket error on IP-852).
inline constexpr std::int16_t kVkStatusChannelError = 8;

}  // namespace ostrane::driver
