// DiscoverDevices against a scripted library: the broadcasts it makes and in which order, what
// it makes of their answers, and a library that cannot broadcast.
#include <gtest/gtest.h>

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
