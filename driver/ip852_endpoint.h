// Ip852Endpoint: an IPv4 address and UDP port, as an IP-852 channel names itself and its peers.
//
// Written "a.b.c.d" or "a.b.c.d:port", the address as four decimal numbers (no host names: the
// peer list must say exactly which machine may talk to us), the port 0 to 65535. A value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// From <netinet/in.h>, or <winsock2.h> on Windows: only the files that convert need it.
struct sockaddr_in;

namespace ostrane::driver {

// The UDP port of IP-852 data packets.
inline constexpr std::uint16_t kIp852DefaultPort = 1628;
// The port this project's configuration server listens on unless told otherwise (Wireshark's
// CN/IP dissector decodes both 1628 and 1629).
inline constexpr std::uint16_t kIp852ConfigServerPort = 1629;

struct Ip852Endpoint {
  std::uint32_t address = 0;  // host byte order: 127.0.0.1 is 0x7F000001
  std::uint16_t port = 0;

  sockaddr_in ToSockaddr() const;
  static Ip852Endpoint FromSockaddr(const sockaddr_in& socketAddress);
  bool IsLoopback() const { return (address >> 24) == 127; }
  // "a.b.c.d:port"
  std::string ToString() const;

  bool operator==(const Ip852Endpoint&) const = default;
};

// "a.b.c.d[:port]"; the port is defaultPort when the text gives none. Nothing for anything else.
std::optional<Ip852Endpoint> ParseIp852Endpoint(std::string_view text, std::uint16_t defaultPort);

}  // namespace ostrane::driver
