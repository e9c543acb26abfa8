// The simulated Neuron at the message level: each handler's answers, the node state machine,
// the checksums a reset checks, memory bounds and buffer limits, NV/alias entries.
#include "sim/neuron_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/checksums.h"

namespace ostrane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A Neuron-ID addressed request in a 1-byte domain, as a loader sends them.
constexpr Framing kLoaderFraming{kNeuronIdAddressBytes, 1};

class DeviceTest : public ::testing::Test {
 protected:
  explicit DeviceTest(DeviceDefinition definition = BuiltInDemoDevice()) : device_(definition) {}

  // Hands the request straight to the device; an empty optional means the device sent nothing
  // back. In the cases below, that happens for application and network-variable messages,
  // unselected Query ID requests, dropped oversized requests and silenced requests.
  std::optional<Response> Send(std::uint8_t code, const Bytes& data = {},
                               Framing framing = kLoaderFraming) {
    return device_.Handle(code, data, framing);
  }

  // The response code, or -1 when the device did not answer.
  int Code(std::uint8_t code, const Bytes& data = {}, Framing framing = kLoaderFraming) {
    const auto response = Send(code, data, framing);
    // Returning -1 lets tests compare "no answer" with an ordinary int, the same way they compare
    // answer codes.
    return response ? response->code : -1;
  }

  // Byte 11 of a Query Status answer is the reported state. The tests show soft off-line adding 8
  // to it: configured 4 is reported as 12, and applicationless 3 as 11. When there is no answer,
  // this returns 0xFF so that the EXPECT above reports the failure instead of at() throwing.
  std::uint8_t QueryState() {
    const auto response = Send(kQueryStatus);
    EXPECT_TRUE(response && response->code == 0x31);
    return response ? response->data.at(11) : 0xFF;
  }

  // A state change is the mode byte kModeChangeState followed by the new state. SetMode sends the
  // mode byte alone, because a plain mode with an extra byte is refused (see
  // SetNodeModeExtraByte).
  int SetState(std::uint8_t state) { return Code(kSetNodeMode, {kModeChangeState, state}); }
  int SetMode(std::uint8_t mode) { return Code(kSetNodeMode, {mode}); }

  // The default form 0 asks for no checksum recalculation, so writes through this helper leave the
  // checksums stale unless the caller passes a form.
  int WriteAbsolute(std::uint32_t address, const Bytes& bytes, std::uint8_t form = 0) {
    return Write(kAddressAbsolute, address, bytes, form);
  }

  // Lays out a Write Memory request as mode, address high byte, address low byte, count, form,
  // then the bytes. For example, address 0x4000 with bytes {1, 2} becomes {mode, 0x40, 0x00, 2,
  // form, 1, 2}. Only the low 16 bits of the address are sent, and the count is cut to 8 bits.
  int Write(std::uint8_t mode, std::uint32_t address, const Bytes& bytes, std::uint8_t form = 0) {
    Bytes data = {mode, static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address & 0xFF),
                  static_cast<std::uint8_t>(bytes.size()), form};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return Code(kWriteMemory, data);
  }

  // A Read Memory request is mode, address high, address low and count. The answer's data is
  // exactly the bytes read, with no header, which is why tests compare it directly with byte
  // vectors.
  Bytes Read(std::uint8_t mode, std::uint32_t address, std::uint8_t count) {
    const auto response = Send(kReadMemory, {mode, static_cast<std::uint8_t>(address >> 8),
                                             static_cast<std::uint8_t>(address & 0xFF), count});
    EXPECT_TRUE(response && response->code == 0x2D);
    return response ? response->data : Bytes{};
  }

  // Each test gets a new fixture, so every test starts from the definition's power-up state.
  NeuronDevice device_;
};

// --- every handler's success and failure answer ---------------------------------------------

struct HandlerCase {
  // Used as the gtest test name through the name generator in INSTANTIATE_TEST_SUITE_P, so it must
  // be letters, digits and underscores only.
  std::string name;
  std::uint8_t code;
  Bytes data;
  // In every pair listed, a success code is 0x20 above its failure code: 0x31 against 0x11, 0x2C
  // against 0x0C, and so on.
  int expected;  // response code, -1 for no answer
};

// Without this overload, gtest would print the raw struct bytes of a failing case; with it, the
// case name is printed.
void PrintTo(const HandlerCase& c, std::ostream* out) {
  *out << c.name;
}

// Combines the DeviceTest helpers with a parameter, so each case runs against a fresh demo device.
class HandlerAnswers : public DeviceTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerAnswers, AnswerCode) {
  const HandlerCase& c = GetParam();
  EXPECT_EQ(Code(c.code, c.data), c.expected);
}

// A complete domain-table entry in the layout Query Domain answers with.
// QueryDomainReportsUnusedEntryAndUpdatedOne expects it back byte for byte after an Update Domain.
const Bytes kDomainEntry = {0x2B, 0, 0, 0, 0, 0, 0x02, 0x83, 0x01, 1, 2, 3, 4, 5, 6};

// The request is the table index followed by the entry, so the length byte sits at
// kDomainLengthOffset plus one. The cases show lengths 1 and 3 and the unused marker 0xFF
// accepted, length 2 refused, and index 2 refused while 0 and 1 are accepted.
Bytes UpdateDomainData(std::uint8_t index, std::uint8_t lengthByte) {
  Bytes data = {index};
  data.insert(data.end(), kDomainEntry.begin(), kDomainEntry.end());
  data[1 + kDomainLengthOffset] = lengthByte;
  return data;
}

// Each case is one request against a fresh device. Bounds in the read cases come from the demo
// definition: statistics offset 24 allows 2 bytes but not 4, and a count of 0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlerAnswers,
    ::testing::Values(
        HandlerCase{"QueryStatus", kQueryStatus, {}, 0x31},
        HandlerCase{"QueryStatusWithData", kQueryStatus, {0}, 0x11},
        HandlerCase{"ClearStatus", kClearStatus, {}, 0x33},
        HandlerCase{"ClearStatusWithData", kClearStatus, {1}, 0x13},
        HandlerCase{"UpdateDomain", kUpdateDomain, UpdateDomainData(1, 1), 0x23},
        HandlerCase{"UpdateDomainUnusedEntry", kUpdateDomain, UpdateDomainData(1, 0xFF), 0x23},
        HandlerCase{"UpdateDomainIndex2", kUpdateDomain, UpdateDomainData(2, 1), 0x03},
        HandlerCase{"UpdateDomainLength2", kUpdateDomain, UpdateDomainData(0, 2), 0x03},
        HandlerCase{"UpdateDomainShort", kUpdateDomain, {0, 1, 2}, 0x03},
        HandlerCase{"QueryDomain", kQueryDomain, {0}, 0x2A},
        HandlerCase{"QueryDomainIndex2", kQueryDomain, {2}, 0x0A},
        HandlerCase{"QueryDomainNoIndex", kQueryDomain, {}, 0x0A},
        HandlerCase{"UpdateAddressLast", kUpdateAddress, {14, 1, 2, 3, 4, 5}, 0x26},
        HandlerCase{"UpdateAddressBeyondTable", kUpdateAddress, {15, 0, 0, 0, 0, 0}, 0x06},
        HandlerCase{"UpdateAddressShort", kUpdateAddress, {0, 0, 0, 0, 0}, 0x06},
        HandlerCase{"UpdateNvConfig", kUpdateNvConfig, {5, 0x7F, 0xFA, 0x0F}, 0x2B},
        HandlerCase{"UpdateNvConfigLong", kUpdateNvConfig, {5, 0x7F, 0xFA, 0x0F, 0}, 0x0B},
        HandlerCase{"UpdateNvConfigBeyondAliases", kUpdateNvConfig, {7, 0, 0, 0x0F, 0xFF}, 0x0B},
        HandlerCase{"UpdateNvConfigEmpty", kUpdateNvConfig, {}, 0x0B},
        HandlerCase{"SetNodeModeOnline", kSetNodeMode, {kModeOnline}, 0x2C},
        HandlerCase{"SetNodeModeState5", kSetNodeMode, {kModeChangeState, 5}, 0x0C},
        HandlerCase{"SetNodeModeStateMissing", kSetNodeMode, {kModeChangeState}, 0x0C},
        HandlerCase{"SetNodeModeUnknownMode", kSetNodeMode, {7}, 0x0C},
        HandlerCase{"SetNodeModeExtraByte", kSetNodeMode, {kModeOnline, 0}, 0x0C},
        HandlerCase{"ReadMemoryProgramId", kReadMemory, {1, 0x00, 0x0D, 8}, 0x2D},
        HandlerCase{"ReadMemoryPastReadOnly", kReadMemory, {1, 0x00, 40, 8}, 0x0D},
        HandlerCase{"ReadMemoryPastConfig", kReadMemory, {2, 0x05, 0x90, 4}, 0x0D},
        HandlerCase{"ReadMemoryPastSpace", kReadMemory, {0, 0xFF, 0xFE, 4}, 0x0D},
        HandlerCase{"ReadMemoryStatistics", kReadMemory, {3, 0, 24, 2}, 0x2D},
        HandlerCase{"ReadMemoryPastStatistics", kReadMemory, {3, 0, 24, 4}, 0x0D},
        HandlerCase{"ReadMemoryMode4", kReadMemory, {4, 0, 0, 1}, 0x0D},
        HandlerCase{"ReadMemoryCount0", kReadMemory, {1, 0, 0, 0}, 0x0D},
        HandlerCase{"ReadMemoryShort", kReadMemory, {1, 0, 0}, 0x0D},
        HandlerCase{"ChecksumRecalculate", kChecksumRecalculate, {1}, 0x2F},
        HandlerCase{"ChecksumRecalculateNoForm", kChecksumRecalculate, {}, 0x0F},
        HandlerCase{"QueryIdSelectorBeyond2", kQueryId, {3}, 0x01},
        HandlerCase{"QueryIdEmpty", kQueryId, {}, 0x01},
        HandlerCase{"QueryIdMatchCountDisagrees", kQueryId, {1, 1, 0, 0x0D, 2, 0x9F}, 0x01},
        HandlerCase{"QueryIdMatchPastReadOnly", kQueryId, {1, 1, 0, 46, 1, 0}, 0x01},
        HandlerCase{"RespondToQuery", kRespondToQuery, {1}, 0x22},
        HandlerCase{"RespondToQuery2", kRespondToQuery, {2}, 0x02},
        HandlerCase{"RespondToQueryEmpty", kRespondToQuery, {}, 0x02},
        HandlerCase{"UnknownManagement", 0x64, {}, 0x04},
        HandlerCase{"UnknownDiagnostic", 0x5A, {}, 0x1A},
        HandlerCase{"ApplicationMessage", 0x10, {1, 2}, -1},
        HandlerCase{"NetworkVariable", 0x80, {0x01, 0x02}, -1}),
    [](const auto& info) { return info.param.name; });

// --- Query Status and the node state machine --------------------------------------------------

TEST_F(DeviceTest, QueryStatusAfterPowerUpReportsTheDefinition) {
  // A Query Status answer has 15 data bytes. The tests read the missed-message count from bytes 8
  // and 9, the reset cause from byte 10, the state from 11, the firmware from 12, the error log
  // from 13 and the model from 14.
  const auto response = Send(kQueryStatus);
  ASSERT_TRUE(response);
  ASSERT_EQ(response->data.size(), 15u);
  EXPECT_EQ(response->data[10], kResetCausePowerUp);
  EXPECT_EQ(response->data[11], kStateConfigured);
  EXPECT_EQ(response->data[12], 16);  // firmware
  EXPECT_EQ(response->data[13], kErrorNone);
  EXPECT_EQ(response->data[14], 14);  // model
  // The firmware byte is also readable as memory at absolute address 0, so status and memory
  // agree.
  EXPECT_EQ(Read(kAddressAbsolute, 0x0000, 1), Bytes{16}) << "firmware at absolute address 0";

  // Clear Status replaces the power-up reset cause with kResetCauseCleared; the state and the
  // other fields are not checked here.
  ASSERT_EQ(Code(kClearStatus), 0x33);
  EXPECT_EQ(Send(kQueryStatus)->data[10], kResetCauseCleared);
}

TEST_F(DeviceTest, LoaderWalkThroughTheStates) {
  // The demo device powers up configured (4) with its application running.
  EXPECT_EQ(QueryState(), 4);
  ASSERT_EQ(SetMode(kModeOffline), 0x2C);
  EXPECT_EQ(QueryState(), 12) << "configured, soft off-line";
  // Soft off-line stops the application without changing the stored state.
  EXPECT_FALSE(device_.applicationRunning());
  ASSERT_EQ(SetState(kStateApplicationless), 0x2C);
  EXPECT_EQ(QueryState(), 11) << "applicationless, still soft off-line";
  // The masked state bits of the read-only state byte hold 3 while the status reports 11, so the
  // soft off-line flag is not stored in that byte.
  EXPECT_EQ(device_.memory().at(kReadOnlyBase + kRoStateByte) & kStateMask, 3);
  ASSERT_EQ(SetState(kStateUnconfigured), 0x2C);
  EXPECT_EQ(QueryState(), 10);
  ASSERT_EQ(SetState(kStateConfigured), 0x2C);
  EXPECT_EQ(QueryState(), 12);

  // A reset clears soft off-line, records kResetCauseSoftware and restarts the application,
  // because the demo image's checksum is valid.
  ASSERT_EQ(SetMode(kModeReset), 0x2C);
  EXPECT_EQ(QueryState(), 4) << "a reset ends soft off-line";
  EXPECT_EQ(Send(kQueryStatus)->data[10], kResetCauseSoftware);
  EXPECT_TRUE(device_.applicationRunning());
}

// What a driver's state file carries: a device given another's kept state answers as it did,
// with an image written without recalculation still failing its checksum at the next reset.
TEST_F(DeviceTest, AKeptStateRestoredAnswersAsTheDeviceItCameFrom) {
  // Builds up state worth carrying over: soft off-line, plus an application write with form 0 that
  // leaves the application checksum stale.
  ASSERT_EQ(SetMode(kModeOffline), 0x2C);
  ASSERT_EQ(WriteAbsolute(0x4000, {0x12, 0x34}), 0x2E);
  NeuronDevice next(BuiltInDemoDevice());
  // Kept() on the restored device equals the source's, so the full round trip is exact, including
  // the soft off-line flag and the stale checksum.
  next.Restore(device_.Kept());
  EXPECT_EQ(next.Kept(), device_.Kept());
  EXPECT_EQ(next.reportedNodeState(), 12) << "configured, soft off-line";
  EXPECT_EQ(next.memory().at(0x4001), 0x34);
  EXPECT_FALSE(next.applicationChecksumValid());
  // The restored stale checksum takes effect only here: the reset checks it and drops the device
  // to applicationless.
  next.Reset();
  EXPECT_EQ(next.nodeState(), kStateApplicationless);

  // Kept state of another alias table does not fit, and changes nothing.
  DeviceDefinition smaller = BuiltInDemoDevice();
  smaller.aliasCapacity = 10;
  NeuronDevice other(smaller);
  const KeptState before = other.Kept();
  // Restore refuses kept state whose alias table size differs from this definition's and throws
  // before changing anything; the next line checks that.
  EXPECT_THROW(other.Restore(device_.Kept()), std::invalid_argument);
  EXPECT_EQ(other.Kept(), before);
}

// kModeOnline clears soft off-line directly, and resetCount() stays 0 because no reset took place.
TEST_F(DeviceTest, OnlineEndsSoftOfflineWithoutReset) {
  SetMode(kModeOffline);
  SetMode(kModeOnline);
  EXPECT_EQ(QueryState(), 4);
  EXPECT_EQ(device_.resetCount(), 0u);
}

// Hard off-line (6) is a stored state. After SetMode(kModeOffline) and then a reset it is still
// reported as plain 6, and memory requests are still answered.
TEST_F(DeviceTest, HardOfflineSurvivesResetAndStillAnswers) {
  ASSERT_EQ(SetState(kStateHardOffline), 0x2C);
  SetMode(kModeOffline);
  EXPECT_EQ(QueryState(), 6);
  SetMode(kModeReset);
  EXPECT_EQ(QueryState(), 6);
  EXPECT_EQ(Read(kAddressReadOnlyRelative, kRoModel, 1), Bytes{14});
  // Only an explicit state change leaves hard off-line; afterwards the device reports configured
  // 4.
  EXPECT_EQ(SetState(kStateConfigured), 0x2C);
  EXPECT_EQ(QueryState(), 4);
}

// Each parameter is a starting state paired with the name used for its test.
class DefinedState : public ::testing::TestWithParam<std::pair<std::uint8_t, const char*>> {};

// The state set in the definition is the one reported at power-up. For these four states with the
// demo image, a reset keeps it.
TEST_P(DefinedState, QueryStatusShowsTheStateTheDeviceWasLeftIn) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.state = GetParam().first;
  NeuronDevice device(definition);
  const auto response = device.Handle(kQueryStatus, {});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->data[11], GetParam().first);
  device.Reset();
  EXPECT_EQ(device.status().nodeState, GetParam().first) << "a sound device keeps it over reset";
}

INSTANTIATE_TEST_SUITE_P(States, DefinedState,
                         ::testing::Values(std::pair<std::uint8_t, const char*>{2, "unconfigured"},
                                           std::pair<std::uint8_t, const char*>{3, "appless"},
                                           std::pair<std::uint8_t, const char*>{4, "configured"},
                                           std::pair<std::uint8_t, const char*>{6, "hardoffline"}),
                         [](const auto& info) { return std::string(info.param.second); });

// --- Query ID, Respond to Query and the service pin -------------------------------------------

struct QueryIdCase {
  // Used as the test name.
  const char* name;
  // The state the device is defined with at power-up.
  std::uint8_t state;
  // When set, the test sends Respond to Query 1 before Query ID.
  bool selected;  // by Respond to Query 1 beforehand
  // The Query ID selector byte.
  std::uint8_t selector;
  // Whether the device is expected to answer.
  bool answers;
};

class QueryIdSelection : public ::testing::TestWithParam<QueryIdCase> {};

// From the cases: selector 0 is answered only by unconfigured or applicationless devices, whether
// or not they are selected. Selector 1 is answered only by selected devices. Selector 2 needs both
// selected and unconfigured.
TEST_P(QueryIdSelection, OnlyTheDevicesTheSelectorNamesAnswer) {
  const QueryIdCase& c = GetParam();
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.state = c.state;
  NeuronDevice device(definition);
  if (c.selected) {
    ASSERT_EQ(device.Handle(kRespondToQuery, Bytes{1})->code, 0x22);
  }
  const auto response = device.Handle(kQueryId, Bytes{c.selector});
  ASSERT_EQ(response.has_value(), c.answers);
  if (c.answers) {
    EXPECT_EQ(response->code, 0x21);
    // The answer is the six-byte Neuron ID followed by the eight-byte program ID, the same bytes
    // that ReadMemoryModesAddressTheirStructures reads from the read-only structure.
    EXPECT_EQ(response->data, (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB, 0x9F, 0xFF, 0xFF, 0x05,
                                     0x01, 0x09, 0x04, 0x01}));
  } else {
    // A device that does not answer still logs the request, with outcome kNotSelected.
    EXPECT_EQ(device.log().back().outcome, RequestOutcome::kNotSelected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, QueryIdSelection,
    ::testing::Values(QueryIdCase{"UnconfiguredAsked", kStateUnconfigured, false, 0, true},
                      QueryIdCase{"ApplicationlessAsked", kStateApplicationless, false, 0, true},
                      QueryIdCase{"ConfiguredNotUnconfigured", kStateConfigured, true, 0, false},
                      QueryIdCase{"HardOfflineNotUnconfigured", kStateHardOffline, false, 0, false},
                      QueryIdCase{"ConfiguredNotSelected", kStateConfigured, false, 1, false},
                      QueryIdCase{"ConfiguredSelected", kStateConfigured, true, 1, true},
                      QueryIdCase{"UnconfiguredNotSelected", kStateUnconfigured, false, 2, false},
                      QueryIdCase{"UnconfiguredSelected", kStateUnconfigured, true, 2, true},
                      QueryIdCase{"ConfiguredSelectedNotUnconfigured", kStateConfigured, true, 2,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Respond to Query 0 is answered with the same success code as 1 and clears the selection. A reset
// also clears it, so the selected selector then gets no answer.
TEST_F(DeviceTest, SelectionEndsWithRespondToQueryZeroOrAReset) {
  ASSERT_EQ(Code(kRespondToQuery, {1}), 0x22);
  EXPECT_EQ(Code(kQueryId, {kSelectSelected}), 0x21);
  ASSERT_EQ(Code(kRespondToQuery, {0}), 0x22);
  EXPECT_EQ(Code(kQueryId, {kSelectSelected}), -1);
  ASSERT_EQ(Code(kRespondToQuery, {1}), 0x22);
  device_.Reset();
  EXPECT_EQ(Code(kQueryId, {kSelectSelected}), -1);
}

// After the selector comes a memory match: address mode, offset high byte, offset low byte, count,
// then the bytes to compare. Here the offset is 0x000D and the three bytes match the demo's
// program ID.
TEST_F(DeviceTest, QueryIdMemoryMatchNarrowsTheSelection) {
  ASSERT_EQ(Code(kRespondToQuery, {1}), 0x22);
  // selector, read-only relative, offset 0x000D (program ID), 3 bytes
  EXPECT_EQ(Code(kQueryId, {kSelectSelected, 1, 0x00, 0x0D, 3, 0x9F, 0xFF, 0xFF}), 0x21);
  // Only the last compared byte differs (0xFE instead of 0xFF), and that alone makes the device
  // stay silent.
  EXPECT_EQ(Code(kQueryId, {kSelectSelected, 1, 0x00, 0x0D, 3, 0x9F, 0xFF, 0xFE}), -1);
}

// --- checksums and what a reset makes of them -------------------------------------------------

class ChecksumTest : public DeviceTest {
 protected:
  // Takes the device out of service as a loader does and writes a small image.
  void WriteImage() {
    // The loader sequence: soft off-line, then applicationless, so an image can be written without
    // the application running.
    ASSERT_EQ(SetMode(kModeOffline), 0x2C);
    ASSERT_EQ(SetState(kStateApplicationless), 0x2C);
    // Form 0, so the application checksum is now stale.
    ASSERT_EQ(WriteAbsolute(0x4000, {0x11, 0x22, 0x33, 0x44}), 0x2E);
    // Writes a program ID that differs from the demo's in one byte, through its absolute address.
    ASSERT_EQ(WriteAbsolute(kReadOnlyBase + kRoProgramId,
                            {0x9F, 0xFF, 0xFF, 0x05, 0x01, 0x0A, 0x04, 0x01}),
              0x2E);
  }
};

// Recalculating with form 1 validates the written image. The device can then leave
// applicationless, and once the configuration is written with the config-checksum form, a reset
// runs the application with no error.
TEST_F(ChecksumTest, ImageRecalculatedAndConfiguredRunsAfterReset) {
  WriteImage();
  EXPECT_FALSE(device_.applicationChecksumValid());
  ASSERT_EQ(Code(kChecksumRecalculate, {1}), 0x2F);
  EXPECT_TRUE(device_.applicationChecksumValid());
  ASSERT_EQ(SetState(kStateUnconfigured), 0x2C);
  ASSERT_EQ(Write(kAddressConfigRelative, kCfgChannelId, {0, 1}, kFormConfigChecksum), 0x2E);
  ASSERT_EQ(SetState(kStateConfigured), 0x2C);
  SetMode(kModeReset);
  EXPECT_EQ(QueryState(), 4);
  EXPECT_TRUE(device_.applicationRunning());
  EXPECT_EQ(device_.status().errorLog, kErrorNone);
}

TEST_F(ChecksumTest, ImageWithoutRecalculationEndsApplicationless) {
  WriteImage();
  // Leaving applicationless is refused while the application checksum is stale.
  EXPECT_EQ(SetState(kStateUnconfigured), 0x0C) << "cannot leave applicationless, image damaged";
  SetMode(kModeReset);
  // The failed checksum at reset leaves the device applicationless (3) and sets kErrorChecksum in
  // the error log.
  EXPECT_EQ(QueryState(), 3);
  EXPECT_EQ(device_.status().errorLog, kErrorChecksum);
  EXPECT_FALSE(device_.applicationRunning());
}

TEST_F(ChecksumTest, ImageWrittenIntoConfiguredDeviceIsCaughtAtReset) {
  // This write is accepted in the configured state and does not change the reported state (still
  // 4) until the reset below checks the checksum.
  ASSERT_EQ(WriteAbsolute(kApplicationEepromBegin + 0x10, {0xAB}), 0x2E);
  EXPECT_EQ(QueryState(), 4);
  SetMode(kModeReset);
  EXPECT_EQ(QueryState(), 3);
}

TEST_F(ChecksumTest, FormOneRecalculatesWithTheWrite) {
  // kFormBothChecksums recalculates as part of the write, so the following reset finds the image
  // sound and stays configured.
  ASSERT_EQ(WriteAbsolute(0x4100, {1, 2, 3}, kFormBothChecksums), 0x2E);
  SetMode(kModeReset);
  EXPECT_EQ(QueryState(), 4);
}

TEST_F(ChecksumTest, ConfigWriteWithoutFormFourLeavesConfiguredDeviceUnconfigured) {
  // A configuration write with form 0 invalidates only the configuration checksum. At reset, this
  // drops the device to unconfigured (2) with kErrorChecksum, while the application checksum stays
  // valid.
  ASSERT_EQ(Write(kAddressConfigRelative, kCfgNodePriority, {0, 4}, 0), 0x2E);
  EXPECT_FALSE(device_.configChecksumValid());
  EXPECT_TRUE(device_.applicationChecksumValid());
  SetMode(kModeReset);
  EXPECT_EQ(QueryState(), 2);
  EXPECT_EQ(device_.status().errorLog, kErrorChecksum);
}

TEST_F(ChecksumTest, ConfigWriteWithFormFourKeepsDeviceConfigured) {
  // With kFormConfigChecksum the same write keeps the device configured across a reset, and the
  // written value reads back.
  ASSERT_EQ(Write(kAddressConfigRelative, kCfgNodePriority, {0, 4}, kFormConfigChecksum), 0x2E);
  SetMode(kModeReset);
  EXPECT_EQ(QueryState(), 4);
  EXPECT_EQ(Read(kAddressConfigRelative, kCfgNodePriority, 2), (Bytes{0, 4}));
}

TEST_F(ChecksumTest, ConfigOnlyRecalculationLeavesImageChecksumStale) {
  ASSERT_EQ(WriteAbsolute(0x4000, {0x55}), 0x2E);
  // A recalculation with the config form alone does not touch the application checksum, so the
  // earlier write still leaves it stale.
  ASSERT_EQ(Code(kChecksumRecalculate, {kFormConfigChecksum}), 0x2F);
  EXPECT_FALSE(device_.applicationChecksumValid());
}

TEST_F(ChecksumTest, TableUpdatesKeepConfigChecksumAndStateChangesNeedNone) {
  // Address, NV and domain table updates leave both checksums valid even though each of these
  // handlers changes memory.
  ASSERT_EQ(Code(kUpdateAddress, {0, 1, 2, 3, 4, 5}), 0x26);
  ASSERT_EQ(Code(kUpdateNvConfig, {0, 0x7F, 0xFF, 0x0F}), 0x2B);
  ASSERT_EQ(Code(kUpdateDomain, UpdateDomainData(1, 3)), 0x23);
  EXPECT_TRUE(device_.configChecksumValid());
  EXPECT_TRUE(device_.applicationChecksumValid()) << "the state byte is in neither checksum";
}

TEST_F(ChecksumTest, WriteWithResetFormResetsAfterWriting) {
  // kFormReset makes the device reset after the write. Because the same form also recalculates
  // both checksums, the device comes back configured, resetCount() is 1, and the written byte
  // survives.
  ASSERT_EQ(WriteAbsolute(0x4000, {0x42}, kFormBothChecksums | kFormReset), 0x2E);
  EXPECT_EQ(device_.resetCount(), 1u);
  EXPECT_EQ(QueryState(), 4);
  EXPECT_EQ(Read(kAddressAbsolute, 0x4000, 1), Bytes{0x42});
}

// Checks two properties of the checksum: all 0xFF (erased) must not sum the same as all zero, and
// swapping two bytes must change the value.
TEST(Checksums, TellZeroFromErasedAndNoticeMovedBytes) {
  ChecksumAccumulator erased, zero, ab, ba;
  const Bytes ff = {0xFF, 0xFF}, zz = {0x00, 0x00}, abBytes = {0x01, 0x02}, baBytes = {0x02, 0x01};
  erased.Add(ff);
  zero.Add(zz);
  ab.Add(abBytes);
  ba.Add(baBytes);
  EXPECT_NE(erased.value(), zero.value());
  EXPECT_NE(ab.value(), ba.value());
}

// --- Write and Read Memory bounds -------------------------------------------------------------

struct WriteCase {
  // Used as the test name.
  std::string name;
  // The address mode byte of the request.
  std::uint8_t mode;
  // The address or offset within the mode.
  std::uint32_t address;
  // How many 0x5A bytes to write.
  std::size_t count;
  // The expected answer code; 0x2E means the write was accepted.
  int expected;
};

void PrintTo(const WriteCase& c, std::ostream* out) {
  *out << c.name;
}

class WriteBounds : public DeviceTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteBounds, Answer) {
  const WriteCase& c = GetParam();
  // Takes a copy of all of memory before the write, so a refused write can be checked to leave
  // every byte as it was.
  const auto before = device_.memory().all();
  const Bytes snapshot(before.begin(), before.end());
  EXPECT_EQ(Write(c.mode, c.address, Bytes(c.count, 0x5A)), c.expected);
  if (c.expected != 0x2E) {
    const auto after = device_.memory().all();
    EXPECT_TRUE(std::equal(after.begin(), after.end(), snapshot.begin()))
        << "a refused write changes nothing";
  }
}

// From the cases: absolute writes are accepted from 0x4000 up to 0xDFFF (0xDFF0 plus 16 fits, plus
// 17 does not) and from 0xFFF0 to the top. Writes below 0x4000 or crossing into that area are
// refused, as is any write running past 0xFFFF. Read-only-relative writes are accepted after the
// model byte, statistics cannot be written, and mode 5 is refused.
INSTANTIATE_TEST_SUITE_P(
    Memory, WriteBounds,
    ::testing::Values(WriteCase{"ApplicationCode", 0, 0x4000, 16, 0x2E},
                      WriteCase{"ApplicationCodeToAreaEnd", 0, 0xDFF0, 16, 0x2E},
                      WriteCase{"AcrossApplicationCodeEnd", 0, 0xDFF0, 17, 0x0E},
                      WriteCase{"SystemImage", 0, 0x1000, 4, 0x0E},
                      WriteCase{"AcrossIntoSystemImage", 0, 0x3FFC, 8, 0x0E},
                      WriteCase{"NeuronIdAbsolute", 0, 0xF004, 2, 0x0E},
                      WriteCase{"ModelByte", 1, kRoModel, 1, 0x0E},
                      WriteCase{"ReadOnlyAfterModel", 1, 7, 6, 0x2E},
                      WriteCase{"ReadOnlyPastEnd", 1, 44, 4, 0x0E},
                      WriteCase{"ReadOnlyIntoConfigAbsolute", 0, 0xF02C, 4, 0x0E},
                      WriteCase{"ConfigRelative", 2, 0, 2, 0x2E},
                      WriteCase{"ConfigRelativePastArea", 2, kConfigAreaSize - 2, 4, 0x0E},
                      WriteCase{"ApplicationEepromToTop", 0, 0xFFF0, 16, 0x2E},
                      WriteCase{"PastTopOfMemory", 0, 0xFFF8, 16, 0x0E},
                      WriteCase{"Statistics", 3, 0, 2, 0x0E},
                      WriteCase{"UnknownMode", 5, 0, 2, 0x0E}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, WriteMemoryLengthMustMatchCount) {
  // The data after the form byte must be exactly as long as the count byte says, in both
  // directions.
  EXPECT_EQ(Code(kWriteMemory, {0, 0x40, 0x00, 4, 0, 1, 2, 3}), 0x0E) << "one byte short";
  EXPECT_EQ(Code(kWriteMemory, {0, 0x40, 0x00, 2, 0, 1, 2, 3}), 0x0E) << "one byte over";
  // A request that stops after the count has no form byte and is refused.
  EXPECT_EQ(Code(kWriteMemory, {0, 0x40, 0x00, 2}), 0x0E) << "no form";
  // A form with a bit the device does not know is refused, even when the length is right.
  EXPECT_EQ(Code(kWriteMemory, {0, 0x40, 0x00, 1, 0x80, 7}), 0x0E) << "unknown form bit";
  EXPECT_EQ(Code(kWriteMemory, {0, 0x40, 0x00, 1, 0, 7}), 0x2E);
}

TEST_F(DeviceTest, WriteLargerThanNetworkBufferIsDroppedUnanswered) {
  // Buffers of 66 bytes, Neuron-ID addressing, 1-byte domain: 2 + 9 + 1 + 1 + (6 + n) <= 66.
  const Bytes largest(47, 0x11);
  EXPECT_EQ(WriteAbsolute(0x4000, largest), 0x2E);
  const Bytes tooLarge(48, 0x22);
  EXPECT_EQ(WriteAbsolute(0x4000, tooLarge), -1);
  EXPECT_EQ(device_.memory().at(0x4000), 0x11) << "the dropped write has no effect";
  EXPECT_EQ(device_.statistic(Statistic::kMissedMessages), 1);
  EXPECT_EQ(device_.log().back().outcome, RequestOutcome::kOverflow);

  // The same 48 bytes fit when the request came subnet/node addressed without domain.
  EXPECT_EQ(Code(
                kWriteMemory,
                [&] {
                  // The same 48-byte write, built inline because WriteAbsolute always uses
                  // kLoaderFraming. The smaller addressing and the missing domain make room for
                  // it.
                  Bytes data = {0, 0x40, 0x00, 48, 0};
                  data.insert(data.end(), tooLarge.begin(), tooLarge.end());
                  return data;
                }(),
                Framing{kSubnetNodeAddressBytes, 0}),
            0x2E);
}

TEST(DeviceBuffers, ApplicationBufferTooSmallDropsAndLogsError) {
  DeviceDefinition definition = BuiltInDemoDevice();
  // The test's comment gives 20-byte application buffers; the request is measured against them as
  // its APDU plus 5.
  definition.bufferCodes[0] = 0x22;  // application buffers of 20 bytes
  NeuronDevice device(definition);
  // The APDU is the code plus 14 data bytes, 15 in all, and 15 + 5 = 20 fits. The next request has
  // one more data byte and reaches 21.
  const Bytes fits = {0, 0x40, 0x00, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // APDU 15 + 5 = 20
  EXPECT_TRUE(device.Handle(kWriteMemory, fits, kLoaderFraming));
  const Bytes over = {0, 0x40, 0x00, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_FALSE(device.Handle(kWriteMemory, over, kLoaderFraming));
  // Unlike a network buffer overflow, this drop sets the error log and counts a lost message, not
  // a missed one.
  EXPECT_EQ(device.status().errorLog, 156);
  EXPECT_EQ(device.statistic(Statistic::kLostMessages), 1);
}

TEST(DeviceBuffers, ReadMemoryAnswerMustFitOutputBuffers) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.bufferCodes[1] = 0x2B;  // network output buffers of 20 bytes
  NeuronDevice device(definition);
  // 2 + 4 + 1 (domain) + 1 + (1 + n) <= 20: n <= 11.
  const auto fits = device.Handle(kReadMemory, Bytes{0, 0x40, 0x00, 11}, kLoaderFraming);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->code, 0x2D);
  EXPECT_EQ(fits->data.size(), 11u);
  const auto over = device.Handle(kReadMemory, Bytes{0, 0x40, 0x00, 12}, kLoaderFraming);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->code, 0x0D);
}

TEST_F(DeviceTest, ReadMemoryModesAddressTheirStructures) {
  EXPECT_EQ(Read(kAddressReadOnlyRelative, kRoProgramId, 8),
            (Bytes{0x9F, 0xFF, 0xFF, 0x05, 0x01, 0x09, 0x04, 0x01}));
  EXPECT_EQ(Read(kAddressAbsolute, kReadOnlyBase + kRoNeuronId, 6),
            (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB}));
  EXPECT_EQ(Read(kAddressReadOnlyRelative, kRoBufferCodes, 2), (Bytes{0xBB, 0xBB}));
  // The upper half of the address-count byte is the address table size: 0xF0 gives 15 entries,
  // which is why UpdateAddressLast accepts index 14 and refuses 15.
  EXPECT_EQ(Read(kAddressReadOnlyRelative, kRoAddressCount, 1), Bytes{0xF0});
  ASSERT_EQ(Write(kAddressConfigRelative, kCfgChannelId, {0x12, 0x34}, kFormConfigChecksum), 0x2E);
  // A configuration-relative write shows up at kConfigBase in absolute addressing, so both modes
  // reach the same bytes.
  EXPECT_EQ(Read(kAddressAbsolute, kConfigBase, 2), (Bytes{0x12, 0x34}));
}

TEST_F(DeviceTest, ProtectedDeviceHidesCodeAndTakesConfigWritesOnly) {
  // Setting bit 0x80 of the flags byte protects the device: absolute reads of code and application
  // writes are refused, while read-only-relative reads and config writes still work.
  ASSERT_EQ(Write(kAddressReadOnlyRelative, kRoFlags, {0x80}), 0x2E);
  EXPECT_EQ(Code(kReadMemory, {0, 0x40, 0x00, 4}), 0x0D);
  EXPECT_EQ(Code(kReadMemory, {1, 0x00, 0x0D, 8}), 0x2D);
  EXPECT_EQ(WriteAbsolute(0x4000, {1}), 0x0E);
  EXPECT_EQ(Write(kAddressConfigRelative, kCfgNodePriority, {1}, kFormConfigChecksum), 0x2E);
}

TEST_F(DeviceTest, StatisticsReadAndClear) {
  // 60 bytes exceeds the 47 that fit, so the write is dropped and counted as one missed message.
  EXPECT_EQ(WriteAbsolute(0x4000, Bytes(60, 0)), -1);  // one missed message
  // Statistics are 2-byte big-endian counters, and missed messages is the one at offset 8; the
  // value 1 reads as {0, 1}.
  EXPECT_EQ(Read(kAddressStatisticsRelative, 2 * 4, 2), (Bytes{0, 1}));
  EXPECT_EQ(Send(kQueryStatus)->data[9], 1) << "missed messages in Query Status bytes 8-9";
  Send(kClearStatus);
  // Clear Status also zeroes the statistics counters.
  EXPECT_EQ(Read(kAddressStatisticsRelative, 2 * 4, 2), (Bytes{0, 0}));
}

// --- domain, address, NV and alias tables -----------------------------------------------------

TEST_F(DeviceTest, QueryDomainReportsUnusedEntryAndUpdatedOne) {
  const auto unused = Send(kQueryDomain, {1});
  ASSERT_TRUE(unused);
  ASSERT_EQ(unused->data.size(), 15u);
  // An unused domain entry is marked by length byte 0xFF.
  EXPECT_EQ(unused->data[kDomainLengthOffset], 0xFF);

  const auto used = Send(kQueryDomain, {0});
  EXPECT_EQ(used->data[0], 0x2A);
  // The demo's entry 0 holds subnet 1 and, in the low seven bits of the next byte, node 5.
  EXPECT_EQ(used->data[6], 1);         // subnet
  EXPECT_EQ(used->data[7] & 0x7F, 5);  // node
  EXPECT_EQ(used->data[kDomainLengthOffset], 1);

  ASSERT_EQ(Code(kUpdateDomain, UpdateDomainData(1, 1)), 0x23);
  // Update Domain stores the entry exactly as sent, and Query Domain returns it unchanged.
  EXPECT_EQ(Send(kQueryDomain, {1})->data, kDomainEntry);
}

TEST_F(DeviceTest, UpdateAddressFollowsTheTableSizeInTheReadOnlyStructure) {
  // An address entry is five bytes after the index; addressEntry shows them stored exactly as
  // sent.
  ASSERT_EQ(Code(kUpdateAddress, {3, 0x01, 0x81, 0x33, 0x05, 0x02}), 0x26);
  EXPECT_EQ(device_.addressEntry(3), (std::array<std::uint8_t, 5>{0x01, 0x81, 0x33, 0x05, 0x02}));
  // Writing 0x40 shrinks the table to 4 entries, so index 3 is still accepted and index 4 is now
  // refused. Update Address reads the table size from memory, not from the definition.
  ASSERT_EQ(Write(kAddressReadOnlyRelative, kRoAddressCount, {0x40}), 0x2E);  // 4 entries
  EXPECT_EQ(Code(kUpdateAddress, {3, 0, 0, 0, 0, 0}), 0x26);
  EXPECT_EQ(Code(kUpdateAddress, {4, 0, 0, 0, 0, 0}), 0x06);
}

// Capacities of 250 NVs and 30 aliases leave room for indices above 255, which need the escaped
// form.
DeviceDefinition LargeTables() {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.nvCapacity = 250;
  definition.aliasCapacity = 30;
  return definition;
}

// The demo program's counts (6 NVs, 1 alias) in tables large enough for the escaped index.
class NvConfigTest : public DeviceTest {
 protected:
  // Builds the device with the larger tables; the program's counts stay at the demo's 6 NVs and 1
  // alias until UseCounts writes new ones.
  NvConfigTest() : DeviceTest(LargeTables()) {}

  void UseCounts(std::uint8_t nvs, std::uint8_t aliases) {
    // Writes the NV count to read-only byte 41 and the alias count to byte 42.
    ASSERT_EQ(Write(kAddressReadOnlyRelative, kRoNvCount, {nvs, aliases}), 0x2E);
  }
};

TEST_F(NvConfigTest, NvEntriesByShortAndEscapedIndex) {
  // The short form is a one-byte index followed by a three-byte NV entry.
  ASSERT_EQ(Code(kUpdateNvConfig, {2, 0x7F, 0xFD, 0x0F}), 0x2B);
  EXPECT_EQ(device_.nvConfig(2), (std::array<std::uint8_t, 3>{0x7F, 0xFD, 0x0F}));
  // Index byte 0xFF escapes to a two-byte big-endian index; 0x00 0x03 selects entry 3.
  ASSERT_EQ(Code(kUpdateNvConfig, {0xFF, 0x00, 0x03, 0xBF, 0xFC, 0x2F}), 0x2B);
  EXPECT_EQ(device_.nvConfig(3), (std::array<std::uint8_t, 3>{0xBF, 0xFC, 0x2F}));
  EXPECT_EQ(Code(kUpdateNvConfig, {0xFF, 0x00, 0x03, 0xBF, 0xFC}), 0x0B) << "entry too short";
  EXPECT_EQ(Code(kUpdateNvConfig, {0xFF, 0x00}), 0x0B) << "escape without index";
}

TEST_F(NvConfigTest, AliasEntriesFollowTheNvIndices) {
  // Index 6 is the demo program's one alias: NV entry + primary 0xFF (none).
  ASSERT_EQ(Code(kUpdateNvConfig, {6, 0x00, 0x00, 0x0F, 0xFF}), 0x2B);
  EXPECT_EQ(device_.alias(0).primary, 0xFF);
  EXPECT_FALSE(device_.alias(0).hostPrimary);
  ASSERT_EQ(Code(kUpdateNvConfig, {6, 0x40, 0x10, 0x0F, 2}), 0x2B);
  EXPECT_EQ(device_.alias(0), (AliasEntry{{0x40, 0x10, 0x0F}, 2, std::nullopt}));
  // A primary of 6 is refused because only indices 0 to 5 are NVs. The next line shows the primary
  // byte is required.
  EXPECT_EQ(Code(kUpdateNvConfig, {6, 0x40, 0x10, 0x0F, 6}), 0x0B) << "primary is no NV";
  EXPECT_EQ(Code(kUpdateNvConfig, {6, 0x40, 0x10, 0x0F}), 0x0B) << "alias without primary";
}

TEST_F(NvConfigTest, EscapedIndexAndHostPrimary) {
  UseCounts(250, 30);
  // Alias 10 is index 260: 0xFF 0x01 0x04, entry, primary 0xFF + host primary 0x00F0.
  ASSERT_EQ(Code(kUpdateNvConfig, {0xFF, 0x01, 0x04, 0x00, 0x00, 0x0F, 0xFF, 0x00, 0xF0}), 0x2B);
  EXPECT_EQ(device_.alias(10), (AliasEntry{{0x00, 0x00, 0x0F}, 0xFF, 0x00F0}));
  // 0x00FA is 250, the first index past the NVs, so the host primary is refused.
  EXPECT_EQ(Code(kUpdateNvConfig, {0xFF, 0x01, 0x04, 0x00, 0x00, 0x0F, 0xFF, 0x00, 0xFA}), 0x0B)
      << "host primary 250 is beyond the NVs";
  // 0x0118 is 280 = 250 + 30, one past the last alias; 0x0117 is 279, the last valid index.
  EXPECT_EQ(Code(kUpdateNvConfig, {0xFF, 0x01, 0x18, 0x00, 0x00, 0x0F, 0xFF}), 0x0B)
      << "index 280 is beyond 250 NVs + 30 aliases";
  EXPECT_EQ(Code(kUpdateNvConfig, {0xFF, 0x01, 0x17, 0x00, 0x00, 0x0F, 0xFF}), 0x2B)
      << "index 279 is the last alias";
  ASSERT_EQ(Code(kUpdateNvConfig, {0xFF, 0x01, 0x04, 0x00, 0x00, 0x0F, 0xFF}), 0x2B);
  EXPECT_FALSE(device_.alias(10).hostPrimary) << "a later short form forgets the host primary";
}

// Where the firmware keeps its NV and alias counts: before version 16 in bits 5-0 of read-only
// bytes 10 and 36 (the top bits are flags), from 16 on in bytes 41 and 42 (github izot/lon-stack-dx
// include/izot/lon_types.h, IzotReadOnlyData; Neuron C Programmer's Guide, Table 6: 62 NVs up to
// firmware 15, 254 from 16). The definition's counts start there; an image's bytes replace them.
TEST(NeuronDeviceCounts, AreReadWhereTheFirmwareKeepsThem) {
  // Each case writes the four count bytes and expects the counts the firmware version takes from
  // them.
  const struct {
    const char* why;
    std::uint8_t firmware;
    std::uint8_t byte10;
    std::uint8_t byte36;
    std::uint8_t byte41;
    std::uint8_t byte42;
    std::size_t nvs;
    std::size_t aliases;
  } cases[] = {
      {"firmware 14: the 6-bit fields, flags aside", 14, 0x48, 0xC2, 30, 9, 8, 2},
      {"firmware 15: the 6-bit fields", 15, 0x3E, 0x05, 0, 0, 62, 5},
      {"firmware 16: the whole bytes", 16, 0x48, 0x02, 200, 100, 200, 100},
      {"firmware 16: above the tables, the tables", 16, 0x48, 0x02, 255, 255, 250, 120},
  };
  for (const auto& c : cases) {
    DeviceDefinition definition = BuiltInDemoDevice();
    definition.firmware = c.firmware;
    definition.nvCapacity = 250;
    definition.aliasCapacity = 120;
    definition.nvCount = 3;
    definition.aliasCount = 4;
    NeuronDevice device(definition);
    // Before any write, the counts come from the definition, whatever the firmware.
    EXPECT_EQ(device.nvCount(), 3u) << c.why << ": from the definition";
    EXPECT_EQ(device.aliasCount(), 4u) << c.why << ": from the definition";
    // The ASSERT inside the lambda only leaves the lambda, so a failed write is reported and the
    // loop goes on to the count checks.
    const auto write = [&](std::uint32_t offset, std::uint8_t value) {
      const Bytes data = {
          kAddressReadOnlyRelative, 0, static_cast<std::uint8_t>(offset), 1, 0, value};
      const auto response = device.Handle(kWriteMemory, data, kLoaderFraming);
      ASSERT_TRUE(response && response->code == 0x2E) << c.why << ": byte " << offset;
    };
    write(kRoFlags, c.byte10);
    write(kRoLegacyAliasCount, c.byte36);
    write(kRoNvCount, c.byte41);
    write(kRoAliasCount, c.byte42);
    EXPECT_EQ(device.nvCount(), c.nvs) << c.why;
    EXPECT_EQ(device.aliasCount(), c.aliases) << c.why;
  }
}

TEST(NeuronDeviceCounts, OldFirmwareTakesAtMost63FromItsDefinition) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.firmware = 15;
  definition.nvCapacity = 100;
  definition.nvCount = 64;
  // CheckDefinition returns the message text for an unsound definition, or nullopt. With firmware
  // 15, 64 is one more than the six-bit limit allows.
  EXPECT_EQ(CheckDefinition(definition),
            "nv-count and alias-count at most 63 with firmware 15 or older");
  definition.nvCount = 63;
  EXPECT_EQ(CheckDefinition(definition), std::nullopt);
  // From firmware 16 the same limit no longer applies, so 100 passes.
  definition.firmware = 16;
  definition.nvCount = 100;
  EXPECT_EQ(CheckDefinition(definition), std::nullopt);
}

// --- fault plan -------------------------------------------------------------------------------

std::vector<RequestOutcome> Outcomes(const FaultPlan& plan, int requests) {
  // Builds a fresh device with the plan, sends Query Status the given number of times, and
  // collects each request's logged outcome.
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.faults = plan;
  NeuronDevice device(definition);
  std::vector<RequestOutcome> outcomes;
  for (int i = 0; i < requests; ++i) {
    device.Handle(kQueryStatus, {});
    outcomes.push_back(device.log().back().outcome);
  }
  return outcomes;
}

// Drops are drawn by the frame layer, one draw per frame; a request that reaches the device is
// never dropped by it.
TEST(DeviceFaults, SameSeedSameDropsOtherSeedOtherDrops) {
  // Same seed, same draws: 200 draws at share 0.3 give about 60 drops, and the bounds 30 to 90
  // allow for chance. Seed 8 must give a different sequence.
  const auto drops = [](std::uint32_t seed) {
    FaultPlan plan;
    plan.seed = seed;
    plan.dropShare = 0.3;
    FaultInjector faults(plan);
    std::vector<bool> dropped;
    for (int i = 0; i < 200; ++i) dropped.push_back(faults.DropFrame());
    return dropped;
  };
  const auto first = drops(7);
  EXPECT_EQ(drops(7), first);
  const auto dropped = std::count(first.begin(), first.end(), true);
  EXPECT_GT(dropped, 30);
  EXPECT_LT(dropped, 90);
  EXPECT_NE(drops(8), first);

  FaultPlan everything;
  everything.dropShare = 1.0;
  const auto outcomes = Outcomes(everything, 5);
  // Even with dropShare 1.0 all five requests are answered, because the device itself never draws
  // drops.
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), RequestOutcome::kAnswered), 5);
}

TEST(DeviceFaults, SilenceAndSilentAfter) {
  FaultPlan plan;
  plan.silentFor = 2;
  plan.silentAfter = 5;
  // silentFor 2 silences requests 1 and 2. silentAfter 5 silences every request after the fifth,
  // counting the silenced ones, so requests 6 and 7 are silenced too.
  const auto outcomes = Outcomes(plan, 7);
  const std::vector<RequestOutcome> expected = {
      RequestOutcome::kSilenced, RequestOutcome::kSilenced, RequestOutcome::kAnswered,
      RequestOutcome::kAnswered, RequestOutcome::kAnswered, RequestOutcome::kSilenced,
      RequestOutcome::kSilenced};
  EXPECT_EQ(outcomes, expected);

  NeuronDevice device(BuiltInDemoDevice());
  // SilenceNext(1) silences only the next request. The mode change is neither answered nor carried
  // out, and the Query Status after it is answered.
  device.faults().SilenceNext(1);
  EXPECT_FALSE(device.Handle(kSetNodeMode, Bytes{kModeOffline}));
  EXPECT_FALSE(device.softOffline()) << "a silenced request has no effect";
  EXPECT_TRUE(device.Handle(kQueryStatus, {}));
}

TEST(DeviceFaults, FailCodeOnlyTheKthTime) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.faults.failCode = kWriteMemory;
  // Only the second Write Memory fails; the Query Status in between is not counted toward it.
  definition.faults.failOccurrence = 2;
  NeuronDevice device(definition);
  const Bytes write = {0, 0x40, 0x00, 1, 0, 0x77};
  EXPECT_EQ(device.Handle(kWriteMemory, write)->code, 0x2E);
  device.Handle(kQueryStatus, {});
  const Bytes other = {0, 0x40, 0x01, 1, 0, 0x66};
  EXPECT_EQ(device.Handle(kWriteMemory, other)->code, 0x0E);
  // 0xFF is the erased value at 0x4001, showing the failed write changed nothing; the third write
  // is accepted again.
  EXPECT_EQ(device.memory().at(0x4001), 0xFF) << "the refused write is not carried out";
  EXPECT_EQ(device.Handle(kWriteMemory, other)->code, 0x2E);
  // Refused requests are counted too: 3 writes, and 4 requests in all.
  EXPECT_EQ(device.requestCount(kWriteMemory), 3u);
  EXPECT_EQ(device.requestsReceived(), 4u);
}

TEST(DeviceFaults, CorruptCrcMarksAnswersAndFrameLossIsSeeded) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.faults.corruptCrc = true;
  definition.faults.frameLossShare = 0.5;
  definition.faults.seed = 3;
  NeuronDevice device(definition);
  // corruptCrc only marks the answer. SetCorruptCrc(false) clears it for the following answers.
  EXPECT_TRUE(device.Handle(kQueryStatus, {})->corruptCrc);
  device.faults().SetCorruptCrc(false);
  EXPECT_FALSE(device.Handle(kQueryStatus, {})->corruptCrc);

  // Two injectors built from the same plan give the same 64 frame-loss draws. At share 0.5, both
  // lost and kept frames must appear.
  FaultInjector a(definition.faults), b(definition.faults);
  std::vector<bool> lossesA, lossesB;
  for (int i = 0; i < 64; ++i) {
    lossesA.push_back(a.LoseFrame());
    lossesB.push_back(b.LoseFrame());
  }
  EXPECT_EQ(lossesA, lossesB);
  EXPECT_NE(std::count(lossesA.begin(), lossesA.end(), true), 0);
  EXPECT_NE(std::count(lossesA.begin(), lossesA.end(), false), 0);
}

TEST(DeviceDefinitionCheck, UnsoundDefinitionIsRefused) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.nvCapacity = 255;
  definition.aliasCapacity = 255;
  // With both capacities at 255 the definition is refused: the constructor throws
  // std::invalid_argument and no device is built.
  EXPECT_THROW(NeuronDevice{definition}, std::invalid_argument);
}

}  // namespace
}  // namespace ostrane::sim
