// LdvFrame: one message between a host and a Layer 5 network interface (constants in
// ldv_constants.h, prose in docs/usb.md).
//
// On the wire a frame is the command byte and a length byte, then, for messages (kNiComm and
// kNiNetMgmt services, and their responses), the 3-byte message header, the 11-byte explicit
// address and the data (message code first). A local command (reset, status, mode switches)
// carries no header: its bytes after the length are the command's own data, often none.
//
// A value type. Encode never throws for a frame built with the factories; Decode gives nothing
// for bytes that are not one whole frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lon/address.h"
#include "lon/channel.h"

namespace ostrane::lon {

struct LdvHeader {
  bool networkVariable = false;  // message type; explicit messages (false) are all we send
  std::uint8_t service = 0;      // 0 acknowledged .. 3 request/response
  bool authenticated = false;
  std::uint8_t tag = 0;  // 0..15, pairs a request with its response and completion
  bool priority = false;
  std::uint8_t completion = 0;  // kLdvCompletion*
  bool explicitAddress = true;
  bool response = false;
  // Kept so that a frame decodes and encodes to the same bytes; the host leaves them clear.
  bool path = false;
  bool alternatePath = false;
  bool pool = false;

  bool operator==(const LdvHeader&) const = default;
};

// The explicit address of a Neuron-ID addressed message (ldv_constants.h); for messages coming
// up the interface fills it with the source, which the host does not need: it is kept as raw
// bytes so that every frame round-trips.
struct LdvAddress {
  std::array<std::uint8_t, 11> bytes{};

  static LdvAddress ToNeuronId(const NeuronId& id, std::uint8_t retries, std::uint8_t repeatTimer,
                               std::uint8_t transmitTimer, std::uint8_t domainIndex = 0,
                               std::uint8_t subnet = 0);
  std::uint8_t type() const { return bytes[0]; }
  std::uint8_t retries() const { return bytes[2] & 0x0F; }
  std::uint8_t transmitTimer() const { return bytes[3] & 0x0F; }
  std::uint8_t subnet() const { return bytes[4]; }
  NeuronId neuronId() const;

  bool operator==(const LdvAddress&) const = default;
};

struct LdvFrame {
  std::uint8_t command = 0;
  // Messages only (IsMessage()): header and address. Local commands leave them default.
  LdvHeader header;
  LdvAddress address;
  Bytes data;  // message code and data for messages; a local command's own bytes otherwise

  // A message of the kNiComm or kNiNetMgmt service (or a response of either), which carries
  // header and address.
  static bool IsMessageCommand(std::uint8_t command);
  bool IsMessage() const { return IsMessageCommand(command); }

  static LdvFrame Local(std::uint8_t command, Bytes data = {});
  static LdvFrame Message(std::uint8_t command, const LdvHeader& header, const LdvAddress& address,
                          Bytes data);

  // Throws std::length_error when the data does not fit the length byte.
  Bytes Encode() const;
  static std::optional<LdvFrame> Decode(std::span<const std::uint8_t> bytes);
  // "ldv 12 req tag 3 to 0102030405AB rt 3 tx 6 data 6D ..." for trace lines.
  std::string Describe() const;

  bool operator==(const LdvFrame&) const = default;
};

}  // namespace ostrane::lon
