// How a request is addressed, sent and judged; the node-state and buffer-size decoders.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/c_network.h"
#include "fake_driver_library.h"

namespace ostrane {
namespace {

using fake::FakeCall;
using fake::FakeCallKind;
using fake::FakeDriverLibrary;
using fake::FakeReply;

class MessagingTest : public ::testing::Test {
 protected:
  MessagingTest() { library.MarkOpen(); }

  FakeDriverLibrary library;
  cNetwork network{library};
};

TEST_F(MessagingTest, DeviceRequestCarriesNeuronIdTransportSettingsAndFixedArguments) {
  network.put_NeuronId("0102030405AB");
  network.put_retries(3);
  network.put_repeatTimer(5);
  network.put_transmitTimer(7);

  EXPECT_FALSE(network.RecalculateChecksums());

  ASSERT_EQ(library.calls().size(), 1u);
  const FakeCall& call = library.calls()[0];
  EXPECT_EQ(call.kind, FakeCallKind::SendNid);
  EXPECT_EQ(call.reserved1, 0);
  EXPECT_EQ(call.serviceType, kVkServiceRequestResponse);
  EXPECT_EQ(call.reserved2, 0);
  EXPECT_EQ(call.retries, 3);
  EXPECT_EQ(call.repeatTimer, 5);
  EXPECT_EQ(call.transmitTimer, 7);
  EXPECT_EQ(call.reserved3, 0);
  EXPECT_EQ(call.neuronId, (std::array<std::uint8_t, 6>{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB}));
  EXPECT_EQ(call.messageCode, nm::kChecksumRecalculate);
  EXPECT_EQ(call.data, std::vector<std::uint8_t>{1});
  EXPECT_EQ(call.reserved4, 0);
  EXPECT_EQ(call.reserved5, 0);
  EXPECT_EQ(call.timeout, 200);
}

TEST_F(MessagingTest, ChangedTransportSettingsAndNeuronIdApplyFromTheNextRequest) {
  network.put_NeuronId("000000000001");
  network.put_retries(2);
  EXPECT_FALSE(network.ClearStatus());
  network.put_NeuronId("000000000002");
  network.put_retries(9);
  network.put_repeatTimer(20);  // clamped to 15
  network.put_transmitTimer(-4);
  EXPECT_FALSE(network.ClearStatus());

  const auto sends = library.Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].retries, 2);
  EXPECT_EQ(sends[0].neuronId[5], 0x01);
  EXPECT_EQ(sends[1].retries, 9);
  EXPECT_EQ(sends[1].repeatTimer, 15);
  EXPECT_EQ(sends[1].transmitTimer, 0);
  EXPECT_EQ(sends[1].neuronId[5], 0x02);
}

TEST_F(MessagingTest, LocalRequestsGoToTheInterfaceWithServiceByKind) {
  std::string domain;
  std::string key;
  std::uint8_t subnet = 0;
  std::uint8_t node = 0;
  bool inUse = false;
  library.script.push_back(FakeReply::Ok(nm::kQueryDomain, std::vector<std::uint8_t>(15, 0)));
  EXPECT_FALSE(network.QueryDomain(true, 0, domain, subnet, node, key, inUse));
  EXPECT_FALSE(network.SetNodeMode(true, false, 1));

  const auto sends = library.Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].kind, FakeCallKind::SendLocal);
  EXPECT_EQ(sends[0].serviceType, kVkServiceRequestResponse);
  EXPECT_EQ(sends[0].timeout, 200);
  // A mode change of the local interface goes acknowledged, with no response awaited.
  EXPECT_EQ(sends[1].kind, FakeCallKind::SendLocal);
  EXPECT_EQ(sends[1].serviceType, kVkServiceAcknowledged);
  EXPECT_EQ(sends[1].messageCode, nm::kSetNodeMode);
  EXPECT_EQ(sends[1].timeout, 200);
}

TEST_F(MessagingTest, DeviceSetNodeModeGoesAsRequestResponse) {
  EXPECT_FALSE(network.SetNodeMode(false, false, 2));
  ASSERT_EQ(library.Sends().size(), 1u);
  EXPECT_EQ(library.Sends()[0].kind, FakeCallKind::SendNid);
  EXPECT_EQ(library.Sends()[0].serviceType, kVkServiceRequestResponse);
}

// One request of each judged kind, run through its operation; returns the failed flag.
struct JudgedRequest {
  const char* name;
  std::uint8_t code;
  std::function<bool(cNetwork&)> run;
};

std::vector<JudgedRequest> JudgedRequests() {
  return {
      {"QueryStatus", nm::kQueryStatus,
       [](cNetwork& n) { return n.QueryStatus() == tDeviceState_noresponse; }},
      {"ClearStatus", nm::kClearStatus, [](cNetwork& n) { return n.ClearStatus(); }},
      {"UpdateDomain", nm::kUpdateDomain,
       [](cNetwork& n) {
         std::string domain = "01";
         std::string key;
         return n.UpdateDomain(false, 0, domain, 1, 1, key);
       }},
      {"ClearAddressTable", nm::kUpdateAddress, [](cNetwork& n) { return n.ClearAddressTable(1); }},
      {"QueryDomain", nm::kQueryDomain,
       [](cNetwork& n) {
         std::string domain;
         std::string key;
         std::uint8_t subnet = 0;
         std::uint8_t node = 0;
         bool inUse = false;
         return n.QueryDomain(false, 0, domain, subnet, node, key, inUse);
       }},
      {"UpdateNvConfig", nm::kUpdateNvConfig,
       [](cNetwork& n) {
         const std::array<std::uint8_t, 4> entry{1, 2, 3, 4};
         return n.UpdateNvConfig(entry);
       }},
      {"ReadMemory", nm::kReadMemory,
       [](cNetwork& n) {
         std::array<std::uint8_t, 1> b{};
         return n.ReadMemory(false, 1, 6, 1, b, 15);
       }},
      {"WriteMemory", nm::kWriteMemory,
       [](cNetwork& n) {
         const std::array<std::uint8_t, 1> b{7};
         return n.WriteMemory(0, 0, 0x4000, 1, b, 15);
       }},
      {"RecalculateChecksums", nm::kChecksumRecalculate,
       [](cNetwork& n) { return n.RecalculateChecksums(); }},
  };
}

TEST_F(MessagingTest, RequestSucceedsOnlyWithStatusZeroAndItsOwnSuccessCode) {
  for (const JudgedRequest& request : JudgedRequests()) {
    SCOPED_TRACE(request.name);
    const std::vector<std::uint8_t> domainInUse(15, 0);  // length 0: a valid Query Domain answer
    struct Case {
      FakeReply reply;
      bool failed;
    };
    const Case cases[] = {
        {FakeReply::Ok(request.code, domainInUse), false},
        {FakeReply::Rejected(request.code), true},
        {FakeReply::Silent(), true},
        {FakeReply{fake::kFakeSendFailed, fake::SuccessCode(request.code), {}}, true},
        // The success code of another request is no success.
        {FakeReply{kVkSuccess, static_cast<std::uint8_t>(fake::SuccessCode(request.code) ^ 0x01),
                   domainInUse},
         true},
    };
    for (const Case& c : cases) {
      library.ClearCalls();
      library.script = {c.reply};
      EXPECT_EQ(request.run(network), c.failed) << "response code " << int{c.reply.code};
      ASSERT_EQ(library.Sends().size(), 1u);
      EXPECT_EQ(library.Sends()[0].messageCode, request.code);
    }
  }
}

TEST_F(MessagingTest, SetNodeModeIsJudgedByTheLibraryStatusOnly) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "device");
    library.script = {FakeReply::Rejected(nm::kSetNodeMode)};
    EXPECT_FALSE(network.SetNodeMode(local, false, 0));
    library.script = {FakeReply{kVkSuccess, 0x00, {}}};
    EXPECT_FALSE(network.SetNodeMode(local, false, 2));
    library.script = {FakeReply::Silent()};
    EXPECT_TRUE(network.SetNodeMode(local, false, 2));
  }
  // The local interface's change of state is taken as an acknowledged message.
  library.script = {FakeReply::Rejected(nm::kSetNodeMode)};
  EXPECT_FALSE(network.SetNodeMode(true, true, 4));
}

// A device that refuses a change of state stays where it was: the refusal is a failure, or a
// download would report success with the device left unconfigured.
TEST_F(MessagingTest, ADeviceRefusingAChangeOfStateFailsTheRequest) {
  library.script = {FakeReply::Rejected(nm::kSetNodeMode)};
  EXPECT_TRUE(network.SetNodeMode(false, true, 4));
  library.script = {FakeReply::Ok(nm::kSetNodeMode)};
  EXPECT_FALSE(network.SetNodeMode(false, true, 4));
}

TEST(DecodeNodeState, MapsTheNodeStateByte) {
  const struct {
    std::int32_t byte;
    tDeviceState state;
  } cases[] = {
      {255, tDeviceState_noresponse},    {2, tDeviceState_unconfigured},
      {3, tDeviceState_applicationless}, {4, tDeviceState_configured},
      {6, tDeviceState_hardoffline},     {12, tDeviceState_softoffline},
      {140, tDeviceState_bypassoffline}, {7, tDeviceState_other},
      {0, tDeviceState_other},           {1, tDeviceState_other},
      {11, tDeviceState_other},          {-1, tDeviceState_other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cNetwork::DecodeNodeState(c.byte), c.state) << "node state " << c.byte;
  }
}

TEST(DecodeBufferSize, MapsTheFourBitCode) {
  const std::int32_t expected[16] = {255, 20, 20, 21, 22, 24,  26,  30,
                                     34,  42, 50, 66, 82, 114, 146, 210};
  for (std::int32_t code = 0; code < 16; ++code) {
    EXPECT_EQ(cNetwork::DecodeBufferSize(code), expected[code]) << "code " << code;
  }
  EXPECT_EQ(cNetwork::DecodeBufferSize(16), 20);
  EXPECT_EQ(cNetwork::DecodeBufferSize(-1), 20);
}

}  // namespace
}  // namespace ostrane
