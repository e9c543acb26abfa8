// Whole downloads through OstraneControl, the driver library and the virtual channel with the
// demo device, for examples/bench32k.nxe (32 KiB of code).
//
//   Download32k        CPU time per download (host and simulated device together, so an upper
//                      bound of the host's share; target under 20 ms), and per download:
//                        channel_s    the channel time on the 78 kbit/s model
//                        bound_s      the channel-time bound of the same requests sent back to
//                                     back: every frame's wire time plus one device turnaround
//                                     per answer
//                        host_pct     CPU time as a share of that bound: what the host would add
//                                     to the channel time if its work were never overlapped with
//                                     the wire (target under 1 %)
//   peak memory        after the benchmarks: one download of the 32 KiB image and one of a
//                      4 MiB image (generated into a temporary directory, its code records
//                      cycling over the code area), each in a child process of its own; the
//                      peak resident set sizes (getrusage of the child) must differ by under
//                      1 MiB, since the image is streamed and never held whole.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_rig.h"
#include "control/ostrane_control.h"
#include "sim/virtual_channel.h"

namespace ostrane::bench {
namespace {

const std::string kXif = std::string(OSTRANE_EXAMPLES) + "/demo.xif";
const std::string kNxe32k = std::string(OSTRANE_EXAMPLES) + "/bench32k.nxe";

class SilentHost final : public ControlHost {
 public:
  void FireDownloadEvent(std::int32_t, std::int32_t, const std::string&) override {}
  void PropertyChanged(const std::string&) override {}
  void SetExtent(std::int32_t, std::int32_t) override {}
};

// A control ready to download nxe into the built-in demo device.
struct DownloadRig {
  explicit DownloadRig(const std::string& nxe) {
    control.InitNew();
    control.put_driverName("sim");
    control.put_NeuronId("0102030405AB");
    control.put_xifFullPathName(kXif);
    control.put_nxeFullPathName(nxe);
  }

  BenchRig rig;
  SilentHost host;
  OstraneControl control{host, rig.library(), rig.registry()};
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Download32k(benchmark::State& state) {
  DownloadRig rig(kNxe32k);
  sim::VirtualChannel& channel = *rig.rig.library().virtualChannel("sim");
  channel.ResetCounters();
  const lon::Micros start = channel.clock().Now();
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    if (rig.control.DownloadDevice() != OstraneResult_succeed) {
      state.SkipWithError("the download failed");
      return;
    }
  }
  const double cpu = ProcessCpuSeconds() - cpuStart;
  const double downloads = static_cast<double>(state.iterations());
  const sim::ChannelCounters& counters = channel.counters();
  const double channelSeconds =
      static_cast<double>((channel.clock().Now() - start).count()) * 1e-6 / downloads;
  const double boundSeconds = static_cast<double>(counters.busyTime.count() +
                                                  static_cast<std::int64_t>(counters.framesToHost) *
                                                      channel.timing().turnaround.count()) *
                              1e-6 / downloads;
  state.counters["channel_s"] = channelSeconds;
  state.counters["bound_s"] = boundSeconds;
  state.counters["host_pct"] = 100.0 * (cpu / downloads) / boundSeconds;
  state.counters["requests"] = static_cast<double>(counters.framesFromHost) / downloads;
}
BENCHMARK(Download32k)->Unit(benchmark::kMillisecond);

// --- Peak memory ------------------------------------------------------------------------------

std::string Record(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address), 0};
  body.insert(body.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : body) sum = static_cast<std::uint8_t>(sum + b);
  body.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  char hex[3];
  for (std::uint8_t b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

// The system part of bench32k.nxe (up to its reset marker), then `codeBytes` of code in 32-byte
// records cycling over 0x4000-0xDFFF, then the end record.
void WriteLargeImage(const std::string& path, std::size_t codeBytes) {
  std::ifstream in(kNxe32k);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << line << "\r\n";
    if (line == ":0000000000") break;
  }
  constexpr std::uint32_t kCodeBegin = 0x4000;
  constexpr std::uint32_t kCodeEnd = 0xE000;
  std::uint32_t state = 0x1234ABCD;
  std::uint32_t address = kCodeBegin;
  std::vector<std::uint8_t> data(32);
  for (std::size_t written = 0; written < codeBytes; written += data.size()) {
    for (std::uint8_t& b : data) {
      state = state * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(state >> 16);
    }
    out << Record(address, data) << "\r\n";
    address += static_cast<std::uint32_t>(data.size());
    if (address >= kCodeEnd) address = kCodeBegin;
  }
  out << ":00000001FF\r\n";
}

// Runs one download of nxe in a fresh process; its peak RSS in KiB, or -1 when it failed.
long PeakRssOfDownload(const std::string& self, const std::string& nxe) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const char* args[] = {self.c_str(), "--peak-child", nxe.c_str(), nullptr};
    execv(self.c_str(), const_cast<char* const*>(args));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

int ReportPeakMemory() {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("ostrane-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  const std::string large = (directory / "bench4m.nxe").string();
  WriteLargeImage(large, 4u << 20);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const long small = PeakRssOfDownload(self, kNxe32k);
  const long big = PeakRssOfDownload(self, large);
  std::filesystem::remove_all(directory);
  if (small < 0 || big < 0) {
    std::cout << "peak memory: a download in a child process failed\n";
    return 1;
  }
  const long difference = big - small;
  std::cout << "peak RSS, one download: 32 KiB image " << small << " KiB, 4 MiB image " << big
            << " KiB, difference " << difference
            << " KiB (target under 1024 KiB: " << (difference < 1024 ? "met" : "NOT met") << ")\n";
  return 0;
}

int RunChild(const std::string& nxe) {
  DownloadRig rig(nxe);
  return rig.control.DownloadDevice() == OstraneResult_succeed ? 0 : 1;
}

}  // namespace
}  // namespace ostrane::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-child") == 0) {
    return ostrane::bench::RunChild(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return ostrane::bench::ReportPeakMemory();
}
