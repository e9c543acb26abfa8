// winsock2.h first: windows.h would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <mswsock.h>

#include <mutex>

#include "driver/udp_socket.h"

namespace ostrane::driver {

namespace {

// Reads in a row that ReceiveFrom passes over (stale port-unreachable notices, see below) before
// it gives up until the next wait.
constexpr int kMostSkippedReads = 64;

std::string WinsockError(const std::string& what, int code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length > 0 ? std::string(text, length) : "Winsock error";
  LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return what + ": " + reason + " (" + std::to_string(code) + ")";
}

// Winsock is started once per process and left running: a DLL must not stop it while unloading.
int StartWinsock() {
  static std::once_flag once;
  static int status = 0;
  std::call_once(once, [] {
    WSADATA data{};
    status = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return status;
}

class WinsockUdpSocket final : public UdpSocket {
 public:
  WinsockUdpSocket(SOCKET socket, const Ip852Endpoint& local) : socket_(socket), local_(local) {}
  ~WinsockUdpSocket() override { closesocket(socket_); }

  Ip852Endpoint local() const override { return local_; }

  bool SendTo(std::span<const std::uint8_t> datagram, const Ip852Endpoint& to) override {
    const sockaddr_in address = to.ToSockaddr();
    const int sent = sendto(socket_, reinterpret_cast<const char*>(datagram.data()),
                            static_cast<int>(datagram.size()), 0,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == static_cast<int>(datagram.size());
  }

  bool WaitReadable(std::chrono::microseconds timeout) override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timeval wait{static_cast<long>(seconds.count()),
                 static_cast<long>((timeout - seconds).count())};
    return select(0, &readable, nullptr, nullptr, &wait) > 0;
  }

  std::optional<std::size_t> ReceiveFrom(std::span<std::uint8_t> buffer,
                                         Ip852Endpoint& from) override {
    for (int i = 0; i < kMostSkippedReads; ++i) {
      sockaddr_in address{};
      int addressSize = sizeof address;
      const int n =
          recvfrom(socket_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                   0, reinterpret_cast<sockaddr*>(&address), &addressSize);
      if (n == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        // A datagram sent earlier to a closed port comes back as a failed read; the next
        // datagram is behind it.
        if (code == WSAECONNRESET) continue;
        // Cut to the buffer, as POSIX cuts it without saying so.
        if (code == WSAEMSGSIZE) {
          from = Ip852Endpoint::FromSockaddr(address);
          return buffer.size();
        }
        return std::nullopt;  // nothing more (WSAEWOULDBLOCK), or an error met again later
      }
      from = Ip852Endpoint::FromSockaddr(address);
      return static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

 private:
  SOCKET socket_;
  Ip852Endpoint local_;
};

}  // namespace

std::unique_ptr<UdpSocket> UdpSocket::Bind(const Ip852Endpoint& local, std::string& error) {
  if (const int status = StartWinsock(); status != 0) {
    error = WinsockError("cannot start Winsock", status);
    return nullptr;
  }
  const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) {
    error = WinsockError("cannot open a UDP socket", WSAGetLastError());
    return nullptr;
  }
  // Not handed to programs the host starts; reads never block; no read fails because an earlier
  // datagram met a closed port (where the system allows turning that off).
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  BOOL reportUnreachable = FALSE;
  DWORD returned = 0;
  WSAIoctl(socket, SIO_UDP_CONNRESET, &reportUnreachable, sizeof reportUnreachable, nullptr, 0,
           &returned, nullptr, nullptr);
  const sockaddr_in bindTo = local.ToSockaddr();
  sockaddr_in bound{};
  int boundSize = sizeof bound;
  if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0 ||
      bind(socket, reinterpret_cast<const sockaddr*>(&bindTo), sizeof bindTo) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) {
    error = WinsockError("cannot bind to " + local.ToString(), WSAGetLastError());
    closesocket(socket);
    return nullptr;
  }
  return std::make_unique<WinsockUdpSocket>(socket, Ip852Endpoint::FromSockaddr(bound));
}

}  // namespace ostrane::driver
