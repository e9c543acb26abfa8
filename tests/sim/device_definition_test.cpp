// Device definition files: a full valid file, the demo file against the built-in demo device,
// and every kind of error with its line number.
#include "sim/device_definition.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace ostrane::sim {
namespace {

TEST(DeviceDefinitionParse, EveryKeyOfTwoDevices) {
  const std::string text =
      "# two devices\r\n"
      "[device]\r\n"
      "name = left one\r\n"
      "neuron-id = 0A0B0C0D0E0F\r\n"
      "model = 0x20\r\n"
      "firmware = 21\r\n"
      "state = applicationless\r\n"
      "program-id = 80:00:0C:50:3C:03:04:56\r\n"
      "buffer-codes = 0x22 0xBB   # bytes 24 and 25 only\r\n"
      "address-table-size = 4\r\n"
      "nv-capacity = 100\r\n"
      "alias-capacity = 10\r\n"
      "nv-count = 12\r\n"
      "alias-count = 3\r\n"
      "domain = 010203 7 12\r\n"
      "fault.seed = 99\r\n"
      "fault.silent-for = 3\r\n"
      "fault.silent-after = 40\r\n"
      "fault.drop-share = 0.125\r\n"
      "fault.frame-loss-share = 1\r\n"
      "fault.fail-code = 0x6F\r\n"
      "fault.fail-occurrence = 2\r\n"
      "fault.corrupt-crc = true\r\n"
      "fault.corrupt-write = 0xF5C5\r\n"
      "\r\n"
      "[device]\n"
      "neuron-id = 0a0b0c0d0e10\n"
      "state = hard-offline\n"
      "domain = - 1 1\r";
  const DefinitionFile file = ParseDeviceDefinitions(text, "two.def");
  ASSERT_TRUE(file.ok()) << file.error->Describe();
  ASSERT_EQ(file.devices.size(), 2u);

  const DeviceDefinition& left = file.devices[0];
  EXPECT_EQ(left.name, "left one");
  EXPECT_EQ(left.neuronId, (std::array<std::uint8_t, 6>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
  EXPECT_EQ(left.model, 0x20);
  EXPECT_EQ(left.firmware, 21);
  EXPECT_EQ(left.state, kStateApplicationless);
  EXPECT_EQ(left.programId,
            (std::array<std::uint8_t, 8>{0x80, 0x00, 0x0C, 0x50, 0x3C, 0x03, 0x04, 0x56}));
  EXPECT_EQ(left.bufferCodes, (std::array<std::uint8_t, 5>{0x22, 0xBB, 0x22, 0x35, 0x35}));
  EXPECT_EQ(left.addressTableSize, 4);
  EXPECT_EQ(left.nvCapacity, 100);
  EXPECT_EQ(left.aliasCapacity, 10);
  EXPECT_EQ(left.nvCount, 12);
  EXPECT_EQ(left.aliasCount, 3);
  ASSERT_TRUE(left.domain);
  EXPECT_EQ(*left.domain, (DomainSetting{{0x01, 0x02, 0x03}, 7, 12}));
  FaultPlan faults;
  faults.seed = 99;
  faults.silentFor = 3;
  faults.silentAfter = 40;
  faults.dropShare = 0.125;
  faults.frameLossShare = 1.0;
  faults.failCode = 0x6F;
  faults.failOccurrence = 2;
  faults.corruptCrc = true;
  faults.corruptWrite = 0xF5C5;
  EXPECT_EQ(left.faults, faults);

  const DeviceDefinition& right = file.devices[1];
  EXPECT_EQ(right.neuronId[5], 0x10);
  EXPECT_EQ(right.state, kStateHardOffline);
  ASSERT_TRUE(right.domain);
  EXPECT_TRUE(right.domain->id.empty());
  EXPECT_EQ(right.faults, FaultPlan{}) << "keys of one section do not leak into the next";
  EXPECT_EQ(right.model, DeviceDefinition{}.model);
}

TEST(DeviceDefinitionParse, DemoFileIsTheBuiltInDemoDevice) {
  const DefinitionFile file = ReadDeviceDefinitions(OSTRANE_EXAMPLES "/demo-devices.def");
  ASSERT_TRUE(file.ok()) << file.error->Describe();
  ASSERT_EQ(file.devices.size(), 1u);
  EXPECT_EQ(file.devices[0], BuiltInDemoDevice());
  EXPECT_FALSE(CheckDefinition(BuiltInDemoDevice()));
}

struct ErrorCase {
  std::string name;
  std::string text;
  int line;
  std::string message;  // a part of the message
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class DefinitionErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DefinitionErrors, ReportLineAndReason) {
  const ErrorCase& c = GetParam();
  const DefinitionFile file = ParseDeviceDefinitions(c.text, "bad.def");
  ASSERT_FALSE(file.ok());
  EXPECT_TRUE(file.devices.empty());
  EXPECT_EQ(file.error->line, c.line);
  EXPECT_NE(file.error->message.find(c.message), std::string::npos) << file.error->message;
  const std::string prefix =
      c.line == 0 ? std::string("bad.def: ") : "bad.def:" + std::to_string(c.line) + ": ";
  EXPECT_EQ(file.error->Describe().rfind(prefix, 0), 0u) << file.error->Describe();
}

const std::string kHead = "[device]\nneuron-id = 0102030405AB\n";

INSTANTIATE_TEST_SUITE_P(
    Definition, DefinitionErrors,
    ::testing::Values(
        ErrorCase{"UnknownKey", kHead + "colour = blue\n", 3, "unknown key 'colour'"},
        ErrorCase{"NoEquals", "# x\n" + kHead + "model 14\n", 4, "expected 'key = value'"},
        ErrorCase{"NoKey", kHead + " = 14\n", 3, "expected 'key = value'"},
        ErrorCase{"NoValue", kHead + "model =\n", 3, "'model' has no value"},
        ErrorCase{"ModelTooLarge", kHead + "model = 256\n", 3, "'model' must be a number"},
        ErrorCase{"NegativeNumber", kHead + "firmware = -1\n", 3, "'firmware'"},
        ErrorCase{"NumberWithTail", kHead + "firmware = 16x\n", 3, "'firmware'"},
        ErrorCase{"HugeNumber", kHead + "fault.seed = 99999999999999999999999\n", 3,
                  "'fault.seed'"},
        ErrorCase{"ShortNeuronId", "[device]\nneuron-id = 0102030405\n", 2, "'neuron-id'"},
        ErrorCase{"BadProgramId", kHead + "program-id = 9F:FF:FF:05:01:0A:04\n", 3, "'program-id'"},
        ErrorCase{"UnknownState", kHead + "state = sleeping\n", 3, "'state'"},
        ErrorCase{"OneBufferCode", kHead + "buffer-codes = BB\n", 3, "'buffer-codes'"},
        ErrorCase{"BadBufferCode", kHead + "buffer-codes = BB 1BB\n", 3, "'buffer-codes'"},
        ErrorCase{"DomainOfTwoBytes", kHead + "domain = 0102 1 1\n", 3, "'domain'"},
        ErrorCase{"DomainNode0", kHead + "domain = 01 1 0\n", 3, "'domain'"},
        ErrorCase{"ShareAboveOne", kHead + "fault.drop-share = 1.5\n", 3, "'fault.drop-share'"},
        ErrorCase{"ShareWithoutFraction", kHead + "fault.drop-share = 0.\n", 3,
                  "'fault.drop-share'"},
        ErrorCase{"FailCodeApplication", kHead + "fault.fail-code = 0x10\n", 3,
                  "'fault.fail-code'"},
        ErrorCase{"FailOccurrence0", kHead + "fault.fail-occurrence = 0\n", 3,
                  "'fault.fail-occurrence'"},
        ErrorCase{"CorruptCrcYes", kHead + "fault.corrupt-crc = yes\n", 3, "true or false"},
        ErrorCase{"CorruptWritePastTheSpace", kHead + "fault.corrupt-write = 0x10000\n", 3,
                  "'fault.corrupt-write'"},
        ErrorCase{"KeyOutsideSection", "model = 14\n" + kHead, 1, "outside a [device] section"},
        ErrorCase{"KeyTwice", kHead + "model = 14\nmodel = 15\n", 4, "given twice"},
        ErrorCase{"UnknownSection", kHead + "[devices]\n", 3, "unknown section"},
        ErrorCase{"NoNeuronIdReportedAtSectionHeader",
                  "[device]\nmodel = 14\n\n[device]\nneuron-id = 0102030405AB\n", 1,
                  "without neuron-id"},
        ErrorCase{"NoNeuronIdInLastSection", kHead + "\n[device]\nmodel = 14\n", 4,
                  "without neuron-id"},
        ErrorCase{"SameNeuronIdTwice", kHead + kHead, 3, "0102030405AB defined twice"},
        ErrorCase{"TablesTooLarge", kHead + "nv-capacity = 255\nalias-capacity = 255\n", 1,
                  "do not fit"},
        ErrorCase{"CountAboveCapacity", kHead + "nv-capacity = 4\nnv-count = 5\n", 1,
                  "nv-count exceeds"},
        ErrorCase{"NulInLine", kHead + std::string("name = a\0b\n", 11), 3, "NUL"},
        ErrorCase{"Empty", "# nothing\n\n", 0, "no [device] section"}),
    [](const auto& info) { return info.param.name; });

// A FIFO would hold the open and /dev/zero the reading; a huge file must not be held whole.
TEST(DeviceDefinitionRead, RefusesWhatIsNotASmallRegularFile) {
  const std::filesystem::path scratch = ::testing::TempDir();
  const std::string fifo = (scratch / "ostrane_definition_fifo").string();
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = (scratch / "ostrane_definition_large").string();
  std::ofstream(large).close();
  std::filesystem::resize_file(large, kMostDefinitionBytes + 1);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {large, "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const DefinitionFile file = ReadDeviceDefinitions(c.path);
    ASSERT_FALSE(file.ok()) << c.path;
    EXPECT_EQ(file.error->Describe(), c.path + ": cannot be read: " + c.reason);
  }
  std::filesystem::remove(fifo);
  std::filesystem::remove(large);
}

TEST(DeviceDefinitionRead, MissingFileIsAnErrorOfTheFile) {
  const DefinitionFile file = ReadDeviceDefinitions(OSTRANE_BINARY_DIR "/no-such-file.def");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error->line, 0);
  EXPECT_EQ(file.error->Describe(),
            std::string(OSTRANE_BINARY_DIR) +
                "/no-such-file.def: cannot be read: No such file or directory");
}

}  // namespace
}  // namespace ostrane::sim
