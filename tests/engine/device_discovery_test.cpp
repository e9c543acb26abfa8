// DiscoverDevices against a scripted library: the broadcasts it makes and in which order, what
// it makes of their answers, and a library that cannot broadcast.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "emulated_engine.h"

namespace ostrane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Broadcasts answered by a script: Query ID "unconfigured" by device ...01 (twice, as a repeated
// request is), Query ID "selected" by ...02 and ...01.
class BroadcastingLibrary : public fake::FakeDriverLibrary {
 public:
  std::int16_t BroadcastRequest(
      std::uint8_t, std::uint8_t, std::uint8_t code, std::span<const std::uint8_t> request,
      std::uint32_t waitMs,
      const std::function<void(std::uint8_t, std::span<const std::uint8_t>)>& onResponse) override {
    broadcasts.push_back({code, Bytes(request.begin(), request.end())});
    waits.push_back(waitMs);
    const Bytes first = {0x0A, 0, 0, 0, 0, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes second = {0x0A, 0, 0, 0, 0, 0x02, 8, 7, 6, 5, 4, 3, 2, 1};
    if (code == 0x61 && request[0] == 0) {
      onResponse(0x21, first);
      onResponse(0x21, first);
    } else if (code == 0x61) {
      onResponse(0x21, second);
      onResponse(0x21, first);
    } else {
      onResponse(0x22, {});
    }
    return kVkSuccess;
  }

  std::vector<std::pair<std::uint8_t, Bytes>> broadcasts;
  std::vector<std::uint32_t> waits;
};

TEST(DeviceDiscovery, QueriesUnconfiguredThenSelectsQueriesAndDeselectsThenAsksEachStatus) {
  BroadcastingLibrary library;
  DeviceEmulator device;
  device.Attach(library);
  cNetwork net{library};
  net.put_driverName("lon1");
  net.put_NeuronId("0102030405AB");
  net.put_retries(3);
  net.put_transmitTimer(4);  // 64 ms

  ASSERT_EQ(net.DiscoverDevices({false, 700}), OstraneResult_succeed);
  EXPECT_EQ(library.broadcasts, (std::vector<std::pair<std::uint8_t, Bytes>>{
                                    {0x61, {0}}, {0x62, {1}}, {0x61, {1}}, {0x62, {0}}}));
  EXPECT_EQ(library.waits, (std::vector<std::uint32_t>{700, 256, 700, 256}));
  const std::vector<DiscoveredDevice> expected = {{"0A0000000001", "0102030405060708", true, 4},
                                                  {"0A0000000002", "0807060504030201", true, 4}};
  EXPECT_EQ(net.get_discoveredDevices(), expected);
  std::vector<std::array<std::uint8_t, 6>> asked;
  for (const fake::FakeCall& call : library.Sends()) {
    if (!call.local && call.messageCode == nm::kQueryStatus) asked.push_back(call.neuronId);
  }
  EXPECT_EQ(asked, (std::vector<std::array<std::uint8_t, 6>>{{0x0A, 0, 0, 0, 0, 0x01},
                                                             {0x0A, 0, 0, 0, 0, 0x02}}));
  EXPECT_EQ(net.get_NeuronId(), "0102030405AB") << "the host's setting is left as it was";
  EXPECT_FALSE(net.get_driverOpened());
}

// Query ID answered by `count` devices ...000001 upwards, none of which answers its status:
// each status attempt costs `attemptMs` on the test's clock, as a silent device's timers would.
// The library keeps the default RequestEach, which asks one device at a time.
class SilentCrowdLibrary : public fake::FakeDriverLibrary {
 public:
  SilentCrowdLibrary(int count, std::chrono::milliseconds attemptMs, std::chrono::milliseconds& now)
      : count_(count) {
    responder = [attemptMs, &now](const fake::FakeCall& call) {
      if (call.local) return fake::FakeReply::Ok(call.messageCode);
      now += attemptMs;
      return fake::FakeReply::Silent();
    };
  }
  std::int16_t BroadcastRequest(
      std::uint8_t, std::uint8_t, std::uint8_t code, std::span<const std::uint8_t>, std::uint32_t,
      const std::function<void(std::uint8_t, std::span<const std::uint8_t>)>& onResponse) override {
    if (code != 0x61) return kVkSuccess;
    for (int i = 1; i <= count_; ++i) {
      const Bytes announcement = {0x0A,
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(i >> 16),
                                  static_cast<std::uint8_t>(i >> 8),
                                  static_cast<std::uint8_t>(i),
                                  1,
                                  2,
                                  3,
                                  4,
                                  5,
                                  6,
                                  7,
                                  8};
      onResponse(0x21, announcement);
    }
    return kVkSuccess;
  }

 private:
  int count_;
};

TEST(DeviceDiscovery, SilentDevicesEndTheRunAtItsTimeBoundAndTheListAtItsCap) {
  const struct {
    const char* name;
    int devices;
    std::uint32_t timeoutMs;
    std::size_t mostDevices;
    std::size_t listed;
    std::size_t notAsked;
    bool capReached;
  } cases[] = {
      // 200 silent devices at 0.9 s each would take 180 s: asked one at a time (a library that
      // cannot overlap them), every device once before any again, the bound of 2 s leaves 193
      // unasked (the seventh starts at 1.8 s).
      {"TimeBound", 200, 2000, 4096, 200, 193, false},
      {"Cap", 200, 1'000'000, 50, 50, 0, true},
      {"Both", 30, 1000, 20, 20, 16, true},
  };
  for (const auto& c : cases) {
    std::chrono::milliseconds now{0};
    SilentCrowdLibrary library(c.devices, std::chrono::milliseconds(300), now);
    cNetwork net{library};
    net.put_driverName("lon1");
    DiscoveryOptions options;
    options.waitMs = 100;
    options.timeoutMs = c.timeoutMs;
    options.mostDevices = c.mostDevices;
    options.clock = [&now] { return now; };
    ASSERT_EQ(net.DiscoverDevices(options), OstraneResult_succeed) << c.name;
    EXPECT_EQ(net.get_discoveredDevices().size(), c.listed) << c.name;
    EXPECT_EQ(net.get_discoveryLimits(), (DiscoveryLimits{c.capReached, c.notAsked})) << c.name;
    // No attempt starts past the bound: the run ends within one attempt of it.
    EXPECT_LT(now, std::chrono::milliseconds(c.timeoutMs) + std::chrono::milliseconds(300))
        << c.name;
    const auto unasked =
        std::count_if(net.get_discoveredDevices().begin(), net.get_discoveredDevices().end(),
                      [](const DiscoveredDevice& device) { return device.statusNotAsked; });
    EXPECT_EQ(static_cast<std::size_t>(unasked), c.notAsked) << c.name;
  }
}

// The status queries go to the library in one RequestEach per round, 15 at once: the first
// round asks every device, the next ones only those that did not answer (here ...02, silent).
class OverlappingLibrary : public BroadcastingLibrary {
 public:
  std::size_t RequestEach(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t code,
                          std::span<const std::uint8_t>,
                          std::span<const std::array<std::uint8_t, 6>> neuronIds,
                          std::size_t mostOutstanding, const std::function<bool()>& mayStart,
                          const RequestDone& onDone) override {
    EXPECT_EQ(code, nm::kQueryStatus);
    rounds.emplace_back(neuronIds.begin(), neuronIds.end());
    outstanding.push_back(mostOutstanding);
    std::vector<std::uint8_t> status(15, 0);
    status[11] = 4;
    for (std::size_t i = 0; i < neuronIds.size(); ++i) {
      if (!mayStart()) return i;
      if (neuronIds[i][5] == 0x02) {
        onDone(i, 2, 0, {});
      } else {
        onDone(i, kVkSuccess, 0x31, status);
      }
    }
    return neuronIds.size();
  }

  std::vector<std::vector<std::array<std::uint8_t, 6>>> rounds;
  std::vector<std::size_t> outstanding;
};

TEST(DeviceDiscovery, StatusQueriesGoFifteenAtOnceAndOnlyTheSilentAreAskedAgain) {
  OverlappingLibrary library;
  cNetwork net{library};
  net.put_driverName("lon1");
  ASSERT_EQ(net.DiscoverDevices({false, 700}), OstraneResult_succeed);
  const std::array<std::uint8_t, 6> first{0x0A, 0, 0, 0, 0, 0x01};
  const std::array<std::uint8_t, 6> second{0x0A, 0, 0, 0, 0, 0x02};
  using Round = std::vector<std::array<std::uint8_t, 6>>;
  EXPECT_EQ(library.rounds, (std::vector<Round>{{first, second}, {second}, {second}}));
  EXPECT_EQ(library.outstanding, (std::vector<std::size_t>{15, 15, 15}));
  const std::vector<DiscoveredDevice> expected = {{"0A0000000001", "0102030405060708", true, 4},
                                                  {"0A0000000002", "0807060504030201", false, -1}};
  EXPECT_EQ(net.get_discoveredDevices(), expected);
  const auto sends = library.Sends();
  EXPECT_TRUE(std::none_of(sends.begin(), sends.end(), [](const fake::FakeCall& call) {
    return !call.local;
  })) << "nothing went to a device one at a time";
}

TEST(DeviceDiscovery, ALibraryThatCannotBroadcastEndsWithResult18AndSaysWhy) {
  EmulatedEngine e;
  e.net.put_driverName("lon1");
  EXPECT_EQ(e.net.DiscoverDevices({false, 100}), OstraneResult_genericdownloaderror);
  EXPECT_EQ(e.net.get_discoveryErrorString(),
            "the driver's channel cannot broadcast requests or wait for messages");
  EXPECT_EQ(e.net.get_lastErrorString(), "") << "kept for downloads and NV updates";
  EXPECT_TRUE(e.net.get_discoveredDevices().empty());
  EXPECT_FALSE(e.library.isOpen());
  EXPECT_TRUE(e.recorder.events.empty());
  EXPECT_EQ(e.net.DiscoverDevices({true, 100}), OstraneResult_genericdownloaderror);
}

}  // namespace
}  // namespace ostrane::test
