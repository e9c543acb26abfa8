#include "driver/ip852_endpoint.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <charconv>

namespace ostrane::driver {

namespace {

// One decimal number 0..max, digits only (no sign, no blanks).
std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::uint32_t max) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

sockaddr_in Ip852Endpoint::ToSockaddr() const {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_addr.s_addr = htonl(address);
  socketAddress.sin_port = htons(port);
  return socketAddress;
}

Ip852Endpoint Ip852Endpoint::FromSockaddr(const sockaddr_in& socketAddress) {
  return {ntohl(socketAddress.sin_addr.s_addr), ntohs(socketAddress.sin_port)};
}

std::string Ip852Endpoint::ToString() const {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF) + ':' +
         std::to_string(port);
}

std::optional<Ip852Endpoint> ParseIp852Endpoint(std::string_view text, std::uint16_t defaultPort) {
  Ip852Endpoint endpoint;
  endpoint.port = defaultPort;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const auto port = ParseDecimal(text.substr(colon + 1), 0xFFFF);
    if (!port) return std::nullopt;
    endpoint.port = static_cast<std::uint16_t>(*port);
    text = text.substr(0, colon);
  }
  for (int part = 0; part < 4; ++part) {
    const auto dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    const auto byte = ParseDecimal(text.substr(0, dot), 0xFF);
    if (!byte) return std::nullopt;
    endpoint.address = endpoint.address << 8 | *byte;
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return endpoint;
}

}  // namespace ostrane::driver
