// InspectDevice, the dry run of a download, against an emulated device: it gives a download's
// result at the first failing check, sends nothing that changes the device, raises no event,
// and leaves the driver as it found it.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "emulated_engine.h"

namespace ostrane::test {
namespace {

const std::vector<std::string> kImage = {
    NxeLine(0xF00D, {0x80, 0x00, 0x0C, 0x50, 0x3C, 0x03, 0x04, 0x56}), kEndRecord};

class DeviceInspectionTest : public ::testing::Test, protected EmulatedEngine {
 protected:
  void SetUp() override {
    net.put_driverName("lon1");
    net.put_xifFile(dir.Write("device.xif", Xif("4.0", 30, 1, {})));
    net.put_nxeFile(dir.Write("image.nxe", kImage));
  }

  // Codes of the requests sent to the device.
  std::set<std::uint8_t> DeviceCodes() const {
    std::set<std::uint8_t> codes;
    for (const auto& call : library.Sends()) {
      if (!call.local) codes.insert(call.messageCode);
    }
    return codes;
  }
};

TEST_F(DeviceInspectionTest, ReadsOnlyAndReportsWhatADownloadChecks) {
  EXPECT_EQ(net.InspectDevice(), OstraneResult_succeed);
  EXPECT_EQ(DeviceCodes(),
            (std::set<std::uint8_t>{nm::kQueryStatus, nm::kReadMemory, nm::kQueryDomain}));
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_FALSE(net.get_driverOpened());
  const DownloadFacts& facts = net.get_lastDownloadFacts();
  EXPECT_EQ(facts.nodeState, 4);
  EXPECT_EQ(facts.deviceFirmware, 16);
  EXPECT_EQ(facts.deviceModel, 3);
  EXPECT_EQ(facts.deviceProgramId, "80000C503C030456");
  EXPECT_EQ(facts.xifProgramId, facts.nxeProgramId);
  EXPECT_EQ(facts.appInBuffer, 66);
  EXPECT_EQ(facts.blockSize, 44);  // min(66 - 6, 66 - (1 + 16)) - 5 with a one-byte domain
  EXPECT_FALSE(facts.serviceChanged);
}

TEST_F(DeviceInspectionTest, GivesTheDownloadsResultAtTheFirstFailingCheck) {
  struct Case {
    const char* what;
    std::function<void(EmulatedEngine&)> arrange;
    OstraneResult result;
  };
  const Case cases[] = {
      {"silent", [](EmulatedEngine& e) { e.device.silentStatusQueries = 3; },
       OstraneResult_deviceabsent},
      {"firmware", [](EmulatedEngine& e) { e.device.firmware = 17; },
       OstraneResult_firmwaredoesnotmatch},
      {"model", [](EmulatedEngine& e) { e.device.readOnly[6] = 4; },
       OstraneResult_neuronchipmodeldoesnotmatch},
      {"program ID",
       [](EmulatedEngine& e) {
         e.net.put_errorIfNotCompliant(true);
         e.device.SetProgramId({1, 2, 3, 4, 5, 6, 7, 8});
       },
       OstraneResult_notcompliantPID},
      {"files",
       [](EmulatedEngine& e) { e.net.put_nxeFile(e.dir.Write("absent.nxe", {}) + ".gone"); },
       OstraneResult_errorreadingNXEFile},
      {"a bad image line",
       [](EmulatedEngine& e) {
         e.net.put_nxeFile(e.dir.Write("bad.nxe", {kImage[0], ":0440000001020304B3", kEndRecord}));
       },
       OstraneResult_errnxeformat},
  };
  for (const Case& c : cases) {
    EmulatedEngine e;
    e.net.put_driverName("lon1");
    e.net.put_xifFile(e.dir.Write("device.xif", Xif("4.0", 30, 1, {})));
    e.net.put_nxeFile(e.dir.Write("image.nxe", kImage));
    c.arrange(e);
    EXPECT_EQ(e.net.InspectDevice(), c.result) << c.what;
    EXPECT_TRUE(e.device.writes.empty()) << c.what;
    EXPECT_FALSE(e.net.get_driverOpened()) << c.what;
  }
}

// As the download's pre-flight: the first bad line (here a wrong checksum) is named, and the
// device is not even asked.
TEST_F(DeviceInspectionTest, ABadImageLineIsNamedBeforeTheDeviceIsAsked) {
  net.put_nxeFile(dir.Write("bad.nxe", {kImage[0], ":0440000001020304B3", kEndRecord}));
  EXPECT_EQ(net.InspectDevice(), OstraneResult_errnxeformat);
  EXPECT_EQ(net.get_lastDownloadFacts().nxeBadLine, 2);
  EXPECT_TRUE(DeviceCodes().empty());
  EXPECT_EQ(net.get_inspectionErrorString(), "");
  EXPECT_EQ(net.get_lastErrorString(), "");
}

TEST_F(DeviceInspectionTest, WithoutFilesOnlyTheAnswerCountsAndAHostsOpenDriverStaysOpen) {
  net.put_xifFile("");
  device.firmware = 99;
  ASSERT_EQ(net.OpenDriver(true), OstraneResult_succeed);
  EXPECT_EQ(net.InspectDevice(), OstraneResult_succeed);
  EXPECT_EQ(net.get_lastDownloadFacts().deviceFirmware, 99);
  EXPECT_TRUE(net.get_lastDownloadFacts().xifProgramId.empty());
  EXPECT_TRUE(net.get_driverOpened());
}

}  // namespace
}  // namespace ostrane::test
