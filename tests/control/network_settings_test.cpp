// The engine's settings: clamped transport values, the parsed Neuron ID, the list of firmware
// versions that need the patch, and where events go.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "control_fakes.h"
#include "engine/c_network.h"

namespace ostrane {
namespace {

using test::ScriptedDriverLibrary;

class NetworkSettingsTest : public ::testing::Test {
 protected:
  ScriptedDriverLibrary library;
  cNetwork network{library};
};

TEST_F(NetworkSettingsTest, StartsWithTheDocumentedState) {
  EXPECT_EQ(network.get_firmwareForNoPatch(), 8);
  EXPECT_EQ(network.get_firmwaresForPatch(), std::vector<std::int32_t>{122});
  EXPECT_EQ(network.get_lastErrorString(), "");
  EXPECT_FALSE(network.get_driverOpened());
  EXPECT_EQ(network.get_retries(), 0);
  EXPECT_EQ(network.get_NeuronId(), "");
  EXPECT_EQ(network.get_neuronIdBytes(), (std::array<std::uint8_t, 11>{}));
  EXPECT_EQ(network.get_localAddressType(), OstraneLocalAddressType_keepunchanged);
}

struct ClampCase {
  std::int32_t written;
  std::int32_t stored;
};

void PrintTo(const ClampCase& c, std::ostream* os) {
  *os << c.written << " -> " << c.stored;
}

class TransportClampTest : public NetworkSettingsTest,
                           public ::testing::WithParamInterface<ClampCase> {};

TEST_P(TransportClampTest, RetriesAndTimersAreClampedToZeroToFifteen) {
  const ClampCase c = GetParam();
  network.put_retries(c.written);
  network.put_repeatTimer(c.written);
  network.put_transmitTimer(c.written);
  EXPECT_EQ(network.get_retries(), c.stored);
  EXPECT_EQ(network.get_repeatTimer(), c.stored);
  EXPECT_EQ(network.get_transmitTimer(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Values, TransportClampTest,
                         ::testing::Values(ClampCase{16, 15}, ClampCase{-1, 0}, ClampCase{15, 15},
                                           ClampCase{0, 0}, ClampCase{7, 7}, ClampCase{20, 15},
                                           ClampCase{-3, 0},
                                           ClampCase{std::numeric_limits<std::int32_t>::max(), 15},
                                           ClampCase{std::numeric_limits<std::int32_t>::min(), 0}));

TEST_F(NetworkSettingsTest, ByteSizedSettingsAreStoredUnchecked) {
  for (const std::int32_t v : {300, -1, std::numeric_limits<std::int32_t>::min()}) {
    network.put_NonGroupTimer(v);
    network.put_nodeID(v);
    network.put_subnetID(v);
    EXPECT_EQ(network.get_NonGroupTimer(), v);
    EXPECT_EQ(network.get_nodeID(), v);
    EXPECT_EQ(network.get_subnetID(), v);
  }
}

using Bytes6 = std::array<std::uint8_t, 6>;

Bytes6 FirstSix(const cNetwork& network) {
  Bytes6 six{};
  std::copy_n(network.get_neuronIdBytes().begin(), 6, six.begin());
  return six;
}

struct NeuronIdCase {
  const char* text;
  Bytes6 bytes;
};

void PrintTo(const NeuronIdCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class NeuronIdParseTest : public NetworkSettingsTest,
                          public ::testing::WithParamInterface<NeuronIdCase> {};

TEST_P(NeuronIdParseTest, FillsTheFirstSixBytesInTextOrder) {
  // A previous Neuron ID must not leave bytes behind.
  network.put_NeuronId("FFFFFFFFFFFF");
  network.put_NeuronId(GetParam().text);
  EXPECT_EQ(network.get_NeuronId(), GetParam().text);
  EXPECT_EQ(FirstSix(network), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NeuronIdParseTest,
    ::testing::Values(NeuronIdCase{"0102030405AB", {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB}},
                      NeuronIdCase{"0102030405ab", {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB}},
                      NeuronIdCase{"abc", {0xAB, 0x0C, 0, 0, 0, 0}},
                      NeuronIdCase{"", {0, 0, 0, 0, 0, 0}},
                      NeuronIdCase{"7", {0x07, 0, 0, 0, 0, 0}}));

TEST_F(NetworkSettingsTest, TooLongNeuronIdFailsButKeepsTextAndParsedBytes) {
  const std::string text = "0102030405060708090A0B0C";  // 24 digits, 12 bytes
  EXPECT_THROW(network.put_NeuronId(text), ControlFailure);
  EXPECT_EQ(network.get_NeuronId(), text);
  const std::array<std::uint8_t, 11> parsed{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(network.get_neuronIdBytes(), parsed);
}

TEST_F(NetworkSettingsTest, TwentyTwoDigitsAreTheLongestNeuronId) {
  EXPECT_NO_THROW(network.put_NeuronId(std::string(22, 'F')));
  EXPECT_THROW(network.put_NeuronId(std::string(23, 'F')), ControlFailure);
}

TEST_F(NetworkSettingsTest, NonHexadecimalNeuronIdFailsAtThatPiece) {
  network.put_NeuronId("FFFFFFFFFFFF");
  try {
    network.put_NeuronId("0102zz0405AB");
    FAIL() << "a piece that is not hexadecimal must be refused";
  } catch (const ControlFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("zz"), std::string::npos) << failure.what();
  }
  EXPECT_EQ(network.get_NeuronId(), "0102zz0405AB");
  EXPECT_EQ(FirstSix(network), (Bytes6{0x01, 0x02, 0, 0, 0, 0}));
}

TEST_F(NetworkSettingsTest, NeuronIdPiecesMustBeDigitsOnly) {
  for (const char* text : {"0x0102030405", "01 02", "+1", "-1", "0g"}) {
    EXPECT_THROW(network.put_NeuronId(text), ControlFailure) << text;
  }
}

TEST_F(NetworkSettingsTest, NeuronIdLeavesBytesAfterTheSixthAlone) {
  network.put_NeuronId("0102030405060708090A0B");
  network.put_NeuronId("AA");
  const auto& bytes = network.get_neuronIdBytes();
  EXPECT_EQ(bytes[0], 0xAA);
  EXPECT_EQ(bytes[5], 0);
  EXPECT_EQ(bytes[6], 0x07);
  EXPECT_EQ(bytes[10], 0x0B);
}

TEST_F(NetworkSettingsTest, NeedsFirmwarePatchOnAFreshEngine) {
  EXPECT_TRUE(network.NeedsFirmwarePatch(7));
  EXPECT_TRUE(network.NeedsFirmwarePatch(122));
  EXPECT_FALSE(network.NeedsFirmwarePatch(8));
  EXPECT_FALSE(network.NeedsFirmwarePatch(121));
  EXPECT_TRUE(network.NeedsFirmwarePatch(-1));  // the comparison is signed
}

TEST_F(NetworkSettingsTest, ClearingTheListDropsTheInitialEntryUntilAddedAgain) {
  network.ClearFirmwaresForPatch();
  EXPECT_FALSE(network.NeedsFirmwarePatch(122));
  network.AddFirmwareForPatch(122);
  EXPECT_TRUE(network.NeedsFirmwarePatch(122));
}

TEST_F(NetworkSettingsTest, ListHoldsEachVersionOnce) {
  network.AddFirmwareForPatch(122);
  network.AddFirmwareForPatch(130);
  network.AddFirmwareForPatch(130);
  EXPECT_EQ(network.get_firmwaresForPatch(), (std::vector<std::int32_t>{122, 130}));
  network.RemoveFirmwareForPatch(130);
  EXPECT_FALSE(network.NeedsFirmwarePatch(130));
  network.RemoveFirmwareForPatch(999);
  EXPECT_EQ(network.get_firmwaresForPatch(), std::vector<std::int32_t>{122});
  network.ClearFirmwaresForPatch();
  network.ClearFirmwaresForPatch();
  EXPECT_TRUE(network.get_firmwaresForPatch().empty());
}

TEST_F(NetworkSettingsTest, FirmwareForNoPatchMovesTheThreshold) {
  network.put_firmwareForNoPatch(20);
  EXPECT_TRUE(network.NeedsFirmwarePatch(19));
  EXPECT_FALSE(network.NeedsFirmwarePatch(20));
}

class RecordingTarget : public DownloadEventTarget {
 public:
  void RaiseDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                          const std::string& description) override {
    events.push_back({typeEvent, codeEvent, description});
  }
  std::vector<test::RecordedEvent> events;
};

TEST_F(NetworkSettingsTest, EventsReachOnlyTheCurrentBackReference) {
  RecordingTarget target;
  network.RaiseDownloadEvent(0, 1, "before");
  network.put_control(&target);
  network.RaiseDownloadEvent(2, 37, "during");
  network.put_control(nullptr);
  network.RaiseDownloadEvent(0, 1, "after");
  EXPECT_EQ(target.events, (std::vector<test::RecordedEvent>{{2, 37, "during"}}));
}

TEST(NetworkLifeTest, EndOfTheEngineClosesAnOpenDriver) {
  ScriptedDriverLibrary library;
  {
    cNetwork network(library);
    network.put_driverName("lon1");
    ASSERT_EQ(network.OpenDriver(true), OstraneResult_succeed);
    ASSERT_TRUE(library.open);
  }
  EXPECT_FALSE(library.open);
  EXPECT_EQ(library.calls.back(), "VkDrvClose");
}

TEST(NetworkLifeTest, EndOfTheEngineWithNoDriverOpenCallsNothing) {
  ScriptedDriverLibrary library;
  { cNetwork network(library); }
  EXPECT_TRUE(library.calls.empty());
}

}  // namespace
}  // namespace ostrane
