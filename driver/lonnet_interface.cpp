/*
 * Gives a Layer 5 link to a LonWorks network device through a Linux packet socket bound to that
 * device and to kLonnetProtocol. MakeLonnetInterface reads the driver's 'interface' setting, looks
 * the device up, then opens and binds the socket and hands it to LonnetInterface, which owns and
 * closes it. Send encodes an LDV frame and broadcasts it on the device. Receive waits on the
 * link's steady clock until the deadline and returns the next frame that decodes; failures leave
 * their reason in error().
 */
#include "driver/lonnet_interface.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/vk_status.h"

namespace ostrane::driver {

namespace {

class LonnetInterface final : public Layer5Link {
 public:
  LonnetInterface(int fd, int ifindex) : fd_(fd), ifindex_(ifindex) {}
  ~LonnetInterface() override { ::close(fd_); }
  LonnetInterface(const LonnetInterface&) = delete;
  LonnetInterface& operator=(const LonnetInterface&) = delete;

  bool Send(const lon::LdvFrame& frame) override {
    const lon::Bytes bytes = frame.Encode();
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(kLonnetProtocol);
    to.sll_ifindex = ifindex_;
    to.sll_halen = 6;
    // The destination hardware address is all 0xFF, a broadcast on the device.
    std::fill_n(to.sll_addr, 6, 0xFF);
    // A short write counts as a failure, just as an error does.
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(bytes.size())) {
      error_ = std::string("sending to the network device failed: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  std::optional<lon::LdvFrame> Receive(lon::Micros deadline) override {
    std::uint8_t buffer[1600];
    for (;;) {
      const lon::Micros left = deadline - clock_.Now();
      pollfd in{fd_, POLLIN, 0};
      // Rounds the time left up to whole milliseconds so poll never returns before the deadline:
      // 1500 µs left gives 2 ms. A passed deadline gives 0, a single check.
      const int ms = static_cast<int>(std::max<long long>(0, (left.count() + 999) / 1000));
      // A timeout and a poll error both give no frame, and neither sets error_.
      if (::poll(&in, 1, ms) <= 0) return {};
      sockaddr_ll from{};
      socklen_t fromSize = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        error_ = std::string("reading the network device failed: ") + std::strerror(errno);
        return {};
      }
      // Skips the socket's copies of frames this host sent, and packets too short to hold the
      // length byte.
      if (from.sll_pkttype == PACKET_OUTGOING || n < 2) continue;
      // Byte 1 gives the length after the first two bytes, which drops trailing padding: n = 60
      // with buffer[1] = 10 decodes 12 bytes. A frame that does not decode is skipped, and the
      // loop waits again.
      const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(n), buffer[1] + 2u);
      if (auto frame = lon::LdvFrame::Decode(std::span(buffer, size))) return frame;
    }
  }

  const lon::Clock& clock() const override { return clock_; }
  const std::string& error() const override { return error_; }
  bool hostSetsMode() const override { return false; }

 private:
  int fd_;
  int ifindex_;
  lon::SteadyClock clock_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Layer5Link> MakeLonnetInterface(const DriverDefinition& definition,
                                                const DriverOptions&, ChannelSetupError& error) {
  std::string name;
  // Any setting not named 'interface' fails the open; a repeated one keeps its last value.
  for (const DriverSetting& setting : definition.settings) {
    if (setting.name != "interface") {
      error = UnknownSetting(setting, definition.channel);
      return nullptr;
    }
    name = setting.value;
  }
  // IFNAMSIZ counts the terminating null, so the name must be shorter.
  if (name.empty() || name.size() >= IFNAMSIZ) {
    error = {kVkStatusBadDefinition,
             "a lonnet driver needs 'interface = lon0' (its network device)"};
    return nullptr;
  }
  const int ifindex = static_cast<int>(::if_nametoindex(name.c_str()));
  if (ifindex == 0) {
    error = {kVkStatusChannelFailed, "no network device '" + name +
                                         "': is the vendor's kernel driver loaded and its daemon "
                                         "(lonifd) running? 'ip link' lists the devices"};
    return nullptr;
  }
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(kLonnetProtocol));
  if (fd < 0) {
    error = {kVkStatusChannelFailed,
             errno == EPERM || errno == EACCES
                 ? "a packet socket needs root or CAP_NET_RAW ('sudo setcap cap_net_raw+ep' on "
                   "the ostrane program)"
                 : std::string("cannot open a packet socket: ") + std::strerror(errno)};
    return nullptr;
  }
  // From here every return path frees link, which closes fd, including the bind failure below.
  auto link = std::make_unique<LonnetInterface>(fd, ifindex);  // closes fd from here on
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(kLonnetProtocol);
  local.sll_ifindex = ifindex;
  // Binding limits the frames received to this device and protocol.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error = {kVkStatusChannelFailed,
             "cannot bind to '" + name + "': " + std::string(std::strerror(errno))};
    return nullptr;
  }
  return link;
}

}  // namespace ostrane::driver
