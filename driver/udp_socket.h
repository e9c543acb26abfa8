// UdpSocket: one bound IPv4 UDP socket, the part of an IP-852 channel that differs between the
// systems (udp_socket_posix.cpp with BSD sockets and poll, udp_socket_windows.cpp with Winsock
// and select).
//
// Reads never block: WaitReadable waits, bounded, and ReceiveFrom then takes one datagram if one
// is queued. A datagram refused by the system (no route, buffer full) is reported, not retried.
//
// Owns its socket and closes it when it ends. Not shared between threads, but for one case: one
// thread may wait in WaitReadable while another sends (a channel that workers share).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "driver/ip852_endpoint.h"

namespace ostrane::driver {

class UdpSocket {
 public:
  // Bound to local (port 0: any free port); nothing, with error set, when the system refuses.
  static std::unique_ptr<UdpSocket> Bind(const Ip852Endpoint& local, std::string& error);
  virtual ~UdpSocket() = default;

  // The address and port bound to, the chosen port when 0 was asked for.
  virtual Ip852Endpoint local() const = 0;
  // True when the whole datagram was handed to the system.
  virtual bool SendTo(std::span<const std::uint8_t> datagram, const Ip852Endpoint& to) = 0;
  // Until a datagram can be read or the time is up; false on time-out (and when interrupted).
  virtual bool WaitReadable(std::chrono::microseconds timeout) = 0;
  // The size of the datagram read into buffer (cut to its size) and its sender; nothing when none
  // is queued or the read failed.
  virtual std::optional<std::size_t> ReceiveFrom(std::span<std::uint8_t> buffer,
                                                 Ip852Endpoint& from) = 0;

 protected:
  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
};

}  // namespace ostrane::driver
