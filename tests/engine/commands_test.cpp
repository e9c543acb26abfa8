// The request data each command builds, how it splits memory transfers, and what it makes of
// the answers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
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
using Bytes = std::vector<std::uint8_t>;

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() { library.MarkOpen(); }

  // A device whose memory byte at address a (any mode) holds a % 251, answering Read Memory.
  void AnswerReadsFromMemory() {
    library.responder = [](const FakeCall& call) {
      if (call.messageCode != nm::kReadMemory) return FakeReply::Ok(call.messageCode);
      const int address = call.data[1] * 256 + call.data[2];
      Bytes data;
      for (int i = 0; i < call.data[3]; ++i)
        data.push_back(static_cast<std::uint8_t>((address + i) % 251));
      return FakeReply::Ok(call.messageCode, data);
    };
  }

  std::vector<Bytes> SentData() const {
    std::vector<Bytes> data;
    for (const FakeCall& call : library.Sends()) data.push_back(call.data);
    return data;
  }

  FakeDriverLibrary library;
  cNetwork network{library};
};

// --- Query Status, Clear Status, Checksum Recalculate -----------------------------------------

TEST_F(CommandsTest, QueryStatusKeepsTheAnswerAndDecodesItsNodeState) {
  Bytes status(15);
  std::iota(status.begin(), status.end(), std::uint8_t{100});
  status[11] = 12;
  status[12] = 21;
  library.script.push_back(FakeReply::Ok(nm::kQueryStatus, status));

  EXPECT_EQ(network.QueryStatus(), tDeviceState_softoffline);
  EXPECT_TRUE(library.Sends()[0].data.empty());
  EXPECT_GE(library.Sends()[0].responseCapacity, 15u);
  EXPECT_EQ(Bytes(network.get_lastStatus().begin(), network.get_lastStatus().end()), status);
}

TEST_F(CommandsTest, QueryStatusWithoutAValidAnswerIsNoResponseAndKeepsTheLastStatus) {
  Bytes status(15, 0);
  status[11] = 4;
  status[12] = 14;
  library.script.push_back(FakeReply::Ok(nm::kQueryStatus, status));
  ASSERT_EQ(network.QueryStatus(), tDeviceState_configured);

  library.script.push_back(FakeReply::Silent());
  EXPECT_EQ(network.QueryStatus(), tDeviceState_noresponse);
  library.script.push_back(
      FakeReply{kVkSuccess, fake::FailureCode(nm::kQueryStatus), Bytes(15, 0x55)});
  EXPECT_EQ(network.QueryStatus(), tDeviceState_noresponse);

  EXPECT_EQ(network.get_lastStatus()[11], 4);
  EXPECT_EQ(network.get_lastStatus()[12], 14);
}

TEST_F(CommandsTest, ClearStatusAndRecalculateChecksumsSendTheirFixedData) {
  EXPECT_FALSE(network.ClearStatus());
  EXPECT_FALSE(network.RecalculateChecksums());
  const auto sends = library.Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].messageCode, nm::kClearStatus);
  EXPECT_TRUE(sends[0].data.empty());
  EXPECT_EQ(sends[1].messageCode, nm::kChecksumRecalculate);
  EXPECT_EQ(sends[1].data, Bytes{1});
  EXPECT_EQ(sends[1].kind, FakeCallKind::SendNid);
}

// --- Read Memory --------------------------------------------------------------------------------

TEST_F(CommandsTest, ReadMemorySplitsIntoChunksAtIncreasingAddresses) {
  AnswerReadsFromMemory();
  std::array<std::uint8_t, 48> destination{};
  destination.fill(0xEE);

  EXPECT_FALSE(network.ReadMemory(false, 1, 0x1000, 40, destination, 15));

  EXPECT_EQ(SentData(),
            (std::vector<Bytes>{{1, 0x10, 0x00, 15}, {1, 0x10, 0x0F, 15}, {1, 0x10, 0x1E, 10}}));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(destination[i], (0x1000 + i) % 251) << i;
  EXPECT_EQ(destination[40], 0xEE);  // nothing beyond the count
}

TEST_F(CommandsTest, ReadMemoryChunkSizeZeroMeansFifteen) {
  AnswerReadsFromMemory();
  std::array<std::uint8_t, 20> destination{};
  EXPECT_FALSE(network.ReadMemory(false, 1, 24, 20, destination, 0));
  EXPECT_EQ(SentData(), (std::vector<Bytes>{{1, 0, 24, 15}, {1, 0, 39, 5}}));
}

TEST_F(CommandsTest, ReadMemoryStopsAtTheFirstFailedChunkKeepingEarlierBytes) {
  AnswerReadsFromMemory();
  library.script = {FakeReply::Ok(nm::kReadMemory, Bytes(15, 0xAA)),
                    FakeReply::Rejected(nm::kReadMemory)};
  std::array<std::uint8_t, 40> destination{};

  EXPECT_TRUE(network.ReadMemory(false, 1, 0, 40, destination, 15));
  EXPECT_EQ(library.Sends().size(), 2u);
  EXPECT_EQ(destination[14], 0xAA);
  EXPECT_EQ(destination[15], 0x00);
}

// Reading the image back takes an answer only when it carries exactly the bytes asked for: a
// short one must not leave zeros standing for image bytes that were never read.
TEST_F(CommandsTest, ReadMemoryForWholeAnswersRefusesShortAndLongOnes) {
  const struct {
    const char* name;
    Bytes answer;
    bool wholeAnswers;
    bool failed;
  } cases[] = {
      {"Exact", Bytes(4, 0xAA), true, false},
      {"Short", Bytes(1, 0xAA), true, true},
      {"Empty", Bytes{}, true, true},
      {"Long", Bytes(5, 0xAA), true, true},
      {"ShortWhereTolerated", Bytes(1, 0xAA), false, false},
  };
  for (const auto& c : cases) {
    library.script = {FakeReply::Ok(nm::kReadMemory, c.answer)};
    std::array<std::uint8_t, 4> destination{};
    EXPECT_EQ(network.ReadMemory(false, 0, 0x4000, 4, destination, 4, c.wholeAnswers), c.failed)
        << c.name;
  }
}

TEST_F(CommandsTest, ReadMemoryToTheLocalInterface) {
  AnswerReadsFromMemory();
  std::array<std::uint8_t, 2> destination{};
  EXPECT_FALSE(network.ReadMemory(true, 1, 24, 2, destination, 2));
  ASSERT_EQ(library.Sends().size(), 1u);
  EXPECT_EQ(library.Sends()[0].kind, FakeCallKind::SendLocal);
  EXPECT_EQ(library.Sends()[0].data, (Bytes{1, 0, 24, 2}));
}

TEST_F(CommandsTest, ReadMemoryRefusesArgumentsItCannotServeWithoutSending) {
  std::array<std::uint8_t, 40> destination{};
  const std::span<std::uint8_t> whole(destination);
  EXPECT_TRUE(network.ReadMemory(false, 1, 0, 40, whole, 22));            // beyond a response
  EXPECT_TRUE(network.ReadMemory(false, 1, 0, 40, whole, -1));            // no chunk at all
  EXPECT_TRUE(network.ReadMemory(false, 1, 0, 40, whole.first(39), 15));  // destination too short
  EXPECT_TRUE(library.Sends().empty());
}

TEST_F(CommandsTest, ReadMemoryFailsBeforeAChunkWhoseAddressLeavesTheSixteenBitSpace) {
  AnswerReadsFromMemory();
  std::array<std::uint8_t, 20> destination{};
  EXPECT_TRUE(network.ReadMemory(false, 0, 0xFFF8, 20, destination, 15));
  EXPECT_EQ(SentData(), (std::vector<Bytes>{{0, 0xFF, 0xF8, 15}}));

  library.ClearCalls();
  EXPECT_TRUE(network.ReadMemory(false, 0, -1, 1, destination, 15));
  EXPECT_TRUE(library.Sends().empty());
}

TEST_F(CommandsTest, ReadModelNumberAndProgramIdReadTheirOffsets) {
  library.script = {
      FakeReply::Ok(nm::kReadMemory, {0x36}),
      FakeReply::Ok(nm::kReadMemory, {0x9F, 0xFF, 0xFF, 0x05, 0x00, 0x0A, 0x04, 0xc1})};
  EXPECT_EQ(network.ReadModelNumber(), 0x36);
  EXPECT_EQ(network.ReadProgramId(), "9FFFFF05000A04C1");
  EXPECT_EQ(SentData(), (std::vector<Bytes>{{1, 0, 6, 1}, {1, 0, 13, 8}}));
  for (const FakeCall& call : library.Sends()) EXPECT_EQ(call.kind, FakeCallKind::SendNid);
}

TEST_F(CommandsTest, FailedModelAndProgramIdReadsGiveTheirSentinels) {
  library.unscripted = FakeDriverLibrary::Unscripted::Fail;
  EXPECT_EQ(network.ReadModelNumber(), 255);
  EXPECT_EQ(network.ReadProgramId(), "");
}

// --- Write Memory -------------------------------------------------------------------------------

TEST_F(CommandsTest, WriteMemorySendsAddressHighByteFirstThenCountFormAndData) {
  const Bytes source{0xDE, 0xAD};
  EXPECT_FALSE(network.WriteMemory(2, 4, 0x1234, 2, source, 15));
  ASSERT_EQ(library.Sends().size(), 1u);
  EXPECT_EQ(library.Sends()[0].messageCode, nm::kWriteMemory);
  EXPECT_EQ(library.Sends()[0].kind, FakeCallKind::SendNid);
  EXPECT_EQ(library.Sends()[0].data, (Bytes{2, 0x12, 0x34, 2, 4, 0xDE, 0xAD}));
}

TEST_F(CommandsTest, WriteMemorySplitsIntoChunksAtIncreasingAddresses) {
  Bytes source(16);
  std::iota(source.begin(), source.end(), std::uint8_t{1});
  EXPECT_FALSE(network.WriteMemory(0, 0, 0x40F8, 16, source, 15));

  Bytes first{0, 0x40, 0xF8, 15, 0};
  first.insert(first.end(), source.begin(), source.begin() + 15);
  EXPECT_EQ(SentData(), (std::vector<Bytes>{first, {0, 0x41, 0x07, 1, 0, 16}}));
}

TEST_F(CommandsTest, WriteMemoryStopsAtTheFirstFailedChunk) {
  library.script = {FakeReply::Ok(nm::kWriteMemory), FakeReply::Silent()};
  const Bytes source(45, 0x11);
  EXPECT_TRUE(network.WriteMemory(0, 0, 0, 45, source, 15));
  EXPECT_EQ(library.Sends().size(), 2u);
}

TEST_F(CommandsTest, WriteMemoryFailsBeforeTheChunkThatWouldReadPastItsSource) {
  const Bytes source(20, 0x22);
  EXPECT_TRUE(network.WriteMemory(0, 0, 0x100, 21, source, 15));
  ASSERT_EQ(library.Sends().size(), 1u);
  EXPECT_EQ(library.Sends()[0].data[3], 15);
}

TEST_F(CommandsTest, WriteMemoryRefusesWhatItCannotEncodeWithoutSending) {
  const Bytes source(300, 0x33);
  EXPECT_TRUE(network.WriteMemory(0, 0, 0, 10, source, 0));        // no chunk at all
  EXPECT_TRUE(network.WriteMemory(0, 0, 0, 300, source, 256));     // chunk count beyond one byte
  EXPECT_TRUE(network.WriteMemory(0, 0, 0x10000, 1, source, 15));  // address beyond 16 bits
  EXPECT_TRUE(library.Sends().empty());
}

TEST_F(CommandsTest, TransfersOfNothingSendNothingAndSucceed) {
  std::array<std::uint8_t, 1> buffer{};
  for (int count : {0, -1}) {
    SCOPED_TRACE(count);
    EXPECT_FALSE(network.ReadMemory(false, 1, 0, static_cast<std::int16_t>(count), buffer, 15));
    EXPECT_FALSE(network.WriteMemory(0, 0, 0, count, buffer, 15));
    EXPECT_FALSE(network.ClearAddressTable(static_cast<std::int16_t>(count)));
  }
  EXPECT_TRUE(library.Sends().empty());
}

// --- Update Address, Update NV Config --------------------------------------------------------

TEST_F(CommandsTest, ClearAddressTableEmptiesEachEntryInOrder) {
  EXPECT_FALSE(network.ClearAddressTable(3));
  EXPECT_EQ(SentData(),
            (std::vector<Bytes>{{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}}));
  for (const FakeCall& call : library.Sends()) EXPECT_EQ(call.messageCode, nm::kUpdateAddress);
}

TEST_F(CommandsTest, ClearAddressTableStopsAtTheFirstFailure) {
  library.script = {FakeReply::Ok(nm::kUpdateAddress), FakeReply::Rejected(nm::kUpdateAddress)};
  EXPECT_TRUE(network.ClearAddressTable(15));
  EXPECT_EQ(library.Sends().size(), 2u);
}

TEST_F(CommandsTest, ClearAddressTableRefusesMoreEntriesThanAByteIndexes) {
  EXPECT_TRUE(network.ClearAddressTable(256));
  EXPECT_TRUE(library.Sends().empty());
  EXPECT_FALSE(network.ClearAddressTable(255));
  EXPECT_EQ(library.Sends().back().data[0], 254);
}

TEST_F(CommandsTest, UpdateNvConfigSendsTheEntryUnchanged) {
  const std::array<std::uint8_t, 4> entry{0x05, 0xC1, 0x23, 0x7F};
  EXPECT_FALSE(network.UpdateNvConfig(entry));
  ASSERT_EQ(library.Sends().size(), 1u);
  EXPECT_EQ(library.Sends()[0].messageCode, nm::kUpdateNvConfig);
  EXPECT_EQ(library.Sends()[0].data, (Bytes{0x05, 0xC1, 0x23, 0x7F}));
}

struct AliasCase {
  const char* name;
  std::int32_t index;
  bool priority;
  std::uint8_t direction;
  std::uint8_t selectorHigh;
  std::uint8_t selectorLow;
  bool turnaround;
  std::uint8_t service;
  bool auth;
  std::uint8_t addrIndex;
  std::int16_t indexNV;
  Bytes expected;  // empty: refused without sending
};

TEST_F(CommandsTest, UpdateAliasBuildsIndexEntryAndPrimaryFields) {
  const AliasCase cases[] = {
      {"short index, no primary",
       7,
       false,
       0,
       0x12,
       0x34,
       false,
       0,
       false,
       0,
       -1,
       {7, 0x12, 0x34, 0x00, 255}},
      {"escaped index", 300, false, 0, 0, 0, false, 0, false, 0, 3, {255, 1, 44, 0, 0, 0, 3}},
      {"last short index", 254, false, 0, 0, 0, false, 0, false, 0, 254, {254, 0, 0, 0, 254}},
      {"first escaped index",
       255,
       false,
       0,
       0,
       0,
       false,
       0,
       false,
       0,
       255,
       {255, 0, 255, 0, 0, 0, 255, 0, 255}},
      {"largest index", 65535, false, 0, 0, 0, false, 0, false, 0, 0, {255, 255, 255, 0, 0, 0, 0}},
      {"every flag and full fields",
       1,
       true,
       9,
       0x3F,
       0xFF,
       true,
       3,
       true,
       15,
       300,
       {1, 0xFF, 0xFF, 0xFF, 255, 1, 44}},
      {"service and address index", 2, false, 0, 0, 0, false, 2, false, 5, 0, {2, 0, 0, 0x45, 0}},
      {"selector high spills past the byte", 0, true, 1, 0x40, 0, false, 0, false, 0, 0, {}},
      {"service spills past the byte", 0, false, 0, 0, 0, true, 4, false, 0, 0, {}},
      {"address index spills past the byte", 0, true, 0, 0, 0, true, 3, true, 0x80, 0, {}},
      {"negative index", -1, false, 0, 0, 0, false, 0, false, 0, 0, {}},
      {"index beyond 16 bits", 65536, false, 0, 0, 0, false, 0, false, 0, 0, {}},
      {"primary below -1", 0, false, 0, 0, 0, false, 0, false, 0, -2, {}},
  };
  for (const AliasCase& c : cases) {
    SCOPED_TRACE(c.name);
    library.ClearCalls();
    const bool failed =
        network.UpdateAlias(c.index, c.priority, c.direction, c.selectorHigh, c.selectorLow,
                            c.turnaround, c.service, c.auth, c.addrIndex, c.indexNV);
    if (c.expected.empty()) {
      EXPECT_TRUE(failed);
      EXPECT_TRUE(library.Sends().empty());
    } else {
      EXPECT_FALSE(failed);
      ASSERT_EQ(library.Sends().size(), 1u);
      EXPECT_EQ(library.Sends()[0].messageCode, nm::kUpdateNvConfig);
      EXPECT_EQ(library.Sends()[0].kind, FakeCallKind::SendNid);
      EXPECT_EQ(library.Sends()[0].data, c.expected);
    }
  }
}

TEST_F(CommandsTest, UpdateAliasReportsARefusedRequest) {
  library.script = {FakeReply::Rejected(nm::kUpdateNvConfig)};
  EXPECT_TRUE(network.UpdateAlias(7, false, 0, 0, 0, false, 0, false, 0, -1));
}

// --- Update Domain, Query Domain, Set Node Mode ------------------------------------------------

TEST_F(CommandsTest, UpdateDomainBuildsTheSixteenByteRecord) {
  std::string domain = "1a2B3c";
  std::string key = "0102030405FF";
  EXPECT_FALSE(network.UpdateDomain(false, 1, domain, 5, 9, key));
  ASSERT_EQ(library.Sends().size(), 1u);
  EXPECT_EQ(library.Sends()[0].messageCode, nm::kUpdateDomain);
  EXPECT_EQ(library.Sends()[0].kind, FakeCallKind::SendNid);
  EXPECT_EQ(library.Sends()[0].data,
            (Bytes{1, 0x1A, 0x2B, 0x3C, 0, 0, 0, 5, 0x89, 3, 1, 2, 3, 4, 5, 0xFF}));
  EXPECT_EQ(domain, "1a2B3c");
  EXPECT_EQ(key, "0102030405FF");
}

TEST_F(CommandsTest, UpdateDomainReadsIdPairsAndRoundsTheLengthHalfToEven) {
  const struct {
    std::string domain;
    Bytes id;
    std::uint8_t length;
  } cases[] = {
      {"", {0, 0, 0, 0, 0, 0}, 0},
      {"A", {0x0A, 0, 0, 0, 0, 0}, 0},
      {"12", {0x12, 0, 0, 0, 0, 0}, 1},
      {"ABC", {0xAB, 0x0C, 0, 0, 0, 0}, 2},
      {"12345", {0x12, 0x34, 0x05, 0, 0, 0}, 2},
      {"123456", {0x12, 0x34, 0x56, 0, 0, 0}, 3},
      {"1234567", {0x12, 0x34, 0x56, 0x07, 0, 0}, 4},
      {"123456789ABC", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    library.ClearCalls();
    std::string domain = c.domain;
    std::string key = "A7C3A7C3A7C3";
    ASSERT_FALSE(network.UpdateDomain(true, 0, domain, 0, 0, key));
    const Bytes data = library.Sends().at(0).data;
    EXPECT_EQ(Bytes(data.begin() + 1, data.begin() + 7), c.id);
    EXPECT_EQ(data[9], c.length);
  }
}

TEST_F(CommandsTest, UpdateDomainWithAnEmptyKeySendsTheDefaultKeyAndLeavesItInTheCaller) {
  std::string domain;
  std::string key;
  EXPECT_FALSE(network.UpdateDomain(true, 0, domain, 1, 2, key));
  EXPECT_EQ(key, "A7C3A7C3A7C3");
  const Bytes data = library.Sends().at(0).data;
  EXPECT_EQ(library.Sends()[0].kind, FakeCallKind::SendLocal);
  EXPECT_EQ(library.Sends()[0].serviceType, kVkServiceRequestResponse);
  EXPECT_EQ(Bytes(data.begin() + 10, data.end()), (Bytes{0xA7, 0xC3, 0xA7, 0xC3, 0xA7, 0xC3}));
}

TEST_F(CommandsTest, UpdateDomainIgnoresKeyCharactersAfterTheTwelfth) {
  std::string domain = "01";
  std::string key = "0A0B0C0D0E0F-rest";
  EXPECT_FALSE(network.UpdateDomain(true, 0, domain, 1, 2, key));
  const Bytes data = library.Sends().at(0).data;
  EXPECT_EQ(Bytes(data.begin() + 10, data.end()), (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
  EXPECT_EQ(key, "0A0B0C0D0E0F-rest");
}

TEST_F(CommandsTest, UpdateDomainRefusesWhatItCannotEncodeWithoutSending) {
  const struct {
    const char* domain;
    const char* key;
  } cases[] = {
      {"123456789ABCD", "A7C3A7C3A7C3"},  // more than six bytes of domain
      {"12G4", "A7C3A7C3A7C3"},           // not hexadecimal
      {" 1", "A7C3A7C3A7C3"},
      {"01", "A7C3A7C3A7C"},   // too short to fill the key
      {"01", "A7C3A7C3A7CX"},  // not hexadecimal within the twelve
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " / " + c.key);
    std::string domain = c.domain;
    std::string key = c.key;
    EXPECT_TRUE(network.UpdateDomain(true, 0, domain, 1, 2, key));
  }
  EXPECT_TRUE(library.Sends().empty());

  // The default key is taken before the domain is looked at.
  std::string domain = "XY";
  std::string key;
  EXPECT_TRUE(network.UpdateDomain(true, 0, domain, 1, 2, key));
  EXPECT_EQ(key, "A7C3A7C3A7C3");
}

TEST_F(CommandsTest, QueryDomainDecodesAnEntryInUse) {
  const Bytes answer{0x4a, 0x01, 0x02, 0xEE, 0xEE, 0xEE, 7,   0x85,
                     3,    0x00, 0xA7, 0xC3, 0x0F, 0x10, 0xFF};
  library.script = {FakeReply::Ok(nm::kQueryDomain, answer)};
  std::string domain = "old";
  std::string key = "old";
  std::uint8_t subnet = 99;
  std::uint8_t node = 99;
  bool inUse = false;

  EXPECT_FALSE(network.QueryDomain(false, 1, domain, subnet, node, key, inUse));
  EXPECT_EQ(library.Sends().at(0).data, Bytes{1});
  EXPECT_EQ(library.Sends()[0].messageCode, nm::kQueryDomain);
  EXPECT_EQ(domain, "4A0102");
  EXPECT_EQ(key, "00A7C30F10FF");
  EXPECT_EQ(subnet, 7);
  EXPECT_EQ(node, 5);
  EXPECT_TRUE(inUse);
}

TEST_F(CommandsTest, QueryDomainByDomainLength) {
  std::string domain;
  std::string key;
  std::uint8_t subnet = 0;
  std::uint8_t node = 0;
  bool inUse = false;
  auto query = [&](std::uint8_t length) {
    Bytes answer(15, 0x11);
    answer[8] = length;
    library.script = {FakeReply::Ok(nm::kQueryDomain, answer)};
    domain = "before";
    key = "before";
    subnet = 42;
    node = 42;
    inUse = true;
    return network.QueryDomain(false, 0, domain, subnet, node, key, inUse);
  };

  EXPECT_FALSE(query(255));
  EXPECT_EQ(domain, "Unused");
  EXPECT_EQ(key, "");
  EXPECT_EQ(subnet, 0);
  EXPECT_EQ(node, 0);
  EXPECT_FALSE(inUse);

  EXPECT_FALSE(query(0));
  EXPECT_EQ(domain, "");
  EXPECT_EQ(key, "111111111111");
  EXPECT_TRUE(inUse);

  EXPECT_FALSE(query(6));
  EXPECT_EQ(domain, "111111111111");

  for (std::uint8_t invalid : {7, 254}) {
    EXPECT_TRUE(query(invalid));
    EXPECT_EQ(domain, "before");
    EXPECT_EQ(key, "before");
    EXPECT_EQ(subnet, 42);
    EXPECT_TRUE(inUse);
  }
}

TEST_F(CommandsTest, FailedQueryDomainLeavesTheOutputs) {
  library.script = {FakeReply::Rejected(nm::kQueryDomain)};
  std::string domain = "before";
  std::string key = "key";
  std::uint8_t subnet = 3;
  std::uint8_t node = 4;
  bool inUse = true;
  EXPECT_TRUE(network.QueryDomain(true, 0, domain, subnet, node, key, inUse));
  EXPECT_EQ(domain, "before");
  EXPECT_EQ(key, "key");
  EXPECT_EQ(subnet, 3);
  EXPECT_EQ(node, 4);
  EXPECT_TRUE(inUse);
}

TEST_F(CommandsTest, SetNodeModeSendsModeOrStateChange) {
  EXPECT_FALSE(network.SetNodeMode(false, false, 2));
  EXPECT_FALSE(network.SetNodeMode(false, true, 3));
  EXPECT_EQ(SentData(), (std::vector<Bytes>{{2}, {3, 3}}));

  library.ClearCalls();
  EXPECT_TRUE(network.SetNodeMode(false, false, 256));
  EXPECT_TRUE(network.SetNodeMode(false, true, -1));
  EXPECT_TRUE(library.Sends().empty());
}

}  // namespace
}  // namespace ostrane
