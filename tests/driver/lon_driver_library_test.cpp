#include "driver/lon_driver_library.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/local_node.h"
#include "driver/vk_status.h"
#include "driver_catalogue_fixture.h"
#include "lon/frame_builders.h"
#include "lon/transaction_timers.h"
#include "sim/virtual_channel.h"

namespace ostrane::driver {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 6> kDemoId = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
constexpr std::array<std::uint8_t, 6> kAbsentId = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// A second device for definitions written by the tests: applicationless, firmware 15.
constexpr char kLabDevices[] =
    "[device]\n"
    "name = lab\n"
    "neuron-id = 0A0000000042\n"
    "model = 32\n"
    "firmware = 15\n"
    "state = applicationless\n"
    "program-id = 0000000000000000\n";

struct Reply {
  std::int16_t status = -1;
  std::uint8_t code = 0;
  std::int32_t length = -1;
  Bytes data;
};

class LonDriverLibraryTest : public ::testing::Test {
 protected:
  Reply SendNid(std::uint8_t code, const Bytes& request,
                const std::array<std::uint8_t, 6>& id = kDemoId, std::uint8_t retries = 3,
                std::uint8_t transmitTimer = 4, std::size_t bufferSize = 256,
                std::uint8_t service = kVkServiceRequestResponse) {
    Reply reply;
    reply.data.assign(bufferSize, 0xEE);
    reply.status =
        library.VkMsgSendNID_RTFAR(0, service, 0, retries, 4, transmitTimer, 0, id, code, request,
                                   0, 0, 200, reply.code, reply.length, reply.data);
    if (reply.status == kVkSuccess && reply.length >= 0 &&
        static_cast<std::size_t>(reply.length) < reply.data.size()) {
      reply.data.resize(static_cast<std::size_t>(reply.length));
    }
    return reply;
  }

  Reply SendLocal(std::uint8_t code, const Bytes& request,
                  std::uint8_t service = kVkServiceRequestResponse) {
    Reply reply;
    reply.data.assign(256, 0);
    reply.status =
        library.VkMsgSendLocal(service, code, request, 200, reply.code, reply.length, reply.data);
    if (reply.status == kVkSuccess) reply.data.resize(static_cast<std::size_t>(reply.length));
    return reply;
  }

  std::int16_t Receive(std::int32_t& code, std::uint8_t& service, std::int32_t& length,
                       Bytes& data) {
    data.assign(8, 0);
    return library.VkMsgReceive(code, service, length, data);
  }

  sim::VirtualChannel& Sim() {
    sim::VirtualChannel* channel = library.virtualChannel("sim");
    EXPECT_NE(channel, nullptr);
    return *channel;
  }

  test::CatalogueDirectory catalogue;
  LonDriverLibrary library{catalogue.registry()};
};

TEST_F(LonDriverLibraryTest, EveryCallButTheSetUpFailsWhileClosed) {
  EXPECT_EQ(library.VkSetLdvDllName("ldv_32.dll"), kVkSuccess);
  EXPECT_EQ(library.VkInitMemoryInternal(), kVkSuccess);
  EXPECT_EQ(library.VkDrvClose(), kVkStatusNotOpen);
  EXPECT_EQ(library.VkMultiChannelSetNonGroupTimer(1, 4), kVkStatusNotOpen);
  std::int32_t code = 0, length = 0;
  std::uint8_t service = 0;
  Bytes data;
  EXPECT_EQ(Receive(code, service, length, data), kVkStatusNotOpen);
  EXPECT_EQ(SendLocal(0x6A, {0}).status, kVkStatusNotOpen);
  EXPECT_EQ(SendNid(0x51, {}).status, kVkStatusNotOpen);

  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  ASSERT_EQ(library.VkDrvClose(), kVkSuccess);
  EXPECT_EQ(SendNid(0x51, {}).status, kVkStatusNotOpen) << "after a close";
}

TEST_F(LonDriverLibraryTest, OpensOnlyDriversItCanResolveAndOneAtATime) {
  catalogue.Install("typo", "channel = sim\ncolour = blue\n");
  catalogue.Install("pigeon", "channel = carrier-pigeon\n");
  catalogue.Install("missing", "channel = sim\ndevices = nowhere.def\n");
  catalogue.Install("twice", "channel = sim\ndevices = a.def\ndevices = a.def\n");
  catalogue.WriteDriverFile("twice", "a.def", kLabDevices);
  catalogue.Install("slow", "channel = sim\nbit-rate = 0\n");

  EXPECT_EQ(library.VkDrvOpen("LON1"), kVkStatusUnknownDriver);
  EXPECT_EQ(library.VkDrvOpen("typo"), kVkStatusBadDefinition);
  // The reason names the definition file the line belongs to.
  EXPECT_TRUE(library.lastOpenError().starts_with("definition of driver 'typo' ("))
      << library.lastOpenError();
  EXPECT_TRUE(library.lastOpenError().ends_with(
      "/typo/definition), line 2: 'colour' is not a setting of channel type 'sim'"))
      << library.lastOpenError();
  EXPECT_EQ(library.LastFailureReason(), library.lastOpenError());
  EXPECT_EQ(library.VkDrvOpen("pigeon"), kVkStatusBadDefinition);
  EXPECT_EQ(library.VkDrvOpen("missing"), kVkStatusChannelFailed);
  EXPECT_EQ(library.VkDrvOpen("twice"), kVkStatusBadDefinition);
  EXPECT_EQ(library.VkDrvOpen("slow"), kVkStatusBadDefinition);
  EXPECT_FALSE(library.isOpen());

  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  EXPECT_EQ(library.VkDrvOpen("sim"), kVkStatusAlreadyOpen);
  EXPECT_TRUE(library.isOpen()) << "a refused second open closed the first";
  EXPECT_EQ(library.VkDrvClose(), kVkSuccess);
  EXPECT_EQ(library.VkDrvClose(), kVkStatusNotOpen);
}

TEST_F(LonDriverLibraryTest, TheLocalNodeAnswersAndItsAddressIsUsedOnTheChannel) {
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  // Domain 00, subnet 1, node 127, key A7C3A7C3A7C3, as the engine sets it.
  const Bytes update = {0, 0x00, 0, 0, 0, 0, 0, 1, 0xFF, 1, 0xA7, 0xC3, 0xA7, 0xC3, 0xA7, 0xC3};
  EXPECT_EQ(SendLocal(0x63, update).code, 0x23);
  const Reply mode = SendLocal(0x6C, {3, 4}, kVkServiceAcknowledged);
  EXPECT_EQ(mode.status, kVkSuccess);
  EXPECT_EQ(mode.length, 0);
  EXPECT_EQ(SendLocal(0x6C, {1}, kVkServiceAcknowledged).status, kVkSuccess);
  const Reply query = SendLocal(0x6A, {0});
  EXPECT_EQ(query.code, 0x2A);
  EXPECT_EQ(query.data, Bytes(update.begin() + 1, update.end()));
  EXPECT_EQ(SendLocal(0x6E, {0, 0, 0, 1, 0, 0}).code, 0x0E);
  EXPECT_EQ(library.VkMultiChannelSetNonGroupTimer(1, 4), kVkSuccess);
  EXPECT_EQ(library.localNode()->nonGroupTimer(), 4);
  EXPECT_EQ(library.VkMultiChannelSetNonGroupTimer(2, 4), kVkStatusBadArgument);
  EXPECT_EQ(library.VkMultiChannelSetNonGroupTimer(1, 16), kVkStatusBadArgument);
  EXPECT_EQ(SendLocal(0x6A, {0}, 4).status, kVkStatusBadArgument);

  // The device now answers the host at 1/127 in domain 00 (flex for it).
  const Reply status = SendNid(0x51, {});
  ASSERT_EQ(status.status, kVkSuccess);
  EXPECT_EQ(status.code, 0x31);
}

TEST_F(LonDriverLibraryTest, QueryStatusAndReadMemoryReturnTheSimulatedDevicesData) {
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);

  const Reply status = SendNid(0x51, {});
  ASSERT_EQ(status.status, kVkSuccess);
  EXPECT_EQ(status.code, 0x31);
  ASSERT_EQ(status.length, 15);
  EXPECT_EQ(status.data[11], 4) << "node state: configured";
  EXPECT_EQ(status.data[12], 16) << "firmware";
  EXPECT_EQ(status.data[14], 14) << "model";

  const Reply programId = SendNid(0x6D, {1, 0x00, 13, 8});
  ASSERT_EQ(programId.status, kVkSuccess);
  EXPECT_EQ(programId.code, 0x2D);
  EXPECT_EQ(programId.data, (Bytes{0x9F, 0xFF, 0xFF, 0x05, 0x01, 0x09, 0x04, 0x01}));

  // A failure response is a delivered answer: status 0, the failure code.
  const Reply refused = SendNid(0x6D, {7, 0x00, 0x00, 1});
  EXPECT_EQ(refused.status, kVkSuccess);
  EXPECT_EQ(refused.code, 0x0D);
}

TEST_F(LonDriverLibraryTest, ResponseDataIsCutToTheBufferAndItsTrueLengthReported) {
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  Bytes storage(12, 0xEE);
  std::uint8_t code = 0;
  std::int32_t length = 0;
  const std::uint8_t request[] = {1, 0x00, 13, 8};
  ASSERT_EQ(library.VkMsgSendNID_RTFAR(0, 3, 0, 3, 4, 4, 0, kDemoId, 0x6D, request, 0, 0, 200, code,
                                       length, std::span(storage).first(4)),
            kVkSuccess);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(storage,
            (Bytes{0x9F, 0xFF, 0xFF, 0x05, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(LonDriverLibraryTest, ASilentDeviceFailsAfterEveryAttemptRanOutItsTransmitTimer) {
  struct Case {
    std::uint8_t retries;
    std::uint8_t transmitTimer;
  };
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  sim::VirtualChannel& channel = Sim();
  for (const Case c : {Case{3, 4}, Case{0, 0}, Case{2, 15}}) {
    channel.device(0).device().faults().SilenceNext(1);
    const auto framesBefore = channel.counters().framesFromHost;
    const lon::Micros start = channel.clock().Now();

    EXPECT_EQ(SendNid(0x51, {}, kDemoId, c.retries, c.transmitTimer).status, kVkStatusNoResponse);

    EXPECT_EQ(channel.clock().Now() - start, (c.retries + 1) * lon::TransmitTimer(c.transmitTimer));
    EXPECT_EQ(channel.counters().framesFromHost - framesBefore, c.retries + 1u);
  }
  EXPECT_EQ(SendNid(0x51, {}, kAbsentId, 1, 2).status, kVkStatusNoResponse);
  EXPECT_EQ(SendNid(0x51, {}).status, kVkSuccess) << "the device answers again";
}

TEST_F(LonDriverLibraryTest, AcknowledgedServiceSucceedsOnTheAck) {
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  const Reply ack = SendNid(0x6C, {0}, kDemoId, 3, 4, 256, kVkServiceAcknowledged);
  EXPECT_EQ(ack.status, kVkSuccess);
  EXPECT_EQ(ack.length, 0);
  EXPECT_TRUE(Sim().device(0).device().softOffline());

  EXPECT_EQ(SendNid(0x6C, {0}, kDemoId, 3, 4, 256, 1).status, kVkStatusBadArgument);
  EXPECT_EQ(SendNid(0x51, {}, kDemoId, 16).status, kVkStatusBadArgument);
  EXPECT_EQ(SendNid(0x6E, Bytes(LonDriverLibrary::kMaxApduSize, 0)).status, kVkStatusBadArgument);
}

lon::Bytes ServicePinMessage(std::uint8_t lastIdByte) {
  const std::uint8_t apdu[] = {0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, lastIdByte, 0x9F,
                               0xFF, 0xFF, 0x05, 0x01, 0x09, 0x04, 0x01};
  return lon::MakeUnackdFrame(lon::Address::Broadcast({0, 0}, 0), {}, apdu).Encode();
}

TEST_F(LonDriverLibraryTest, UnsolicitedMessagesAreQueuedForVkMsgReceive) {
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  std::int32_t code = 0, length = 0;
  std::uint8_t service = 0;
  Bytes data;
  EXPECT_EQ(Receive(code, service, length, data), kVkNoMessage);
  const auto expectServicePin = [&](std::uint8_t lastIdByte) {
    ASSERT_EQ(Receive(code, service, length, data), kVkSuccess);
    EXPECT_EQ(code, 0x7F);
    EXPECT_EQ(service, 2) << "unacknowledged";
    EXPECT_EQ(length, 14);
    EXPECT_EQ(data, (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, lastIdByte, 0x9F, 0xFF}))
        << "cut to the 8-byte buffer";
  };

  // Arrives while the host waits for a response.
  Sim().Inject(ServicePinMessage(0xAB));
  ASSERT_EQ(SendNid(0x51, {}).status, kVkSuccess);
  expectServicePin(0xAB);

  // Arrives while the host does not wait: taken once its last bit is in.
  Sim().Inject(ServicePinMessage(0xAC));
  EXPECT_EQ(Receive(code, service, length, data), kVkNoMessage) << "still on the wire";
  Sim().Idle(lon::Micros(10'000));
  expectServicePin(0xAC);

  // A late answer to a transaction that is over is no message.
  const std::uint8_t apdu[] = {0x31};
  const lon::Frame request =
      lon::MakeRequestFrame(lon::Address::ToNeuronId({}, kDemoId), {}, 9, apdu);
  Sim().Inject(lon::MakeResponseFrame(request, {0, 0}, apdu).Encode());
  Sim().Idle(lon::Micros(10'000));
  EXPECT_EQ(Receive(code, service, length, data), kVkNoMessage);
}

TEST_F(LonDriverLibraryTest, TheQueueIsBoundedAndClosingEmptiesIt) {
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < LonDriverLibrary::kInboxCapacity + extra; ++i) {
    Sim().Inject(ServicePinMessage(static_cast<std::uint8_t>(i)));
  }
  Sim().Idle(lon::Micros(1'000'000));
  std::int32_t code = 0, length = 0;
  std::uint8_t service = 0;
  Bytes data;
  std::size_t received = 0;
  while (Receive(code, service, length, data) == kVkSuccess) {
    EXPECT_EQ(data[5], received) << "oldest first, newest dropped";
    ++received;
  }
  EXPECT_EQ(received, LonDriverLibrary::kInboxCapacity);
  EXPECT_EQ(library.droppedMessages(), extra);

  Sim().Inject(ServicePinMessage(1));
  ASSERT_EQ(SendNid(0x51, {}).status, kVkSuccess);
  ASSERT_EQ(library.VkDrvClose(), kVkSuccess);
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  EXPECT_EQ(Receive(code, service, length, data), kVkNoMessage);
}

TEST_F(LonDriverLibraryTest, SimulatedDevicesKeepTheirMemoryAcrossCloseAndOpen) {
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  const Bytes write = {0, 0xF6, 0x00, 2, 0, 0x12, 0x34};  // absolute, application EEPROM
  ASSERT_EQ(SendNid(0x6E, write).code, 0x2E);
  ASSERT_EQ(library.VkDrvClose(), kVkSuccess);

  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  const Reply read = SendNid(0x6D, {0, 0xF6, 0x00, 2});
  EXPECT_EQ(read.code, 0x2D);
  EXPECT_EQ(read.data, (Bytes{0x12, 0x34}));
  EXPECT_EQ(Sim().device(0).device().memory().at(0xF601), 0x34);
}

TEST_F(LonDriverLibraryTest, ADefinitionPutsItsDevicesAndTimingOnTheChannel) {
  catalogue.Install("lab",
                    "channel = sim\ndevices = lab.def\nturnaround-us = 250\n"
                    "host-neuron-id = 0A00000000FE\n");
  catalogue.WriteDriverFile("lab", "lab.def", kLabDevices);
  sim::VirtualChannel* channel = library.virtualChannel("lab");
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->deviceCount(), 1u);
  EXPECT_EQ(channel->timing().turnaround, lon::Micros(250));
  EXPECT_EQ(library.virtualChannel("LON1"), nullptr);

  ASSERT_EQ(library.VkDrvOpen("lab"), kVkSuccess);
  EXPECT_EQ(library.localNode()->neuronId(), (lon::NeuronId{0x0A, 0, 0, 0, 0, 0xFE}));
  EXPECT_EQ(SendNid(0x51, {}).status, kVkStatusNoResponse) << "the demo device is not there";
  const Reply status = SendNid(0x51, {}, {0x0A, 0, 0, 0, 0, 0x42});
  ASSERT_EQ(status.status, kVkSuccess);
  EXPECT_EQ(status.data[11], 3) << "applicationless";
  EXPECT_EQ(status.data[12], 15);
  EXPECT_EQ(library.virtualChannel("lab"), channel) << "the open uses the same network";
}

// Three devices of one definition: configured in domain 2A (whose pin is pressed every 500 ms),
// unconfigured, and applicationless.
constexpr char kMixedDevices[] =
    "[device]\nneuron-id = 0A0000000001\nstate = configured\ndomain = 2A 1 5\n"
    "service-pin-every = 500\n"
    "[device]\nneuron-id = 0A0000000002\nstate = unconfigured\nprogram-id = 1112131415161718\n"
    "[device]\nneuron-id = 0A0000000003\nstate = applicationless\n";

TEST_F(LonDriverLibraryTest, ABroadcastRequestCollectsTheAnswersOfEveryDeviceThatTakesIt) {
  catalogue.Install("mixed", "channel = sim\ndevices = mixed.def\n");
  catalogue.WriteDriverFile("mixed", "mixed.def", kMixedDevices);
  ASSERT_EQ(library.VkDrvOpen("mixed"), kVkSuccess);
  const lon::Clock& clock = library.virtualChannel("mixed")->clock();
  std::vector<Bytes> answers;
  const auto collect = [&](std::uint8_t code, std::span<const std::uint8_t> data) {
    EXPECT_EQ(code, 0x21);
    answers.emplace_back(data.begin(), data.end());
  };
  const std::uint8_t unconfigured[] = {0};
  const lon::Micros before = clock.Now();
  ASSERT_EQ(library.BroadcastRequest(0, 4, 0x61, unconfigured, 300, collect), kVkSuccess);
  EXPECT_EQ(clock.Now() - before, lon::Micros(300'000)) << "the wait runs to its end";
  ASSERT_EQ(answers.size(), 2u) << "the configured device is in another domain";
  EXPECT_EQ(answers[0],
            (Bytes{0x0A, 0, 0, 0, 0, 0x02, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
  EXPECT_EQ(Bytes(answers[1].begin(), answers[1].begin() + 6), (Bytes{0x0A, 0, 0, 0, 0, 0x03}));

  // Every copy of a repeated request is answered again from the saved response.
  answers.clear();
  ASSERT_EQ(library.BroadcastRequest(2, 4, 0x61, unconfigured, 1000, collect), kVkSuccess);
  EXPECT_EQ(answers.size(), 6u);
}

// Two devices and 31 absent ones asked for their status at once: each answer goes to its
// own device's index, and the absent ones cost three rounds of attempts (15 at a time) on the
// channel's clock, not thirty.
TEST_F(LonDriverLibraryTest, RequestEachAsksManyDevicesAtOnceAndGivesEachItsOwnAnswer) {
  catalogue.Install("mixed", "channel = sim\ndevices = mixed.def\n");
  catalogue.WriteDriverFile("mixed", "mixed.def", kMixedDevices);
  std::vector<std::array<std::uint8_t, 6>> ids = {{0x0A, 0, 0, 0, 0, 0x03}};
  for (std::uint8_t i = 0; i < 31; ++i) ids.push_back({0x0B, 0, 0, 0, 0, i});
  ids.push_back({0x0A, 0, 0, 0, 0, 0x02});
  std::vector<std::int16_t> statuses(ids.size(), -1);
  std::vector<int> states(ids.size(), -1);
  const auto done = [&](std::size_t index, std::int16_t status, std::uint8_t code,
                        std::span<const std::uint8_t> data) {
    EXPECT_EQ(statuses[index], -1) << "index " << index << " ended twice";
    statuses[index] = status;
    if (status == kVkSuccess && code == 0x31 && data.size() > 11) states[index] = data[11];
  };
  const auto always = [] { return true; };
  EXPECT_EQ(library.RequestEach(3, 4, 4, 0x51, {}, ids, 15, always, done), ids.size());
  EXPECT_EQ(statuses, std::vector<std::int16_t>(ids.size(), kVkStatusNotOpen)) << "closed";

  ASSERT_EQ(library.VkDrvOpen("mixed"), kVkSuccess);
  const lon::Clock& clock = library.virtualChannel("mixed")->clock();
  std::fill(statuses.begin(), statuses.end(), -1);
  const lon::Micros before = clock.Now();
  EXPECT_EQ(library.RequestEach(3, 4, 4, 0x51, {}, ids, 15, always, done), ids.size());
  const lon::Micros transaction = lon::TransmitTimer(4) * 4;
  EXPECT_LT(clock.Now() - before, transaction * 3 + lon::Micros(100'000));
  EXPECT_EQ(states.front(), 3) << "applicationless";
  EXPECT_EQ(states.back(), 2) << "unconfigured";
  for (std::size_t i = 1; i + 1 < ids.size(); ++i) {
    EXPECT_EQ(statuses[i], kVkStatusNoResponse) << "absent device " << i;
  }
}

TEST_F(LonDriverLibraryTest, WaitForMessageEndsWithTheFirstMessageOrTheTime) {
  catalogue.Install("mixed", "channel = sim\ndevices = mixed.def\n");
  catalogue.WriteDriverFile("mixed", "mixed.def", kMixedDevices);
  ASSERT_EQ(library.VkDrvOpen("mixed"), kVkSuccess);
  std::uint32_t left = 200;
  EXPECT_EQ(library.WaitForMessage(left), kVkNoMessage);
  EXPECT_EQ(left, 0u);

  left = 2000;
  ASSERT_EQ(library.WaitForMessage(left), kVkSuccess) << "the pin is pressed at 500 ms";
  // 2200 ms less the press and the 2.5 ms its frame takes on the wire
  EXPECT_EQ(left, 1697u);
  std::int32_t code = 0, length = 0;
  std::uint8_t service = 0;
  Bytes data;
  ASSERT_EQ(Receive(code, service, length, data), kVkSuccess);
  EXPECT_EQ(code, 0x7F);
  EXPECT_EQ(length, 14);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), (Bytes{0x0A, 0, 0, 0, 0, 0x01}));
}

}  // namespace
}  // namespace ostrane::driver
