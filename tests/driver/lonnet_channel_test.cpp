// The lonnet channel against the emulated interface on the far end of a veth pair, in a network
// namespace of the test's own: the same LDV frames the vendor's lonN device carries, over
// AF_PACKET sockets of protocol 0x8950. Needs root (namespace, veth, packet sockets).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "control/ostrane_control.h"
#include "driver/lon_driver_library.h"
#include "driver/lonnet_interface.h"
#include "driver/vk_status.h"
#include "driver_catalogue_fixture.h"
#include "platform/control_host.h"
#include "sim/device_definition.h"
#include "sim/device_node.h"
#include "sim/mip_emulator.h"
#include "sim/nm_codes.h"

namespace ostrane::driver {
namespace {

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A network namespace named after the test process, with a veth pair lonA - lonB, removed when
// the object ends.
class VethNamespace {
 public:
  VethNamespace() : name_("ostrane-usb-test-" + std::to_string(::getpid())) {
    ready_ = Run("ip netns add " + name_) &&
             Run("ip -n " + name_ + " link add lonA type veth peer name lonB") &&
             Run("ip -n " + name_ + " link set lonA up") &&
             Run("ip -n " + name_ + " link set lonB up");
  }
  ~VethNamespace() { Run("ip netns del " + name_); }
  VethNamespace(const VethNamespace&) = delete;
  VethNamespace& operator=(const VethNamespace&) = delete;

  bool ready() const { return ready_; }
  // Moves the calling thread into the namespace: its sockets are made there.
  bool Enter() const {
    const int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
  }

 private:
  std::string name_;
  bool ready_ = false;
};

// The emulated interface answering LDV frames on lonB, from a thread in the namespace.
class PacketEmulator {
 public:
  explicit PacketEmulator(const VethNamespace& ns) {
    auto channel = std::make_unique<sim::VirtualChannel>();
    channel->Attach(std::make_unique<sim::DeviceNode>(sim::NeuronDevice(sim::BuiltInDemoDevice()),
                                                      channel->clock()));
    mip_ = std::make_unique<sim::MipEmulator>(std::move(channel));
    mip_->BehindKernelDriver();
    thread_ = std::thread([this, &ns] { Serve(ns); });
    while (!started_) std::this_thread::yield();
  }
  ~PacketEmulator() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  sim::MipEmulator& StopAndInspect() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return *mip_;
  }

 private:
  void Serve(const VethNamespace& ns) {
    const int fd =
        ns.Enter() ? ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(kLonnetProtocol)) : -1;
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(kLonnetProtocol);
    local.sll_ifindex = static_cast<int>(::if_nametoindex("lonB"));
    ok_ = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    started_ = true;
    std::uint8_t buffer[1600];
    while (ok_ && !stop_) {
      pollfd in{fd, POLLIN, 0};
      if (::poll(&in, 1, 20) <= 0) continue;
      sockaddr_ll from{};
      socklen_t size = sizeof from;
      const ssize_t n =
          ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 2 || from.sll_pkttype == PACKET_OUTGOING) continue;
      const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), buffer[1] + 2u);
      for (const lon::Bytes& up : mip_->HandleFrame(std::span(buffer, length))) {
        sockaddr_ll to = local;
        to.sll_halen = 6;
        std::fill_n(to.sll_addr, 6, 0xFF);
        ::sendto(fd, up.data(), up.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
    }
    if (fd >= 0) ::close(fd);
  }

  std::unique_ptr<sim::MipEmulator> mip_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> ok_{false};
  std::thread thread_;
};

class Events : public ControlHost {
 public:
  void FireDownloadEvent(std::int32_t, std::int32_t code, const std::string&) override {
    codes.push_back(code);
  }
  void PropertyChanged(const std::string&) override {}
  void SetExtent(std::int32_t, std::int32_t) override {}
  std::vector<std::int32_t> codes;
};

// Runs body on a thread inside the namespace, so that the driver's socket is made there.
void InNamespace(const VethNamespace& ns, const std::function<void()>& body) {
  std::thread([&] {
    if (!ns.Enter()) {
      ADD_FAILURE() << "cannot enter the network namespace";
      return;
    }
    body();
  }).join();
}

TEST(LonnetChannel, DownloadsThroughAVethPairInANamespace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: a network namespace, a veth pair and AF_PACKET sockets";
  }
  VethNamespace ns;
  ASSERT_TRUE(ns.ready()) << "ip netns / ip link failed";
  PacketEmulator emulator(ns);
  ASSERT_TRUE(emulator.ok()) << "the emulator's packet socket";
  test::CatalogueDirectory catalogue;
  catalogue.Install("lon0", "channel = lonnet\ninterface = lonA\n");

  InNamespace(ns, [&] {
    LonDriverLibrary library(catalogue.registry());
    ASSERT_EQ(library.VkDrvOpen("lon0"), kVkSuccess) << library.lastOpenError();
    std::uint8_t code = 0;
    std::int32_t length = 0;
    std::vector<std::uint8_t> response(64);
    const std::array<std::uint8_t, 6> demo = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
    ASSERT_EQ(library.VkMsgSendNID_RTFAR(0, 3, 0, 3, 0, 6, 0, demo, sim::kQueryStatus, {}, 0, 0,
                                         200, code, length, response),
              kVkSuccess);
    EXPECT_EQ(code, 0x31);
    EXPECT_EQ(length, 15);
    library.VkDrvClose();

    Events events;
    OstraneControl control(events, library, catalogue.registry());
    control.InitNew();
    control.put_driverName("lon0");
    control.put_NeuronId("0102030405AB");
    control.put_xifFullPathName(std::string(OSTRANE_EXAMPLES) + "/demo.xif");
    control.put_nxeFullPathName(std::string(OSTRANE_EXAMPLES) + "/demo.nxe");
    EXPECT_EQ(control.DownloadDevice(), 0);
    ASSERT_FALSE(events.codes.empty());
    EXPECT_EQ(events.codes.back(), 17);
    EXPECT_FALSE(library.isOpen());
  });
  sim::MipEmulator& mip = emulator.StopAndInspect();
  EXPECT_TRUE(mip.channel().device(0).device().applicationRunning());
  EXPECT_GT(mip.counters().transactions, 1u);
}

TEST(LonnetChannel, AMissingDeviceIsTold) {
  test::CatalogueDirectory catalogue;
  catalogue.Install("lon0", "channel = lonnet\ninterface = lonZ9\n");
  LonDriverLibrary library(catalogue.registry());
  EXPECT_EQ(library.VkDrvOpen("lon0"), kVkStatusChannelFailed);
  EXPECT_NE(library.lastOpenError().find("no network device 'lonZ9'"), std::string::npos)
      << library.lastOpenError();
}

}  // namespace
}  // namespace ostrane::driver
