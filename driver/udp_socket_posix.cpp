#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/udp_socket.h"

namespace ostrane::driver {

namespace {

class PosixUdpSocket final : public UdpSocket {
 public:
  PosixUdpSocket(int fd, const Ip852Endpoint& local) : fd_(fd), local_(local) {}
  ~PosixUdpSocket() override { ::close(fd_); }

  Ip852Endpoint local() const override { return local_; }

  bool SendTo(std::span<const std::uint8_t> datagram, const Ip852Endpoint& to) override {
    const sockaddr_in address = to.ToSockaddr();
    ssize_t sent = -1;
    do {
      sent = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(datagram.size());
  }

  bool WaitReadable(std::chrono::microseconds timeout) override {
    pollfd descriptor{fd_, POLLIN, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((timeout - seconds).count() * 1000)};
    return ::ppoll(&descriptor, 1, &wait, nullptr) > 0;
  }

  std::optional<std::size_t> ReceiveFrom(std::span<std::uint8_t> buffer,
                                         Ip852Endpoint& from) override {
    for (;;) {
      sockaddr_in address{};
      socklen_t addressSize = sizeof address;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&address), &addressSize);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;  // nothing more (EAGAIN), or an error met again later
      from = Ip852Endpoint::FromSockaddr(address);
      return static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  Ip852Endpoint local_;
};

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<UdpSocket> UdpSocket::Bind(const Ip852Endpoint& local, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = SystemError("cannot open a UDP socket");
    return nullptr;
  }
  const sockaddr_in bindTo = local.ToSockaddr();
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bindTo), sizeof bindTo) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) {
    error = SystemError("cannot bind to " + local.ToString());
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixUdpSocket>(fd, Ip852Endpoint::FromSockaddr(bound));
}

}  // namespace ostrane::driver
