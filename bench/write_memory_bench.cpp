// The cost of one Write Memory transaction through the driver library and the virtual channel:
// the host side (request building, frame encoding, transaction matching) plus the simulated
// device (frame decoding, addressing, receive records, the write itself, the response). The
// device runs in the same process, so the CPU time per transaction is the host's and the
// device's together. Target: under 10 us per transaction.
//
// Channel time per transaction (the 78 kbit/s model) is reported as a counter; it does not
// cost CPU time.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/bench_rig.h"
#include "sim/virtual_channel.h"

namespace ostrane::bench {
namespace {

constexpr std::array<std::uint8_t, 6> kDemoId = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};

// Write Memory of `size` bytes into the application code area, at addresses that move on so
// that every write changes memory; with the demo device's 66-byte buffers 44 bytes is the
// largest block a download uses.
void WriteMemoryTransaction(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  BenchRig rig;
  driver::LonDriverLibrary& library = rig.library();
  if (library.VkDrvOpen("sim") != kVkSuccess) {
    state.SkipWithError("cannot open the sim driver");
    return;
  }
  sim::VirtualChannel& channel = *library.virtualChannel("sim");
  std::vector<std::uint8_t> request(5 + size);
  request[0] = 0;  // absolute
  request[3] = static_cast<std::uint8_t>(size);
  request[4] = 0;  // form: no action
  for (std::size_t i = 0; i < size; ++i) request[5 + i] = static_cast<std::uint8_t>(i * 7);
  std::array<std::uint8_t, 32> response{};
  std::uint32_t address = 0x4000;
  std::uint8_t code = 0;
  std::int32_t length = 0;
  const lon::Micros start = channel.clock().Now();

  for (auto _ : state) {
    request[1] = static_cast<std::uint8_t>(address >> 8);
    request[2] = static_cast<std::uint8_t>(address);
    address = address + size >= 0xE000 - size ? 0x4000 : address + size;
    const std::int16_t status =
        library.VkMsgSendNID_RTFAR(0, kVkServiceRequestResponse, 0, 3, 4, 4, 0, kDemoId, 0x6E,
                                   request, 0, 0, 200, code, length, response);
    if (status != kVkSuccess || code != 0x2E) {
      state.SkipWithError("the write failed");
      break;
    }
    benchmark::DoNotOptimize(code);
  }
  const double transactions = static_cast<double>(state.iterations());
  state.counters["channel_us"] =
      static_cast<double>((channel.clock().Now() - start).count()) / transactions;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WriteMemoryTransaction)->Arg(15)->Arg(44)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrane::bench

BENCHMARK_MAIN();
