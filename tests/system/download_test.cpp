// End to end: OstraneControl with the real driver library on the built-in `sim` channel, the
// example XIF and NXE files, and the simulated demo device behind the virtual channel. The
// device's memory is checked against the NXE file read here on its own, not against what the
// loader sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/ostrane_control.h"
#include "driver/driver_catalogue_fixture.h"
#include "driver/lon_driver_library.h"
#include "sim/device_node.h"
#include "sim/virtual_channel.h"
#include "system/old_firmware_demo.h"
#include "system/recording_host.h"

namespace ostrane {
namespace {

const std::string kExamples = OSTRANE_EXAMPLES;
const std::string kXif = kExamples + "/demo.xif";
const std::string kNxe = kExamples + "/demo.nxe";
constexpr char kNeuronId[] = "0102030405AB";

using test::Event;
using test::RecordingHost;

// One data record of the NXE file, read with nothing but the Intel hex rules.
struct ImageRecord {
  std::uint32_t address;
  std::vector<std::uint8_t> data;
};

std::vector<ImageRecord> ReadImage(const std::string& path) {
  std::ifstream in(path);
  std::vector<ImageRecord> records;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 11 || line[0] != ':') continue;
    const auto byteAt = [&](std::size_t i) {
      return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
    };
    const std::size_t count = byteAt(0);
    if (count == 0 || byteAt(3) != 0) continue;
    ImageRecord record{static_cast<std::uint32_t>(byteAt(1) << 8 | byteAt(2)), {}};
    for (std::size_t i = 0; i < count; ++i) record.data.push_back(byteAt(4 + i));
    records.push_back(record);
  }
  return records;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::string WriteEvent(const ImageRecord& record) {
  char address[5];
  std::snprintf(address, sizeof address, "%04X", record.address);
  return std::string("Writing device's memory at [0x") + address + "] : " + Hex(record.data) +
         " ...";
}

// Read-only byte 21 (0xF015) holds the node state in its low three bits; the image brings the
// application-less state, the download ends configured.
constexpr std::uint32_t kStateByte = 0xF015;

// The memory the image describes: records applied in file order, except that a first line of
// one data byte is applied last (the NXE convention); later records win where records overlap.
std::map<std::uint32_t, std::uint8_t> ImageBytes(const std::vector<ImageRecord>& records) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  const auto apply = [&](const ImageRecord& record) {
    for (std::size_t i = 0; i < record.data.size(); ++i) {
      bytes[record.address + static_cast<std::uint32_t>(i)] = record.data[i];
    }
  };
  const bool heldBack = !records.empty() && records.front().data.size() == 1;
  for (std::size_t i = heldBack ? 1 : 0; i < records.size(); ++i) apply(records[i]);
  if (heldBack) apply(records.front());
  return bytes;
}

// Every byte of the image must be in the device at its address.
void ExpectImageInDevice(const sim::NeuronDevice& device, const std::string& nxe) {
  int mismatches = 0;
  for (auto [address, expected] : ImageBytes(ReadImage(nxe))) {
    std::uint8_t actual = device.memory().at(address);
    if (address == kStateByte) {
      expected &= 0xF8;
      actual &= 0xF8;
    }
    if (actual != expected && ++mismatches <= 5) {
      ADD_FAILURE() << "byte at 0x" << std::hex << address << " is 0x" << int(actual)
                    << ", the image has 0x" << int(expected);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The NV configuration entries an XIF describes, read here on its own: each "VAR " record gives
// its index (second field) and array count (fifth field, 0 for one variable), and its next
// line the digits at characters 8 (direction), 10 (service), 14 (authenticated) and
// 18 (priority). Entry: priority|direction|selector high 0x3F, 0xFF - index,
// service|authenticated|address index 15.
std::map<std::size_t, std::array<std::uint8_t, 3>> XifNvEntries(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::map<std::size_t, std::array<std::uint8_t, 3>> entries;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("VAR ", 0) != 0) continue;
    std::istringstream fields(lines[i].substr(4));
    std::string name;
    int index = 0, skip1 = 0, skip2 = 0, arrayCount = 0;
    fields >> name >> index >> skip1 >> skip2 >> arrayCount;
    const std::string& flags = lines[i + 1];
    const auto digit = [&](std::size_t position) {
      return position <= flags.size() ? flags[position - 1] - '0' : 0;
    };
    for (int e = 0; e < std::max(arrayCount, 1); ++e) {
      entries[static_cast<std::size_t>(index + e)] = {
          static_cast<std::uint8_t>(digit(18) * 0x80 + digit(8) * 0x40 + 0x3F),
          static_cast<std::uint8_t>(0xFF - (index + e)),
          static_cast<std::uint8_t>(digit(10) * 0x20 + digit(14) * 0x10 + 0x0F)};
    }
  }
  return entries;
}

// examples/demo.xif announces 2 aliases (field 19 of its line 5).
constexpr std::size_t kDemoAliases = 2;

void ExpectConfiguredFromXif(const sim::NeuronDevice& device) {
  const auto entries = XifNvEntries(kXif);
  ASSERT_EQ(entries.size(), 8u) << "demo.xif: four variables and an array of four";
  for (const auto& [index, expected] : entries) {
    EXPECT_EQ(device.nvConfig(index), expected) << "NV " << index;
  }
  for (std::size_t k = 0; k < kDemoAliases; ++k) {
    const sim::AliasEntry alias = device.alias(k);
    EXPECT_EQ(alias.config, (std::array<std::uint8_t, 3>{0x00, 0x00, 0x0F})) << "alias " << k;
    EXPECT_EQ(alias.primary, 0xFF);
    EXPECT_FALSE(alias.hostPrimary.has_value());
  }
}

// A device definition file: the demo device with some keys changed or added.
std::string DemoDeviceWith(const std::string& extraLines, const std::string& firmware = "16",
                           const std::string& model = "14") {
  return "[device]\n"
         "name = demo\n"
         "neuron-id = 0102030405AB\n"
         "model = " +
         model +
         "\n"
         "firmware = " +
         firmware +
         "\n"
         "state = configured\n"
         "program-id = 9FFFFF0501090401\n"
         "buffer-codes = BB BB 22 35 35\n"
         "address-table-size = 15\n"
         "nv-capacity = 62\n"
         "alias-capacity = 30\n"
         "nv-count = 6\n"
         "alias-count = 1\n"
         "domain = 2A 1 5\n" +
         extraLines;
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    control.InitNew();
    control.put_driverName("sim");
    control.put_NeuronId(kNeuronId);
    control.put_xifFullPathName(kXif);
    control.put_nxeFullPathName(kNxe);
  }

  // Installs a driver `name` whose one device is defined by deviceText.
  void InstallDriver(const std::string& name, const std::string& deviceText) {
    catalogue.WriteDriverFile(name, "devices.def", deviceText);
    catalogue.Install(name, "channel = sim\ndevices = devices.def\n");
    control.put_driverName(name);
  }

  sim::NeuronDevice& Device(const std::string& driverName = "sim") {
    sim::VirtualChannel* channel = library.virtualChannel(driverName);
    EXPECT_NE(channel, nullptr);
    return channel->device(0).device();
  }

  // The download's error event, the close, and nothing after: no success event.
  void ExpectFailedWith(std::int32_t code, const std::string& text) {
    ASSERT_GE(host.events.size(), 2u);
    EXPECT_EQ(host.events[host.events.size() - 2], (Event{2, code, text}));
    EXPECT_EQ(host.events.back(), (Event{0, 19, "Closing driver ..."}));
    for (const Event& e : host.events) EXPECT_NE(e.code, 17) << "success event after a failure";
    EXPECT_FALSE(control.get_driverOpened());
    EXPECT_FALSE(library.isOpen());
  }

  std::size_t ImageWrites(const sim::NeuronDevice& device) const {
    std::size_t writes = 0;
    for (const sim::RequestRecord& r : device.log()) {
      if (r.code == 0x6E && !r.data.empty() && r.data[0] == 0) ++writes;  // absolute mode
    }
    return writes;
  }

  test::CatalogueDirectory catalogue;
  driver::LonDriverLibrary library{catalogue.registry()};
  RecordingHost host;
  OstraneControl control{host, library, catalogue.registry()};
};

TEST_F(DownloadTest, ASuccessfulDownloadRaisesTheProcedureEventsAndLeavesTheImageRunning) {
  // An address-table entry in use, which the download must clear.
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  std::uint8_t code = 0;
  std::int32_t length = 0;
  std::vector<std::uint8_t> scratch(16);
  const std::uint8_t bound[] = {3, 0x01, 0x81, 0x33, 0x04, 0x01};
  const std::array<std::uint8_t, 6> id = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
  ASSERT_EQ(library.VkMsgSendNID_RTFAR(0, 3, 0, 3, 4, 4, 0, id, 0x66, bound, 0, 0, 200, code,
                                       length, scratch),
            kVkSuccess);
  ASSERT_EQ(code, 0x26);
  ASSERT_EQ(library.VkDrvClose(), kVkSuccess);

  ASSERT_EQ(control.DownloadDevice(), OstraneResult_succeed);

  const std::vector<ImageRecord> image = ReadImage(kNxe);
  ASSERT_EQ(image.size(), 20u) << "demo.nxe changed: the expected events below assume its layout";
  std::vector<Event> expected = {
      {0, 0, "Starting download of [0102030405AB] ..."},
      {0, 18, "Opening driver ..."},
      {0, 1, "Reading informations from files ...  "},
      {0, 2, "Getting device's state ..."},
      {0, 3, "Getting device's neuron chip model ..."},
      {0, 4, "Setting device in application less state ..."},
      {0, 5, "Getting device's buffers size ..."},
  };
  // Lines 2 to 6, the reset marker of line 7, lines 8 to 21, then the held first line.
  for (std::size_t i = 1; i <= 5; ++i) expected.push_back({0, 16, WriteEvent(image[i])});
  expected.push_back({0, 13, "Clearing device's status ..."});
  expected.push_back({0, 14, "Reseting device ..."});
  expected.push_back({0, 6, "Waiting for device after reset ..."});
  for (std::size_t i = 6; i < image.size(); ++i) expected.push_back({0, 16, WriteEvent(image[i])});
  expected.push_back({0, 16, WriteEvent(image[0])});
  for (const Event& e : std::vector<Event>{
           {0, 7, "Updating device's checksums ..."},
           {0, 8, "Setting device in unconfigured state ..."},
           {0, 9, "Setting device's channel ID ..."},
           {0, 10, "Setting device's priority slots ..."},
           {0, 11, "Clearing device's address table ..."},
           {0, 15, "Updating network variables configuration and aliases ..."},
           {0, 12, "Setting device's in configured state ..."},
           {0, 13, "Clearing device's status ..."},
           {0, 14, "Reseting device ..."},
           {0, 19, "Closing driver ..."},
           {0, 17, "Download of [0102030405AB]  successfull."},
       }) {
    expected.push_back(e);
  }
  EXPECT_EQ(host.events, expected);
  EXPECT_FALSE(library.isOpen());

  const sim::NeuronDevice& device = Device();
  ExpectImageInDevice(device, kNxe);
  EXPECT_EQ(device.programId(),
            (std::array<std::uint8_t, 8>{0x9F, 0xFF, 0xFF, 0x05, 0x01, 0x0A, 0x04, 0x01}));
  EXPECT_EQ(device.nodeState(), sim::kStateConfigured);
  EXPECT_FALSE(device.softOffline());
  EXPECT_TRUE(device.applicationChecksumValid());
  EXPECT_TRUE(device.configChecksumValid());
  EXPECT_TRUE(device.applicationRunning());
  EXPECT_EQ(device.memory().at(sim::kConfigBase + 0), 0x00) << "channel ID";
  EXPECT_EQ(device.memory().at(sim::kConfigBase + 1), 0x01);
  EXPECT_EQ(device.memory().at(sim::kConfigBase + 15), 0x00) << "priority";
  EXPECT_EQ(device.memory().at(sim::kConfigBase + 16), 0x04);
  ASSERT_EQ(device.addressEntries(), 15u) << "the image's table size";
  for (std::size_t i = 0; i < device.addressEntries(); ++i) {
    EXPECT_EQ(device.addressEntry(i), (std::array<std::uint8_t, 5>{})) << "entry " << i;
  }
  ExpectConfiguredFromXif(device);

  // Buffers of 66 bytes and a one-byte domain: min(66 - 6, 66 - (1 + 16)) - 5 = 44 bytes per
  // Write Memory, so every record of the demo image takes one request.
  constexpr std::size_t kBlockSize = 44;
  std::size_t requests = 0;
  for (const ImageRecord& r : image) requests += (r.data.size() + kBlockSize - 1) / kBlockSize;
  EXPECT_EQ(ImageWrites(device), requests);
}

// A host's handler that fails is the host's affair: one that throws at every image write
// neither stops nor changes the download.
TEST_F(DownloadTest, AHandlerThatThrowsAtEveryWriteEventDoesNotStopTheDownload) {
  host.throwAtCode = 16;
  ASSERT_EQ(control.DownloadDevice(), OstraneResult_succeed);
  const auto writes = std::count_if(host.events.begin(), host.events.end(),
                                    [](const Event& e) { return e.code == 16; });
  EXPECT_EQ(static_cast<std::size_t>(writes), ReadImage(kNxe).size());
  EXPECT_EQ(host.events.back(), (Event{0, 17, "Download of [0102030405AB]  successfull."}));
  EXPECT_EQ(control.get_resultString(OstraneResult_genericdownloaderror), "") << "no fault kept";
  ExpectImageInDevice(Device(), kNxe);
  EXPECT_TRUE(Device().applicationRunning());
}

TEST_F(DownloadTest, TheFirmwarePatchIsWrittenAndTheTrueBytesRestored) {
  const test::OldFirmwareDemo files = test::WriteOldFirmwareDemo(catalogue, "old", kExamples);
  InstallDriver("old", DemoDeviceWith("", "7"));
  control.put_xifFullPathName(files.xif);
  control.put_nxeFullPathName(files.nxe);

  ASSERT_EQ(control.DownloadDevice(), OstraneResult_succeed);

  const sim::NeuronDevice& device = Device("old");
  ExpectImageInDevice(device, files.nxe);
  EXPECT_EQ(device.nvCount(), 8u) << "bits 5-0 of read-only byte 10";
  EXPECT_EQ(device.aliasCount(), 2u) << "bits 5-0 of read-only byte 36";
  EXPECT_TRUE(device.applicationRunning());
  // The third line (0xFBC0) went out patched before it was restored.
  bool patchSeen = false;
  for (const sim::RequestRecord& r : device.log()) {
    if (r.code == 0x6E && r.data.size() >= 8 && r.data[1] == 0xFB && r.data[2] == 0xC0 &&
        r.data[6] == 0xE9 && r.data[7] == 0x6D) {
      patchSeen = true;
    }
  }
  EXPECT_TRUE(patchSeen);
}

// A host-based device (its NVs live on a host processor): the XIF declares the NV table in
// field 17 of line 5 (254) and 127 aliases, with no VAR records, and the image's read-only bytes
// 41 and 42 give the device those tables. The aliases follow the whole NV table, so the download
// ends configured and no NV entry is touched.
TEST_F(DownloadTest, AHostBasedImageGetsItsAliasesAfterTheWholeNvTable) {
  constexpr std::size_t kNvs = 254;
  constexpr std::size_t kAliases = 127;
  const std::string nxe = std::string(OSTRANE_FIXTURES) + "/host_based.nxe";
  std::string definition = DemoDeviceWith("");
  const std::string demoTables = "nv-capacity = 62\nalias-capacity = 30\n";
  definition.replace(definition.find(demoTables), demoTables.size(),
                     "nv-capacity = 254\nalias-capacity = 127\n");
  InstallDriver("host", definition);
  control.put_xifFullPathName(std::string(OSTRANE_FIXTURES) + "/host_based.xif");
  control.put_nxeFullPathName(nxe);

  ASSERT_EQ(control.DownloadDevice(), OstraneResult_succeed);

  const sim::NeuronDevice& device = Device("host");
  ExpectImageInDevice(device, nxe);
  EXPECT_TRUE(device.applicationRunning());
  ASSERT_EQ(device.nvCount(), kNvs);
  ASSERT_EQ(device.aliasCount(), kAliases);
  // Update NV Config: one index byte below 255, else 0xFF and the index big-endian.
  std::vector<std::size_t> indices;
  for (const sim::RequestRecord& r : device.log()) {
    if (r.code != 0x6B || r.data.size() < 3) continue;
    indices.push_back(r.data[0] != 0xFF ? r.data[0] : std::size_t{r.data[1]} << 8 | r.data[2]);
  }
  ASSERT_EQ(indices.size(), kAliases) << "one request per alias and none for an NV entry";
  for (std::size_t k = 0; k < kAliases; ++k) EXPECT_EQ(indices[k], kNvs + k) << "alias " << k;
  for (std::size_t k = 0; k < kAliases; ++k) {
    const sim::AliasEntry alias = device.alias(k);
    EXPECT_EQ(alias.config, (std::array<std::uint8_t, 3>{0x00, 0x00, 0x0F})) << "alias " << k;
    EXPECT_EQ(alias.primary, 0xFF) << "alias " << k;
  }
}

TEST_F(DownloadTest, ADeviceThatAnswersTheThirdQueryIsDownloaded) {
  InstallDriver("late", DemoDeviceWith("fault.silent-for = 2\n"));
  EXPECT_EQ(control.DownloadDevice(), OstraneResult_succeed);
  EXPECT_TRUE(Device("late").applicationRunning());
}

struct FailureCase {
  const char* name;
  std::string deviceText;
  bool errorIfNotCompliant;
  OstraneResult result;
  std::int32_t eventCode;
  const char* eventText;
};

class DownloadFailure : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, EndsWithItsEventAndResultAndClosesTheDriver) {
  const FailureCase& c = GetParam();
  InstallDriver("faulty", c.deviceText);
  control.put_errorIfNotCompliant(c.errorIfNotCompliant);

  EXPECT_EQ(control.DownloadDevice(), c.result);
  ExpectFailedWith(c.eventCode, c.eventText);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, DownloadFailure,
    ::testing::Values(
        FailureCase{"SilentForThreeQueries", DemoDeviceWith("fault.silent-for = 3\n"), false,
                    OstraneResult_deviceabsent, 24, "Device does not respond."},
        FailureCase{"OtherFirmware", DemoDeviceWith("", "15"), false,
                    OstraneResult_firmwaredoesnotmatch, 25, "Device's firmware not correct."},
        FailureCase{"OtherModel", DemoDeviceWith("", "16", "32"), false,
                    OstraneResult_neuronchipmodeldoesnotmatch, 26,
                    "Device's neuron chip model not correct."},
        FailureCase{"OtherProgramWhenCompliantRequired", DemoDeviceWith(""), true,
                    OstraneResult_notcompliantPID, 28,
                    "Device program ID not compliant with new program ID."},
        FailureCase{"WriteFailsMidImage",
                    DemoDeviceWith("fault.fail-code = 0x6E\nfault.fail-occurrence = 9\n"), false,
                    OstraneResult_errwritememory, 30, "Error writing memory."},
        FailureCase{"ChecksumRecalculationFails", DemoDeviceWith("fault.fail-code = 0x6F\n"), false,
                    OstraneResult_errupdatechecksup, 31, "Error updating checksums."},
        FailureCase{"NvUpdateFails",
                    DemoDeviceWith("fault.fail-code = 0x6B\nfault.fail-occurrence = 3\n"), false,
                    OstraneResult_errorupdateingnvconfig, 36,
                    "Error updating network variables configuration."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AWriteFailureStopsTheImageWhereItFailed) {
  InstallDriver("faulty", DemoDeviceWith("fault.fail-code = 0x6E\nfault.fail-occurrence = 9\n"));
  ASSERT_EQ(control.DownloadDevice(), OstraneResult_errwritememory);

  const sim::NeuronDevice& device = Device("faulty");
  // Eight writes succeeded (lines 2 to 6, 8 to 10), the ninth (line 11) failed, none after.
  EXPECT_EQ(ImageWrites(device), 9u);
  const std::vector<ImageRecord> image = ReadImage(kNxe);
  EXPECT_EQ(device.memory().at(image[8].address), image[8].data[0]) << "line 10 written";
  EXPECT_EQ(device.log().back().code, 0x6E) << "requests after the failed write";
  EXPECT_EQ(device.nodeState(), sim::kStateApplicationless) << "left where it stopped";
}

TEST_F(DownloadTest, ADownloadAfterAFailedOneEndsWithTheRightImage) {
  InstallDriver("flaky", DemoDeviceWith("fault.fail-code = 0x6E\nfault.fail-occurrence = 12\n"));
  ASSERT_EQ(control.DownloadDevice(), OstraneResult_errwritememory);
  sim::NeuronDevice& device = Device("flaky");
  EXPECT_FALSE(device.applicationRunning());

  device.faults() = sim::FaultInjector(sim::FaultPlan{});
  host.events.clear();
  ASSERT_EQ(control.DownloadDevice(), OstraneResult_succeed);

  EXPECT_EQ(host.events.back(), (Event{0, 17, "Download of [0102030405AB]  successfull."}));
  ExpectImageInDevice(device, kNxe);
  EXPECT_TRUE(device.applicationRunning());
  EXPECT_TRUE(device.applicationChecksumValid());
  ExpectConfiguredFromXif(device);
}

TEST_F(DownloadTest, AnOpenDriverStaysOpenAfterTheDownload) {
  ASSERT_EQ(control.OpenDriver(), OstraneResult_succeed);
  ASSERT_EQ(control.DownloadDevice(), OstraneResult_succeed);
  EXPECT_TRUE(library.isOpen());
  for (const Event& e : host.events) {
    EXPECT_NE(e.code, 18);
    EXPECT_NE(e.code, 19);
  }
  EXPECT_TRUE(Device().applicationRunning());
}

}  // namespace
}  // namespace ostrane
