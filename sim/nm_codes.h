// Network-management and network-diagnostic message codes as a Neuron sees them: request codes,
// how response codes are formed, node states, node modes, write forms, address modes, reset
// causes and error-log codes. docs/device-definition.md describes the simulated device that
// answers them; these constants are the only place the raw values live in sim/.
#pragma once

#include <cstdint>

namespace ostrane::sim {

// Request codes. 0x50-0x5F are network diagnostics (ND), 0x60-0x7F network management (NM).
inline constexpr std::uint8_t kQueryStatus = 0x51;
inline constexpr std::uint8_t kClearStatus = 0x53;
inline constexpr std::uint8_t kQueryId = 0x61;
inline constexpr std::uint8_t kRespondToQuery = 0x62;
inline constexpr std::uint8_t kUpdateDomain = 0x63;
inline constexpr std::uint8_t kUpdateAddress = 0x66;
inline constexpr std::uint8_t kQueryDomain = 0x6A;
inline constexpr std::uint8_t kUpdateNvConfig = 0x6B;
inline constexpr std::uint8_t kSetNodeMode = 0x6C;
inline constexpr std::uint8_t kReadMemory = 0x6D;
inline constexpr std::uint8_t kWriteMemory = 0x6E;
inline constexpr std::uint8_t kChecksumRecalculate = 0x6F;
// Sent by a device of its own accord, never answered: Neuron ID (6) and program ID (8).
inline constexpr std::uint8_t kServicePinMessage = 0x7F;

// Query ID, first data byte: which devices answer. "Selected" is the flag Respond to Query sets
// (1) and clears (0); it lives in RAM, so a reset clears it too.
inline constexpr std::uint8_t kSelectUnconfigured = 0;
inline constexpr std::uint8_t kSelectSelected = 1;
inline constexpr std::uint8_t kSelectSelectedUnconfigured = 2;

inline constexpr bool IsDiagnosticCode(std::uint8_t code) {
  return (code & 0xF0) == 0x50;
}
inline constexpr bool IsManagementCode(std::uint8_t code) {
  return (code & 0xE0) == 0x60;
}

// NM: success 0x20 | low five bits, failure the low five bits. ND: success 0x30 | low nibble,
// failure 0x10 | low nibble. Only meaningful for codes of those two ranges.
inline constexpr std::uint8_t SuccessCode(std::uint8_t request) {
  return IsDiagnosticCode(request) ? static_cast<std::uint8_t>(0x30 | (request & 0x0F))
                                   : static_cast<std::uint8_t>(0x20 | (request & 0x1F));
}
inline constexpr std::uint8_t FailureCode(std::uint8_t request) {
  return IsDiagnosticCode(request) ? static_cast<std::uint8_t>(0x10 | (request & 0x0F))
                                   : static_cast<std::uint8_t>(request & 0x1F);
}

// Node states: bits 2..0 of read-only byte 21. Query Status adds kSoftOfflineBit while the
// application is soft off-line; that condition is not stored and a reset ends it.
inline constexpr std::uint8_t kStateUnconfigured = 2;
inline constexpr std::uint8_t kStateApplicationless = 3;
inline constexpr std::uint8_t kStateConfigured = 4;
inline constexpr std::uint8_t kStateHardOffline = 6;
inline constexpr std::uint8_t kStateMask = 0x07;
inline constexpr std::uint8_t kSoftOfflineBit = 0x08;

inline constexpr bool IsValidNodeState(std::uint8_t state) {
  return state == kStateUnconfigured || state == kStateApplicationless ||
         state == kStateConfigured || state == kStateHardOffline;
}

// Set Node Mode, first data byte.
inline constexpr std::uint8_t kModeOffline = 0;
inline constexpr std::uint8_t kModeOnline = 1;
inline constexpr std::uint8_t kModeReset = 2;
inline constexpr std::uint8_t kModeChangeState = 3;

// Read/Write Memory address modes.
inline constexpr std::uint8_t kAddressAbsolute = 0;
inline constexpr std::uint8_t kAddressReadOnlyRelative = 1;
inline constexpr std::uint8_t kAddressConfigRelative = 2;
inline constexpr std::uint8_t kAddressStatisticsRelative = 3;

// Write Memory form bits (also the Checksum Recalculate data byte). Bit 1 ("delta") asks for an
// incremental recomputation of both checksums, which here is the same as bit 0.
inline constexpr std::uint8_t kFormBothChecksums = 0x01;
inline constexpr std::uint8_t kFormDeltaChecksums = 0x02;
inline constexpr std::uint8_t kFormConfigChecksum = 0x04;
inline constexpr std::uint8_t kFormReset = 0x08;
inline constexpr std::uint8_t kFormKnownBits = 0x0F;

// Reset causes reported by Query Status.
inline constexpr std::uint8_t kResetCauseCleared = 0x00;
inline constexpr std::uint8_t kResetCausePowerUp = 0x01;
inline constexpr std::uint8_t kResetCauseExternal = 0x02;
inline constexpr std::uint8_t kResetCauseSoftware = 0x14;

// Error log: the firmware's "checksum error" code, logged when a reset finds the application
// image or the configuration damaged.
inline constexpr std::uint8_t kErrorNone = 0;
inline constexpr std::uint8_t kErrorChecksum = 153;

}  // namespace ostrane::sim
