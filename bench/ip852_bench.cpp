// IP-852 over loopback, measured in wall time between two processes:
//
//   raw round trip     a 64-byte UDP datagram to a child process that echoes it, and back;
//                      round trips per second, the floor of any request/response exchange here
//   Write Memory       transactions per second between the driver library (an ip852 driver)
//                      and the ostrane-device program: 44 bytes absolute into the code area,
//                      request/response; target at least half the raw rate
//   download           examples/bench32k.nxe through OstraneControl into ostrane-device: wall
//                      time against (requests x raw round trip), the time of the same requests
//                      sent back to back with nothing but the transport; target under 2x
//
// Usage: ip852_bench [seconds per rate, default 2]; the ostrane-device program of the same build
// must exist.
// Prints one line per figure and "target met" or "TARGET MISSED"; exits 1 when a target is
// missed or a measurement could not be made.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "control/ostrane_control.h"
#include "driver/driver_catalogue.h"
#include "driver/ip852_endpoint.h"
#include "driver/lon_driver_library.h"
#include "platform/directory_registry.h"
#include "tests/system/device_process.h"

namespace ostrane::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::array<std::uint8_t, 6> kDemoId = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
const std::string kExamples = OSTRANE_EXAMPLES;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

int BoundSocket(driver::Ip852Endpoint& endpoint) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in local = driver::Ip852Endpoint{kLoopback, 0}.ToSockaddr();
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    std::perror("socket");
    std::exit(1);
  }
  endpoint = driver::Ip852Endpoint::FromSockaddr(bound);
  return fd;
}

// Raw UDP round trips per second with a forked echoing child.
double RawRoundTripsPerSecond(double seconds) {
  driver::Ip852Endpoint echoEnd, ownEnd;
  const int echo = BoundSocket(echoEnd);
  const int own = BoundSocket(ownEnd);
  const pid_t child = ::fork();
  if (child == 0) {
    std::array<std::uint8_t, 2048> buffer{};
    for (;;) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(echo, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) _exit(0);
      ::sendto(echo, buffer.data(), static_cast<std::size_t>(n), 0,
               reinterpret_cast<const sockaddr*>(&from), size);
    }
  }
  ::close(echo);
  const sockaddr_in to = echoEnd.ToSockaddr();
  std::array<std::uint8_t, 64> datagram{};
  std::array<std::uint8_t, 2048> answer{};
  long trips = 0;
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    ::sendto(own, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    pollfd descriptor{own, POLLIN, 0};
    if (::poll(&descriptor, 1, 1000) <= 0) break;
    if (::recv(own, answer.data(), answer.size(), 0) > 0) ++trips;
  }
  const double elapsed = Seconds(Clock::now() - start);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(own);
  return static_cast<double>(trips) / elapsed;
}

class SilentHost final : public ControlHost {
 public:
  void FireDownloadEvent(std::int32_t, std::int32_t, const std::string&) override {}
  void PropertyChanged(const std::string&) override {}
  void SetExtent(std::int32_t, std::int32_t) override {}
};

// ostrane-device with the demo device, and an ip852 driver "lon1" in a scratch registry whose
// peer it is.
class DeviceRig {
 public:
  explicit DeviceRig(const fs::path& scratch) : scratch_(scratch), registry_(scratch / "registry") {
    driver::Ip852Endpoint reserve;
    ::close(BoundSocket(reserve));
    tool_ = reserve;
    driver::AddBuiltInDrivers(registry_);
    fs::create_directories(scratch);
  }
  bool Start() {
    if (!device_.Start({"--definition", kExamples + "/demo-devices.def", "--port", "0", "--peer",
                        tool_.ToString(), "--quiet"},
                       scratch_ / "device.log")) {
      return false;
    }
    const auto listening = device_.WaitListening();
    if (!listening) {
      std::cerr << "ostrane-device did not start:\n" << device_.StderrText();
      return false;
    }
    const fs::path key =
        scratch_ / "registry" / driver::kDriverCatalogueKey / "lon1" / driver::kDefinitionValue;
    fs::create_directories(key.parent_path());
    std::ofstream(key) << "channel = ip852\nlocal = " << tool_.ToString()
                       << "\npeer = " << listening->ToString() << "\n";
    return true;
  }
  // Stops the program; the requests its channel took.
  long long StopAndCountRequests() {
    device_.Stop();
    return device_.Counter("ip852 ", "frames-received");
  }
  DirectoryRegistry& registry() { return registry_; }

 private:
  fs::path scratch_;
  DirectoryRegistry registry_;
  driver::Ip852Endpoint tool_;
  test::DeviceProcess device_;
};

// Write Memory transactions per second through the driver library.
double WriteMemoryPerSecond(DeviceRig& rig, double seconds) {
  driver::LonDriverLibrary library(rig.registry());
  if (library.VkDrvOpen("lon1") != kVkSuccess) {
    std::cerr << "cannot open lon1: " << library.lastOpenError() << '\n';
    return 0;
  }
  constexpr std::size_t kSize = 44;
  // Mode 0 (absolute), address, count, form 0 (no action), data.
  std::vector<std::uint8_t> request(5 + kSize);
  request[3] = static_cast<std::uint8_t>(kSize);
  std::array<std::uint8_t, 64> response{};
  std::uint8_t code = 0;
  std::int32_t length = 0;
  long transactions = 0;
  std::uint32_t address = 0x4000;
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    request[1] = static_cast<std::uint8_t>(address >> 8);
    request[2] = static_cast<std::uint8_t>(address);
    request[5] = static_cast<std::uint8_t>(transactions);
    if (library.VkMsgSendNID_RTFAR(0, kVkServiceRequestResponse, 0, 3, 0, 4, 0, kDemoId, 0x6E,
                                   request, 0, 0, 200, code, length, response) != kVkSuccess ||
        code != 0x2E) {
      std::cerr << "a Write Memory failed\n";
      return 0;
    }
    ++transactions;
    address = address + kSize < 0xD000 ? address + kSize : 0x4000;
  }
  return static_cast<double>(transactions) / Seconds(Clock::now() - start);
}

// Wall seconds of one download of bench32k.nxe.
double DownloadSeconds(DeviceRig& rig) {
  driver::LonDriverLibrary library(rig.registry());
  SilentHost host;
  OstraneControl control(host, library, rig.registry());
  control.InitNew();
  control.put_driverName("lon1");
  control.put_NeuronId("0102030405AB");
  control.put_xifFullPathName(kExamples + "/demo.xif");
  control.put_nxeFullPathName(kExamples + "/bench32k.nxe");
  control.put_retries(3);
  control.put_transmitTimer(4);
  const auto start = Clock::now();
  const OstraneResult result = control.DownloadDevice();
  const double seconds = Seconds(Clock::now() - start);
  if (result != OstraneResult_succeed) {
    std::cerr << "the download failed with result " << result << '\n';
    return 0;
  }
  return seconds;
}

bool Report(const char* what, bool met) {
  std::cout << "  " << what << ": " << (met ? "target met" : "TARGET MISSED") << '\n';
  return met;
}

}  // namespace
}  // namespace ostrane::bench

int main(int argc, char** argv) {
  using namespace ostrane::bench;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (seconds <= 0 || !fs::exists(ostrane::test::DeviceProgramPath())) {
    std::cerr << "usage: ip852_bench [seconds]; needs " << ostrane::test::DeviceProgramPath()
              << '\n';
    return 1;
  }
  const fs::path scratch =
      fs::temp_directory_path() / ("ostrane-ip852-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  bool ok = true;

  const double raw = RawRoundTripsPerSecond(seconds);
  std::printf("raw UDP round trips:          %10.0f /s  (%.1f us each)\n", raw, 1e6 / raw);

  {
    DeviceRig rig(scratch / "write");
    ok = rig.Start();
    const double writes = ok ? WriteMemoryPerSecond(rig, seconds) : 0;
    rig.StopAndCountRequests();
    std::printf("Write Memory transactions:    %10.0f /s  (%.1f us each), %.0f %% of raw\n", writes,
                writes > 0 ? 1e6 / writes : 0.0, 100.0 * writes / raw);
    ok = Report("transactions at least half the raw rate", writes >= raw / 2) && ok;
  }
  {
    // The median of several downloads into the same device: one download lasts only tens of
    // milliseconds.
    constexpr int kDownloads = 7;
    DeviceRig rig(scratch / "download");
    std::vector<double> walls;
    if (rig.Start()) {
      for (int i = 0; i < kDownloads; ++i) {
        const double wall = DownloadSeconds(rig);
        if (wall <= 0) break;
        walls.push_back(wall);
      }
    }
    const long long requests = rig.StopAndCountRequests() / kDownloads;
    std::sort(walls.begin(), walls.end());
    const double wall = walls.size() == kDownloads ? walls[kDownloads / 2] : 0;
    const double floor = static_cast<double>(requests) / raw;
    std::printf(
        "download of bench32k.nxe:     %10.3f s   (median of %d) for %lld requests; raw "
        "floor %.3f s, ratio %.2f\n",
        wall, kDownloads, requests, floor, floor > 0 ? wall / floor : 0.0);
    ok = Report("download under twice the raw floor", wall > 0 && wall < 2 * floor) && ok;
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return ok ? 0 : 1;
}
