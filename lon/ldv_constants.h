// LDV frame ("SICB") constants: the messages a host exchanges with a Layer 5 network interface
// over its link (a USB interface's link protocol, or the lonN network device). docs/usb.md
// describes the frame in prose; ldv_frame.h is the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrane::lon {

// Command byte: the high nibble is the service, the low nibble the queue.
inline constexpr std::uint8_t kNiComm = 0x10;     // a message for the network
inline constexpr std::uint8_t kNiNetMgmt = 0x20;  // a message for the interface's own node
inline constexpr std::uint8_t kNiQueueMask = 0x0F;
inline constexpr std::uint8_t kNiTq = 0x02;  // transaction queue
inline constexpr std::uint8_t kNiTqPriority = 0x03;
// Coming up to the host: responses and completion events with kNiResponse, messages received
// from the network with kNiIncoming.
inline constexpr std::uint8_t kNiResponse = 0x06;
inline constexpr std::uint8_t kNiIncoming = 0x08;

// One-byte local commands of the interface itself.
inline constexpr std::uint8_t kNiReset = 0x50;
inline constexpr std::uint8_t kNiFlushCancel = 0x60;
inline constexpr std::uint8_t kNiOnline = 0x70;
inline constexpr std::uint8_t kNiOffline = 0x80;
inline constexpr std::uint8_t kNiLayer5 = 0xD0;  // switch to Layer 5 mode (persistent, resets)
inline constexpr std::uint8_t kNiLayer2 = 0xD1;  // switch to Layer 2 mode (persistent, resets)
inline constexpr std::uint8_t kNiStatus = 0xE0;  // answered by a kNiStatus frame, below
// Taken by the vendor's lonN kernel driver, not by the interface: data 0 keeps the interface in
// Layer 5 (the driver otherwise sends kNiLayer2 at every start and interface reset).
inline constexpr std::uint8_t kNiLayer = 0xE5;
inline constexpr std::uint8_t kNiService = 0xE6;

// Message header (3 bytes) and explicit address (11 bytes) that follow command and length.
inline constexpr std::size_t kLdvHeaderSize = 3;
inline constexpr std::size_t kLdvAddressSize = 11;
inline constexpr std::size_t kLdvPrefixSize = 2;  // command, length
// The length byte counts header, address and data.
inline constexpr std::size_t kLdvMaxData = 255 - kLdvHeaderSize - kLdvAddressSize;

// Header byte 0: message type (bit 7, 0 = explicit message), service (bits 6..5), authenticated
// (bit 4), tag (bits 3..0).
inline constexpr std::uint8_t kLdvNetworkVariableBit = 0x80;
inline constexpr std::uint8_t kLdvServiceShift = 5;
inline constexpr std::uint8_t kLdvAuthBit = 0x10;
inline constexpr std::uint8_t kLdvTagMask = 0x0F;
// Header byte 1: priority (7), path (6), completion code (5..4), explicit address (3),
// alternate path (2), pool (1), response (0).
inline constexpr std::uint8_t kLdvPriorityBit = 0x80;
inline constexpr std::uint8_t kLdvCompletionShift = 4;
inline constexpr std::uint8_t kLdvCompletionMask = 0x30;
inline constexpr std::uint8_t kLdvPathBit = 0x40;
inline constexpr std::uint8_t kLdvExplicitAddressBit = 0x08;
inline constexpr std::uint8_t kLdvAlternatePathBit = 0x04;
inline constexpr std::uint8_t kLdvPoolBit = 0x02;
inline constexpr std::uint8_t kLdvResponseBit = 0x01;

// Completion codes of a transaction's completion event.
inline constexpr std::uint8_t kLdvCompletionNone = 0;
inline constexpr std::uint8_t kLdvCompletionSuccess = 1;
inline constexpr std::uint8_t kLdvCompletionFailed = 2;

// Explicit address, Neuron-ID form: type, domain index (bit 7), repeat timer (7..4) and retry
// count (3..0), transmit timer (3..0), destination subnet, Neuron ID (6).
inline constexpr std::uint8_t kLdvAddressNeuronId = 2;

// Services of header byte 0.
inline constexpr std::uint8_t kLdvServiceAcknowledged = 0;
inline constexpr std::uint8_t kLdvServiceRequest = 3;

// Data of the interface's kNiStatus frame: transmit TID, MIP (firmware) version, mode, serial
// checksum errors. Mode 0 is Layer 5, 1 Layer 2.
inline constexpr std::size_t kNiStatusSize = 4;
inline constexpr std::size_t kNiStatusVersionOffset = 1;
inline constexpr std::size_t kNiStatusModeOffset = 2;
inline constexpr std::uint8_t kNiStatusLayer5 = 0x00;
inline constexpr std::uint8_t kNiStatusLayer2 = 0x01;

// Tag 15 is the link's own (its keep-alive status query); the host's messages use 0..14.
inline constexpr std::uint8_t kLdvPrivateTag = 0x0F;

}  // namespace ostrane::lon
