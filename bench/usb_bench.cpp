// A download of examples/bench32k.nxe three ways, side by side:
//
//   in-process   the built-in `sim` driver: the simulated device in this process
//   ip852        an ip852 driver to the ostrane-device program over UDP on 127.0.0.1
//   usb u50/u61  a usb driver to ostrane-device --usb-pty: the emulated USB interface on a
//                pseudo-terminal, which runs the transactions itself (Layer 5), on either link
//
// For each: the wall time and the CPU time of this process (the host) per download, the median
// of several into the same device; for usb also the bytes the emulated link carried, both ways,
// per byte of the image. The device program's own CPU is not counted.
//
// Usage: usb_bench [downloads, default 5]; the ostrane-device program of the same build must
// exist. Prints the figures; exits 1 when a download fails.
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

namespace fs = std::filesystem;
const std::string kExamples = OSTRANE_EXAMPLES;
const std::string kImage = kExamples + "/bench32k.nxe";

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Data bytes of the image's records.
long ImageBytes() {
  std::ifstream in(kImage);
  long bytes = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= 9 && line[0] == ':' && line.substr(7, 2) == "00") {
      bytes += std::stol(line.substr(1, 2), nullptr, 16);
    }
  }
  return bytes;
}

class SilentHost final : public ControlHost {
 public:
  void FireDownloadEvent(std::int32_t, std::int32_t, const std::string&) override {}
  void PropertyChanged(const std::string&) override {}
  void SetExtent(std::int32_t, std::int32_t) override {}
};

struct Figures {
  double wall = 0;  // median, seconds
  double cpu = 0;   // median, seconds
};

// Downloads into the device behind `driver`, `count` times; nothing when one fails.
std::optional<Figures> Measure(DirectoryRegistry& registry, const std::string& driver, int count) {
  driver::LonDriverLibrary library(registry);
  SilentHost host;
  OstraneControl control(host, library, registry);
  control.InitNew();
  control.put_driverName(driver);
  control.put_NeuronId("0102030405AB");
  control.put_xifFullPathName(kExamples + "/demo.xif");
  control.put_nxeFullPathName(kImage);
  control.put_retries(3);
  control.put_transmitTimer(4);
  std::vector<double> walls, cpus;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    const OstraneResult result = control.DownloadDevice();
    cpus.push_back(CpuSeconds() - cpuStart);
    walls.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (result != OstraneResult_succeed) {
      std::cerr << driver << ": the download failed with result " << result << ' '
                << library.lastOpenError() << '\n';
      return std::nullopt;
    }
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return Figures{walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

void Install(const fs::path& root, const std::string& driver, const std::string& definition) {
  const fs::path key = root / driver::kDriverCatalogueKey / driver / driver::kDefinitionValue;
  fs::create_directories(key.parent_path());
  std::ofstream(key) << definition;
}

void Print(const char* way, const Figures& f, const std::string& extra = "") {
  std::printf("  %-11s wall %8.1f ms   host CPU %7.1f ms%s\n", way, f.wall * 1e3, f.cpu * 1e3,
              extra.c_str());
}

}  // namespace
}  // namespace ostrane::bench

int main(int argc, char** argv) {
  using namespace ostrane;
  using namespace ostrane::bench;
  const int count = argc > 1 ? std::atoi(argv[1]) : 5;
  if (count <= 0 || !fs::exists(test::DeviceProgramPath())) {
    std::cerr << "usage: usb_bench [downloads]; needs " << test::DeviceProgramPath() << '\n';
    return 1;
  }
  const fs::path scratch =
      fs::temp_directory_path() / ("ostrane-usb-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  DirectoryRegistry registry(scratch / "registry");
  driver::AddBuiltInDrivers(registry);
  const long imageBytes = ImageBytes();
  std::printf("download of bench32k.nxe (%ld image bytes), median of %d, per download:\n",
              imageBytes, count);
  bool ok = true;

  if (const auto f = Measure(registry, "sim", count)) {
    Print("in-process", *f);
  } else {
    ok = false;
  }

  {
    test::DeviceProcess device;
    // The device program lists any loopback sender as its peer; the tool binds a free port.
    if (device.Start({"--definition", kExamples + "/demo-devices.def", "--port", "0",
                      "--peer-any-loopback", "--quiet"},
                     scratch / "ip852.log")) {
      if (const auto listening = device.WaitListening()) {
        Install(scratch / "registry", "lon1",
                "channel = ip852\nlocal = 127.0.0.1:0\npeer = " + listening->ToString() + "\n");
        if (const auto f = Measure(registry, "lon1", count)) {
          Print("ip852", *f);
        } else {
          ok = false;
        }
      }
      device.Stop();
    }
  }

  // Both links the emulated interface speaks: the U50/U60 framing and the MIP/U61 one.
  for (const std::string link : {"u50", "u61"}) {
    test::DeviceProcess device;
    if (device.Start(
            {"--definition", kExamples + "/demo-devices.def", "--usb-pty", "--usb-link", link},
            scratch / ("usb-" + link + ".log"))) {
      const auto line = device.ReadLine();
      if (line && line->rfind("usb-pty ", 0) == 0) {
        const std::string driver = "usb-" + link;
        Install(scratch / "registry", driver,
                "channel = usb\ndevice = " + line->substr(8) + "\nlink = " + link + "\n");
        const auto f = Measure(registry, driver, count);
        device.Stop();
        const long long in = device.Counter("usb link ", "bytes-in");
        const long long out = device.Counter("usb link ", "bytes-out");
        if (f) {
          char extra[128];
          std::snprintf(extra, sizeof extra,
                        "   link %.2f bytes per image byte (%lld down, %lld up)",
                        static_cast<double>(in + out) / count / static_cast<double>(imageBytes),
                        in / count, out / count);
          Print(("usb " + link).c_str(), *f, extra);
        } else {
          ok = false;
        }
      } else {
        device.Stop();
        ok = false;
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return ok ? 0 : 1;
}
