// LoopbackSocket: a plain UDP socket on 127.0.0.1 for tests that play a peer, or a stranger,
// of an IP-852 channel: send any bytes from a known port and read what the channel sends.
// Every wait is bounded. Closed when the object ends.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "driver/ip852_endpoint.h"

namespace ostrane::test {

inline constexpr std::uint32_t kLoopback = 0x7F000001;

class LoopbackSocket {
 public:
  // Bound to 127.0.0.1:port; port 0 takes any free port.
  explicit LoopbackSocket(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    const sockaddr_in local = driver::Ip852Endpoint{kLoopback, port}.ToSockaddr();
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind");
    }
    endpoint_ = driver::Ip852Endpoint::FromSockaddr(bound);
  }
  ~LoopbackSocket() { ::close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  const driver::Ip852Endpoint& endpoint() const { return endpoint_; }

  void SendTo(const driver::Ip852Endpoint& to, std::span<const std::uint8_t> bytes) const {
    const sockaddr_in address = to.ToSockaddr();
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("sendto");
    }
  }

  // The next datagram, or nothing after the wait.
  std::optional<std::vector<std::uint8_t>> Receive(
      std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) const {
    pollfd descriptor{fd_, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(65536);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  int fd_ = -1;
  driver::Ip852Endpoint endpoint_;
};

// A loopback port that was free a moment ago, for a channel whose peers must know its port
// before it opens.
inline std::uint16_t FreeLoopbackPort() {
  return LoopbackSocket().endpoint().port;
}

}  // namespace ostrane::test
