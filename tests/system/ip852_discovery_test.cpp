// Discovery over IP-852: the control's DiscoverDevices through our driver library against the
// ostrane-device program on 127.0.0.1, by Query ID and by a service pin pressed with SIGUSR2.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "lon/cnip_packet.h"
#include "lon/frame.h"
#include "lon/frame_builders.h"
#include "sim/virtual_channel.h"
#include "system/ip852_download_fixture.h"

namespace ostrane::test {
namespace {

// Every state a device can be found in: configured and hard off-line in domain 2A, one
// unconfigured device left with a domain of another network, and an applicationless one.
constexpr char kDevices[] =
    "[device]\nname = a1\nneuron-id = 0A00000000A1\nprogram-id = 9FFFFF0501090401\n"
    "domain = 2A 1 5\n"
    "[device]\nname = a2\nneuron-id = 0A00000000A2\nstate = hard-offline\n"
    "program-id = 9FFFFF0501090402\ndomain = 2A 1 6\n"
    "[device]\nname = a3\nneuron-id = 0A00000000A3\nstate = unconfigured\n"
    "program-id = 9FFFFF0501090403\ndomain = 77 3 1\n"
    "[device]\nname = a4\nneuron-id = 0A00000000A4\nstate = applicationless\n";

class Ip852Discovery : public Ip852DownloadFixture {
 protected:
  void SetUp() override {
    if (!DeviceProgramBuilt()) GTEST_SKIP() << DeviceProgramPath() << " was not built";
  }

  bool StartDevices() {
    const std::filesystem::path definition = scratch_ / "devices.def";
    std::ofstream(definition) << kDevices;
    return StartDeviceProgram(
        {"--definition", definition.string(), "--port", "0", "--peer", tool_.ToString()});
  }

  OstraneResult Discover(const DiscoveryOptions& options) {
    driver::LonDriverLibrary library(catalogue_.registry());
    EventHost host;
    OstraneControl control(host, library, catalogue_.registry());
    control.InitNew();
    control.put_driverName("lon1");
    control.put_DomainId("2A");
    control.put_transmitTimer(4);
    const OstraneResult result = control.DiscoverDevices(options);
    found_ = control.get_discoveredDevices();
    limits_ = control.get_discoveryLimits();
    EXPECT_TRUE(host.codes.empty()) << "discovery raises no event";
    EXPECT_FALSE(library.isOpen()) << "the driver is closed again";
    return result;
  }

  std::vector<DiscoveredDevice> found_;
  DiscoveryLimits limits_;
};

TEST_F(Ip852Discovery, FindsEveryDeviceOfTheDefinitionWithItsProgramIdAndState) {
  ASSERT_TRUE(StartDevices());
  ASSERT_EQ(Discover({false, 500}), OstraneResult_succeed);
  const std::vector<DiscoveredDevice> expected = {
      {"0A00000000A1", "9FFFFF0501090401", true, 4},
      {"0A00000000A2", "9FFFFF0501090402", true, 6},
      {"0A00000000A3", "9FFFFF0501090403", true, 2},
      {"0A00000000A4", "0000000000000000", true, 3},
  };
  EXPECT_EQ(found_, expected);
  EXPECT_EQ(device_.Stop(), 0) << device_.StderrText();
}

// A fake router announces 200 devices to every Query ID, none of which answers its status: the
// run ends at its time bound, with the devices left unasked counted, instead of 3 status
// queries per device one after the other (the attack took 160 s).
TEST_F(Ip852Discovery, TwoHundredSilentFakesEndTheRunAtItsTimeBound) {
  constexpr int kFakes = 200;
  const LoopbackSocket router;
  catalogue_.Install("lon1", "channel = ip852\nlocal = " + tool_.ToString() +
                                 "\npeer = " + router.endpoint().ToString() + "\n");
  std::atomic<bool> over{false};
  std::atomic<int> statusQueries{0};
  std::thread fake([&] {
    std::uint32_t sequence = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!over && std::chrono::steady_clock::now() < end) {
      const auto datagram = router.Receive(std::chrono::milliseconds(20));
      if (!datagram) continue;
      for (const lon::CnipPacket& packet : lon::DecodeDatagram(*datagram).packets) {
        const auto request = lon::Frame::Decode(packet.payload);
        if (!request || request->kind != lon::PduKind::kRequest || request->apdu.empty()) continue;
        if (request->apdu[0] == 0x51) ++statusQueries;  // Query Status: never answered
        if (request->apdu[0] != 0x61) continue;         // Query ID
        for (int i = 0; i < kFakes; ++i) {
          const std::uint8_t answer[] = {0x21,
                                         0x0B,
                                         0,
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(i >> 8),
                                         static_cast<std::uint8_t>(i),
                                         0x9F,
                                         0xFF,
                                         0xFF,
                                         5,
                                         1,
                                         9,
                                         4,
                                         1};
          lon::Bytes out;
          lon::CnipPacket::Data(lon::MakeResponseFrame(*request, {1, 9}, answer).Encode(), 0x5EED,
                                sequence++, 0)
              .AppendTo(out);
          router.SendTo(tool_, out);
          // Paced, so that the socket's buffer does not overflow under a loaded machine.
          if (i % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
  });
  DiscoveryOptions options;
  options.waitMs = 300;
  options.timeoutMs = 1500;
  EXPECT_EQ(Discover(options), OstraneResult_succeed);
  over = true;
  fake.join();
  EXPECT_GE(found_.size(), static_cast<std::size_t>(kFakes) * 9 / 10);
  // Queries go out 15 at a time, each of four attempts of 64 ms: within 1.5 s no more than
  // 15 x (1500 / 256 + 1) start, and none after the bound.
  constexpr int kMostAsked = 15 * (1500 / 256 + 1);
  EXPECT_GE(limits_.statusNotAsked + kMostAsked, found_.size());
  EXPECT_LE(statusQueries, 4 * kMostAsked) << "status queries went on past the bound";
}

// The same devices in-process: the configured ones are found only in their own domain, and a
// search leaves no device selected (one left selected would answer anyone's selected query).
TEST(SimulatedDiscovery, ConfiguredDevicesAnswerInTheirDomainAndAreDeselectedAfterwards) {
  CatalogueDirectory catalogue;
  const std::filesystem::path scratch = UniqueTestDirectory("discovery");
  std::filesystem::create_directories(scratch);
  std::ofstream(scratch / "devices.def") << kDevices;
  catalogue.Install("lab", "channel = sim\ndevices = " + (scratch / "devices.def").string() + "\n");
  driver::LonDriverLibrary library(catalogue.registry());
  EventHost host;
  OstraneControl control(host, library, catalogue.registry());
  control.InitNew();
  control.put_driverName("lab");
  const auto ids = [&] {
    std::vector<std::string> found;
    for (const DiscoveredDevice& device : control.get_discoveredDevices()) {
      found.push_back(device.neuronId);
    }
    return found;
  };

  ASSERT_EQ(control.DiscoverDevices({false, 500}), OstraneResult_succeed);
  EXPECT_EQ(ids(), (std::vector<std::string>{"0A00000000A3", "0A00000000A4"}))
      << "domain 00 reaches the unconfigured devices only";
  control.put_DomainId("2A");
  ASSERT_EQ(control.DiscoverDevices({false, 500}), OstraneResult_succeed);
  EXPECT_EQ(ids().size(), 4u);
  sim::VirtualChannel* channel = library.virtualChannel("lab");
  ASSERT_NE(channel, nullptr);
  for (std::size_t i = 0; i < channel->deviceCount(); ++i) {
    EXPECT_FALSE(channel->device(i).device().selected()) << "device " << i;
    EXPECT_GT(channel->device(i).device().requestCount(0x62), 0u) << "device " << i;
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

// 200 unconfigured devices that announce themselves and then fall silent, on the simulated
// channel's clock: their status queries go out 15 at a time, so asking every one three times
// costs 3 x 14 rounds of one query's attempts (10.8 s), where one at a time took 153.6 s; a
// time bound that leaves 488 ms after the collections (two rounds start) asks 30 of them and
// lists the rest unasked.
TEST(SimulatedDiscovery, TwoHundredSilentDevicesAreAskedFifteenAtATime) {
  CatalogueDirectory catalogue;
  const std::filesystem::path scratch = UniqueTestDirectory("silent-crowd");
  std::filesystem::create_directories(scratch);
  {
    std::ofstream definition(scratch / "devices.def");
    for (int i = 0; i < 200; ++i) {
      char id[13];
      std::snprintf(id, sizeof id, "0C00000001%02X", i);
      definition << "[device]\nneuron-id = " << id
                 << "\nstate = unconfigured\nfault.silent-after = 1\n";
    }
  }
  catalogue.Install("crowd",
                    "channel = sim\ndevices = " + (scratch / "devices.def").string() + "\n");
  const struct {
    std::uint32_t timeoutMs;
    std::size_t asked;
  } cases[] = {{60'000, 200}, {5'000, 30}};
  for (const auto& c : cases) {
    // A crowd of its own for each case: the devices of the last one have fallen silent.
    driver::LonDriverLibrary library(catalogue.registry());
    sim::VirtualChannel* channel = library.virtualChannel("crowd");
    ASSERT_NE(channel, nullptr);
    EventHost host;
    OstraneControl control(host, library, catalogue.registry());
    control.InitNew();
    control.put_driverName("crowd");
    control.put_retries(3);
    control.put_transmitTimer(4);  // 64 ms: one query's four attempts take 256 ms
    DiscoveryOptions options;
    // 200 answers take 0.6 s of wire time, each repeated copy of the Query ID as much again.
    options.waitMs = 2000;
    options.timeoutMs = c.timeoutMs;
    options.clock = [channel] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(channel->clock().Now());
    };
    const auto start = options.clock();
    ASSERT_EQ(control.DiscoverDevices(options), OstraneResult_succeed) << c.timeoutMs;
    const auto took = options.clock() - start;
    const auto& found = control.get_discoveredDevices();
    ASSERT_EQ(found.size(), 200u) << c.timeoutMs;
    EXPECT_EQ(control.get_discoveryLimits().statusNotAsked, 200 - c.asked) << c.timeoutMs;
    EXPECT_TRUE(std::none_of(found.begin(), found.end(),
                             [](const DiscoveredDevice& d) { return d.statusAnswered; }));
    // The two Query IDs and the two selections take 2 x 2000 + 2 x 256 ms.
    const std::chrono::milliseconds collecting{4512};
    if (c.asked == 200) {
      EXPECT_LE(took, collecting + std::chrono::milliseconds(3 * 14 * 256 + 100));
    } else {
      EXPECT_LE(took, std::chrono::milliseconds(c.timeoutMs + 256)) << "past the bound";
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

TEST_F(Ip852Discovery, CatchesAServicePinPressedWhileListening) {
  ASSERT_TRUE(StartDevices());
  std::atomic<bool> done = false;
  OstraneResult result = OstraneResult_genericdownloaderror;
  std::thread listener([&] {
    result = Discover({true, 20'000});
    done = true;
  });
  // The press must come while the tool listens; it is repeated until the tool has heard one.
  for (int presses = 0; !done && presses < 200; ++presses) {
    ASSERT_TRUE(device_.Signal(SIGUSR2));
    EXPECT_EQ(device_.ReadLine(), "service pins pressed");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  listener.join();
  EXPECT_EQ(result, OstraneResult_succeed);
  // Every device of the program presses at once: all four announce themselves, in whatever
  // domain they are, and the first wait that hears them ends the listening.
  ASSERT_FALSE(found_.empty());
  for (const DiscoveredDevice& device : found_) {
    EXPECT_TRUE(device.neuronId.starts_with("0A00000000A")) << device.neuronId;
    EXPECT_TRUE(device.statusAnswered) << device.neuronId;
  }
  EXPECT_EQ(device_.Stop(), 0) << device_.StderrText();
}

}  // namespace
}  // namespace ostrane::test
