// Reading the image back (the verifyImage extension) end to end: OstraneControl with the real
// driver library on the sim channel and simulated devices. Verification passes on the example
// images, with the firmware patch and with coalesced writes, compares what the run left where
// the procedure wrote over the image, reads only, and fails at the first byte a corrupting
// device stored wrongly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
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
constexpr std::uint32_t kStateByte = 0xF015;  // read-only byte 21, rewritten by state changes

using test::Event;
using test::RecordingHost;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of an NXE file's data records by address, read with the Intel hex rules alone.
std::map<std::uint32_t, std::uint8_t> ImageBytes(const std::string& text) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 11 || line[0] != ':') continue;
    const auto byteAt = [&](std::size_t i) {
      return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
    };
    if (byteAt(3) != 0) continue;
    const auto address = static_cast<std::uint32_t>(byteAt(1) << 8 | byteAt(2));
    for (std::size_t i = 0; i < byteAt(0); ++i) bytes[address + i] = byteAt(4 + i);
  }
  return bytes;
}

// One Intel hex data record.
std::string HexRecord(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address & 0xFF), 0};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  char digits[3];
  for (const std::uint8_t b : bytes) {
    sum += b;
    std::snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
  }
  std::snprintf(digits, sizeof digits, "%02X", (256 - sum % 256) % 256);
  return line + digits + "\n";
}

std::string DemoDevice(const std::string& firmware, const std::string& extraLines) {
  return "[device]\nneuron-id = 0102030405AB\nmodel = 14\nfirmware = " + firmware +
         "\nstate = configured\nprogram-id = 9FFFFF0501090401\nnv-count = 6\nalias-count = 1\n"
         "domain = 2A 1 5\n" +
         extraLines;
}

// Events 41 of a read-back that matched throughout: messages, each at an image address, each
// after a read of 1 to 21 bytes more, every one of the same total, the last at that total.
void ExpectProgressTo(const std::vector<Event>& progress, std::int64_t total,
                      const std::map<std::uint32_t, std::uint8_t>& image) {
  ASSERT_FALSE(progress.empty());
  long long before = 0;
  for (const Event& e : progress) {
    unsigned address = 0;
    long long bytes = 0;
    long long of = 0;
    char end = 0;
    ASSERT_EQ(std::sscanf(e.description.c_str(),
                          "Verified device's memory at [0x%4X] : %lld of %lld bytes%c", &address,
                          &bytes, &of, &end),
              4)
        << e.description;
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(end, '.');
    EXPECT_TRUE(image.contains(address)) << e.description;
    EXPECT_GE(bytes - before, 1) << e.description;
    EXPECT_LE(bytes - before, 21) << e.description;
    EXPECT_EQ(of, total) << e.description;
    before = bytes;
  }
  EXPECT_EQ(before, total);
}

class VerifyDownloadTest : public ::testing::Test {
 protected:
  struct Run {
    OstraneResult result;
    std::vector<Event> events;
    DownloadFacts facts;
  };

  // Loads the device of driver `name` (defined by deviceText) with the files given.
  Run Load(const std::string& name, const std::string& deviceText, bool verify, bool coalesce,
           const std::string& xif = kXif, const std::string& nxe = kNxe) {
    catalogue.WriteDriverFile(name, "devices.def", deviceText);
    catalogue.Install(name, "channel = sim\ndevices = devices.def\n");
    RecordingHost host;
    OstraneControl control{host, library, catalogue.registry()};
    control.InitNew();
    control.put_driverName(name);
    control.put_NeuronId("0102030405AB");
    control.put_xifFullPathName(xif);
    control.put_nxeFullPathName(nxe);
    control.put_verifyImage(verify);
    control.put_coalesceWrites(coalesce);
    const OstraneResult result = control.DownloadDevice();
    return {result, host.events, control.get_lastDownloadFacts()};
  }

  sim::NeuronDevice& Device(const std::string& driverName) {
    return library.virtualChannel(driverName)->device(0).device();
  }

  // The demo files for a device with firmware 7, which gets the patched third line.
  test::OldFirmwareDemo OldFirmwareFiles() {
    return test::WriteOldFirmwareDemo(catalogue, "files", kExamples);
  }

  // demo.nxe with records over the configuration structure and the address table, which the
  // download writes again after the image.
  std::string ImageOverConfiguration() {
    std::string nxe = ReadText(kNxe);
    const auto end = nxe.rfind(":00000001FF");
    EXPECT_NE(end, std::string::npos);
    nxe.insert(end, HexRecord(0xF02E, std::vector<std::uint8_t>(17, 0xEE)) +
                        HexRecord(0xF065, std::vector<std::uint8_t>(10, 0x11)));
    catalogue.WriteDriverFile("files", "config.nxe", nxe);
    return (catalogue.DriverDirectory("files") / "config.nxe").string();
  }

  test::CatalogueDirectory catalogue;
  driver::LonDriverLibrary library{catalogue.registry()};
};

struct PassCase {
  const char* name;
  const char* image;  // in examples/, or "config" for ImageOverConfiguration
  bool oldFirmware;
  bool coalesce;
};

class VerifyPasses : public VerifyDownloadTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(VerifyPasses, ComparesEveryImageByteAndChangesNothing) {
  const PassCase& c = GetParam();
  std::string nxe =
      std::string(c.image) == "config" ? ImageOverConfiguration() : kExamples + "/" + c.image;
  std::string xif = kXif;
  if (c.oldFirmware) {
    const test::OldFirmwareDemo old = OldFirmwareFiles();
    xif = old.xif;
    nxe = old.nxe;
  }
  const std::string device = DemoDevice(c.oldFirmware ? "7" : "16", "");

  const Run plain = Load("plain", device, false, c.coalesce, xif, nxe);
  const Run checked = Load("checked", device, true, c.coalesce, xif, nxe);
  ASSERT_EQ(plain.result, OstraneResult_succeed);
  ASSERT_EQ(checked.result, OstraneResult_succeed);

  // Every byte of the image but the node state, read after the NV update, before the device is
  // configured.
  std::size_t imageBytes = ImageBytes(ReadText(nxe)).size();
  if (ImageBytes(ReadText(nxe)).contains(kStateByte)) --imageBytes;
  EXPECT_EQ(checked.facts.verifiedBytes, static_cast<std::int64_t>(imageBytes));
  EXPECT_EQ(checked.facts.verifyAddress, -1);
  std::vector<Event> expected = plain.events;
  const auto configured = std::find(expected.begin(), expected.end(),
                                    Event{0, 12, "Setting device's in configured state ..."});
  ASSERT_NE(configured, expected.end());
  ASSERT_EQ((configured - 1)->code, 15);
  const auto opened = expected.insert(configured, Event{0, 38, "Verifying device's memory ..."});
  // Each read that matched says how far the stage has come, right after event 38.
  std::vector<Event> progress;
  std::copy_if(checked.events.begin(), checked.events.end(), std::back_inserter(progress),
               [](const Event& e) { return e.code == 41; });
  expected.insert(opened + 1, progress.begin(), progress.end());
  EXPECT_EQ(checked.events, expected);
  ExpectProgressTo(progress, static_cast<std::int64_t>(imageBytes), ImageBytes(ReadText(nxe)));

  // Reads only: both devices end with the same memory and the same requests, reads aside.
  const sim::NeuronDevice& a = Device("plain");
  const sim::NeuronDevice& b = Device("checked");
  EXPECT_TRUE(std::equal(a.memory().all().begin(), a.memory().all().end(), b.memory().all().begin(),
                         b.memory().all().end()));
  for (int code = 0; code < 256; ++code) {
    if (code == 0x6D) continue;
    EXPECT_EQ(a.requestCount(static_cast<std::uint8_t>(code)),
              b.requestCount(static_cast<std::uint8_t>(code)))
        << "requests of code " << code;
  }
  EXPECT_GT(b.requestCount(0x6D), a.requestCount(0x6D) + imageBytes / 21);
  EXPECT_TRUE(b.applicationRunning());
}

INSTANTIATE_TEST_SUITE_P(Images, VerifyPasses,
                         ::testing::Values(PassCase{"Demo", "demo.nxe", false, false},
                                           PassCase{"DemoCoalesced", "demo.nxe", false, true},
                                           PassCase{"PatchedFirmware", "demo.nxe", true, false},
                                           PassCase{"PatchedCoalesced", "demo.nxe", true, true},
                                           PassCase{"Bench32k", "bench32k.nxe", false, true},
                                           PassCase{"ConfigurationOverImage", "config", false,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CorruptCase {
  const char* name;
  std::uint32_t address;
  bool oldFirmware;
  bool coalesce;
};

class VerifyFails : public VerifyDownloadTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(VerifyFails, AtTheCorruptedByteWithWhatWasWrittenAndRead) {
  const CorruptCase& c = GetParam();
  char fault[64];
  std::snprintf(fault, sizeof fault, "fault.corrupt-write = 0x%04X\n", c.address);
  const std::string device = DemoDevice(c.oldFirmware ? "7" : "16", fault);
  const test::OldFirmwareDemo old =
      c.oldFirmware ? OldFirmwareFiles() : test::OldFirmwareDemo{kXif, kNxe};
  const std::string& xif = old.xif;
  const std::string& nxe = old.nxe;
  const std::uint8_t written = ImageBytes(ReadText(nxe)).at(c.address);
  const auto stored = static_cast<std::uint8_t>(written ^ 0xFF);

  // The device accepts the damaged image: without verification the download succeeds.
  ASSERT_EQ(Load("unchecked", device, false, c.coalesce, xif, nxe).result, OstraneResult_succeed);
  EXPECT_EQ(Device("unchecked").memory().at(c.address), stored);

  const Run run = Load("checked", device, true, c.coalesce, xif, nxe);
  EXPECT_EQ(run.result, OstraneResult_errverifymemory);
  char text[96];
  std::snprintf(text, sizeof text,
                "Error verifying device's memory at [0x%04X] : written %02X, read %02X.", c.address,
                written, stored);
  ASSERT_GE(run.events.size(), 3u);
  EXPECT_EQ(run.events[run.events.size() - 2], (Event{2, 39, text}));
  EXPECT_EQ(run.events.back(), (Event{0, 19, "Closing driver ..."}));
  // Between the stage's opening and the error, only the reads that matched before it.
  const auto opened = std::find(run.events.begin(), run.events.end(),
                                Event{0, 38, "Verifying device's memory ..."});
  ASSERT_NE(opened, run.events.end());
  const std::vector<Event> progress(opened + 1, run.events.end() - 2);
  long long reported = 0;
  for (const Event& e : progress) {
    ASSERT_EQ(e.code, 41) << e.description;
    long long of = 0;
    ASSERT_EQ(std::sscanf(e.description.c_str(),
                          "Verified device's memory at [0x%*4X] : %lld of %lld", &reported, &of),
              2);
  }
  // The failing read's matching bytes are counted in the facts, not announced.
  EXPECT_LE(reported, run.facts.verifiedBytes);
  EXPECT_LT(run.facts.verifiedBytes - reported, 21);
  EXPECT_EQ(run.facts.verifyAddress, static_cast<std::int32_t>(c.address));
  EXPECT_EQ(run.facts.verifyExpected, written);
  EXPECT_EQ(run.facts.verifyRead, stored);

  // Left unconfigured and not reset: the damaged application is never started.
  const sim::NeuronDevice& checked = Device("checked");
  EXPECT_EQ(checked.nodeState(), sim::kStateUnconfigured);
  EXPECT_EQ(checked.log().back().code, 0x6D);
  EXPECT_FALSE(checked.applicationRunning());
}

INSTANTIATE_TEST_SUITE_P(Faults, VerifyFails,
                         ::testing::Values(CorruptCase{"CodeByte", 0x4010, false, false},
                                           CorruptCase{"CodeByteCoalesced", 0x4010, false, true},
                                           CorruptCase{"EepromByte", 0xF5C5, false, false},
                                           CorruptCase{"RestoredPatchByte", 0xFBC0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerifyDownloadTest, AReadThatFailsEndsTheRunAtItsAddress) {
  // The model, buffer-size and address-table reads come first; the fourth read is the first of
  // the verification, at the image's lowest address.
  const Run run =
      Load("refusing", DemoDevice("16", "fault.fail-code = 0x6D\nfault.fail-occurrence = 4\n"),
           true, false);
  EXPECT_EQ(run.result, OstraneResult_errverifymemory);
  const std::uint32_t first = ImageBytes(ReadText(kNxe)).begin()->first;
  char text[80];
  std::snprintf(text, sizeof text, "Error verifying device's memory at [0x%04X] : not read.",
                first);
  ASSERT_GE(run.events.size(), 2u);
  EXPECT_EQ(run.events[run.events.size() - 2], (Event{2, 39, text}));
  EXPECT_EQ(run.facts.verifyAddress, static_cast<std::int32_t>(first));
  EXPECT_EQ(run.facts.verifyRead, -1);
}

}  // namespace
}  // namespace ostrane
