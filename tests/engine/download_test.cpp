// DownloadDevice end to end against an emulated device: the event sequence, the checks of the
// settings, files and device, the walk to application-less, the image and reconfiguration
// stages, and the common ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "emulated_engine.h"

namespace ostrane::test {
namespace {

using Codes = std::vector<std::int32_t>;
using Request = std::vector<std::uint8_t>;

// 24 bytes at 0xF000 holding the program ID 80 00 0C 50 3C 03 04 56 at 0xF00D.
std::string ProgramIdRecord() {
  std::vector<std::uint8_t> data = Bytes(24, 0xA0);
  const std::vector<std::uint8_t> id{0x80, 0x00, 0x0C, 0x50, 0x3C, 0x03, 0x04, 0x56};
  std::copy(id.begin(), id.end(), data.begin() + 13);
  return NxeLine(0xF000, data);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

const std::vector<std::string> kImage = {ProgramIdRecord(), NxeLine(0x4000, {1, 2, 3, 4}),
                                         kEndRecord};
const std::vector<std::string> kXif =
    Xif("4.0", 30, 1, {"VAR nviA 0 0 0 0", Flags('0', '0', '0', '0')});

// The device's requests as (message code, data), for comparing whole stretches of a run.
using Sent = std::pair<std::uint8_t, Request>;

class DownloadTest : public ::testing::Test, protected EmulatedEngine {
 protected:
  void SetUp() override { Prepare(*this); }

  static void Prepare(EmulatedEngine& e, const std::vector<std::string>& image = kImage,
                      const std::vector<std::string>& xif = kXif) {
    e.net.put_driverName("lon1");
    e.net.put_xifFile(e.dir.Write("device.xif", xif));
    e.net.put_nxeFile(e.dir.Write("image.nxe", image));
  }

  static std::vector<Sent> DeviceRequests(const EmulatedEngine& e) {
    std::vector<Sent> sent;
    for (const auto& call : e.library.Sends()) {
      if (!call.local) {
        sent.emplace_back(call.messageCode, call.data);
      }
    }
    return sent;
  }

  // Set Node Mode requests of the walk: those before the buffer sizes are read.
  static std::vector<Request> WalkRequests(const EmulatedEngine& e) {
    std::vector<Request> walk;
    for (const auto& [code, data] : DeviceRequests(e)) {
      if (code == nm::kReadMemory && data.size() > 2 && data[2] == 24) {
        break;
      }
      if (code == nm::kSetNodeMode) {
        walk.push_back(data);
      }
    }
    return walk;
  }
};

TEST_F(DownloadTest, SuccessfulRunRaisesEveryStageInOrder) {
  net.put_NeuronId("0102030405ab");
  ASSERT_EQ(net.DownloadDevice(), OstraneResult_succeed);

  const std::vector<std::pair<std::int32_t, std::string>> expected = {
      {0, "Starting download of [0102030405ab] ..."},
      {18, "Opening driver ..."},
      {1, "Reading informations from files ...  "},
      {2, "Getting device's state ..."},
      {3, "Getting device's neuron chip model ..."},
      {4, "Setting device in application less state ..."},
      {5, "Getting device's buffers size ..."},
      {16, "Writing device's memory at [0xF000] : " + ProgramIdRecord().substr(9, 48) + " ..."},
      {16, "Writing device's memory at [0x4000] : 01020304 ..."},
      {14, "Reseting device ..."},
      {7, "Updating device's checksums ..."},
      {8, "Setting device in unconfigured state ..."},
      {9, "Setting device's channel ID ..."},
      {10, "Setting device's priority slots ..."},
      {11, "Clearing device's address table ..."},
      {15, "Updating network variables configuration and aliases ..."},
      {12, "Setting device's in configured state ..."},
      {13, "Clearing device's status ..."},
      {14, "Reseting device ..."},
      {19, "Closing driver ..."},
      {17, "Download of [0102030405ab]  successfull."},
  };
  ASSERT_EQ(recorder.events.size(), expected.size()) << ::testing::PrintToString(recorder.Codes());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recorder.events[i].type, tDownloadTypeEvent_message) << i;
    EXPECT_EQ(recorder.events[i].code, expected[i].first) << i;
    EXPECT_EQ(recorder.events[i].text, expected[i].second) << i;
  }
  EXPECT_FALSE(library.isOpen());
  EXPECT_FALSE(net.get_driverOpened());
  EXPECT_EQ(device.nodeState, 4);  // configured and on-line

  // Everything after the image's closing reset.
  const std::vector<Sent> all = DeviceRequests(*this);
  const auto reset = std::find(all.begin(), all.end(), Sent{nm::kSetNodeMode, {2}});
  ASSERT_NE(reset, all.end());
  EXPECT_EQ(std::vector<Sent>(reset + 1, all.end()),
            (std::vector<Sent>{
                {nm::kChecksumRecalculate, {1}},
                {nm::kSetNodeMode, {3, 2}},                  // unconfigured
                {nm::kWriteMemory, {2, 0, 0, 2, 4, 0, 1}},   // channel ID 1
                {nm::kWriteMemory, {2, 0, 15, 2, 4, 0, 4}},  // priority slots
                {nm::kReadMemory, {1, 0, 22, 1}},            // address-table size: 3
                {nm::kUpdateAddress, {0, 0, 0, 0, 0, 0}},
                {nm::kUpdateAddress, {1, 0, 0, 0, 0, 0}},
                {nm::kUpdateAddress, {2, 0, 0, 0, 0, 0}},
                {nm::kUpdateNvConfig, {0, 0x3F, 0xFF, 0x0F}},        // nviA
                {nm::kUpdateNvConfig, {1, 0x00, 0x00, 0x0F, 0xFF}},  // alias 0
                {nm::kSetNodeMode, {3, 4}},                          // configured
                {nm::kClearStatus, {}},
                {nm::kSetNodeMode, {2}},  // reset
            }));
}

TEST_F(DownloadTest, ResetMarkerReplacesTheImageStagesClosingReset) {
  Prepare(*this, {ProgramIdRecord(), kResetMarker, NxeLine(0x4000, {1, 2, 3, 4}), kEndRecord});
  ASSERT_EQ(net.DownloadDevice(), OstraneResult_succeed);
  EXPECT_EQ(recorder.Codes(), (Codes{0, 18, 1, 2,  3,  4,  5,  16, 13, 14, 6, 16,
                                     7, 8,  9, 10, 11, 15, 12, 13, 14, 19, 17}));
}

TEST_F(DownloadTest, MissingSettingsReturnWithoutEventOrOpen) {
  const struct {
    std::string neuronId, xif, nxe;
    OstraneResult result;
  } cases[] = {
      {"", "", "", OstraneResult_neuronIDnotset},
      {"0102030405AB", "", "", OstraneResult_XIFfilenotset},
      {"0102030405AB", "device.xif", "", OstraneResult_NXEfilenotset},
  };
  for (const auto& c : cases) {
    EmulatedEngine fresh;
    fresh.net.put_driverName("lon1");
    fresh.net.put_NeuronId(c.neuronId);
    fresh.net.put_xifFile(c.xif);
    fresh.net.put_nxeFile(c.nxe);
    EXPECT_EQ(fresh.net.DownloadDevice(), c.result);
    EXPECT_TRUE(fresh.recorder.events.empty());
    EXPECT_EQ(fresh.library.Count(fake::FakeCallKind::DrvOpen), 0u);
  }
}

TEST_F(DownloadTest, EmptyDriverNameEndsAfterTheOpeningEvent) {
  net.put_driverName("");
  EXPECT_EQ(net.DownloadDevice(), OstraneResult_drivernamenotset);
  EXPECT_EQ(recorder.Codes(), (Codes{0, 18}));
  EXPECT_TRUE(library.Sends().empty());
}

TEST_F(DownloadTest, DriverOpenedByTheHostStaysOpen) {
  for (const int silentQueries : {0, 3}) {
    EmulatedEngine fresh;
    Prepare(fresh);
    fresh.device.silentStatusQueries = silentQueries;
    ASSERT_EQ(fresh.net.OpenDriver(true), OstraneResult_succeed);
    const OstraneResult result = fresh.net.DownloadDevice();
    EXPECT_EQ(result, silentQueries == 0 ? OstraneResult_succeed : OstraneResult_deviceabsent);
    const Codes codes = fresh.recorder.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 18), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 19), 0);
    EXPECT_TRUE(fresh.library.isOpen());
    EXPECT_TRUE(fresh.net.get_driverOpened());
    EXPECT_EQ(fresh.library.Count(fake::FakeCallKind::DrvClose), 0u);
  }
}

TEST_F(DownloadTest, DeviceIsAskedForItsStatusAtMostThreeTimes) {
  EmulatedEngine answersSecond;
  Prepare(answersSecond);
  answersSecond.device.silentStatusQueries = 2;
  EXPECT_EQ(answersSecond.net.DownloadDevice(), OstraneResult_succeed);

  device.silentStatusQueries = 3;
  EXPECT_EQ(net.DownloadDevice(), OstraneResult_deviceabsent);
  EXPECT_EQ(recorder.Codes(), (Codes{0, 18, 1, 2, 24, 19}));
  EXPECT_EQ(recorder.events[4].type, tDownloadTypeEven_error);
  EXPECT_EQ(recorder.events[4].text, "Device does not respond.");
  EXPECT_EQ(DeviceSends(nm::kQueryStatus).size(), 3u);
  EXPECT_FALSE(library.isOpen());
}

// A stage that fails raises its error event, then the driver is closed, and no success event.
struct FailureCase {
  const char* why;
  std::function<void(EmulatedEngine&)> arrange;
  std::int32_t errorCode;
  std::string errorText;
  OstraneResult result;
};

bool IsRequest(const fake::FakeCall& call, std::uint8_t code, const Request& data) {
  return call.messageCode == code && call.data == data;
}

TEST_F(DownloadTest, FailingStageEndsTheRunWithItsEventAndResult) {
  const auto fail = [](const std::function<bool(const fake::FakeCall&)>& when) {
    return [when](EmulatedEngine& e) { e.device.failWhen = when; };
  };
  const auto write = [](std::int32_t mode, std::int32_t address) {
    return [mode, address](const fake::FakeCall& call) {
      return call.messageCode == nm::kWriteMemory && call.data[0] == mode &&
             RequestAddress(call) == address;
    };
  };
  const FailureCase cases[] = {
      {"XIF missing",
       [](EmulatedEngine& e) { e.net.put_xifFile(e.net.get_xifFile() + ".missing"); }, 21,
       "Error extracting data from xif file.", OstraneResult_errorreadingXIFfile},
      {"NXE without program ID",
       [](EmulatedEngine& e) {
         Prepare(e, {NxeLine(0x4000, {1, 2}), kEndRecord});
       },
       22, "Error extracting data from nxe file.", OstraneResult_errorreadingNXEFile},
      {"program IDs differ in letter case",
       [](EmulatedEngine& e) {
         Prepare(e, kImage, Xif("4.0", 30, 0, {}, "80:00:0c:50:3c:03:04:56"));
       },
       23, "XIF and NXE file not compliant (different programID).",
       OstraneResult_pidxifnxedoesnotmatch},
      {"firmware differs", [](EmulatedEngine& e) { e.device.firmware = 17; }, 25,
       "Device's firmware not correct.", OstraneResult_firmwaredoesnotmatch},
      {"model differs", [](EmulatedEngine& e) { e.device.readOnly[6] = 4; }, 26,
       "Device's neuron chip model not correct.", OstraneResult_neuronchipmodeldoesnotmatch},
      {"model read fails", fail([](const fake::FakeCall& c) {
         return IsRequest(c, nm::kReadMemory, {1, 0, 6, 1});
       }),
       26, "Device's neuron chip model not correct.", OstraneResult_neuronchipmodeldoesnotmatch},
      {"device program ID unreadable",
       [](EmulatedEngine& e) {
         e.net.put_errorIfNotCompliant(true);
         e.device.failWhen = [](const fake::FakeCall& c) {
           return IsRequest(c, nm::kReadMemory, {1, 0, 13, 8});
         };
       },
       27, "Error reading device's program ID.", OstraneResult_errorreadingdeviceprogramid},
      {"device holds another program",
       [](EmulatedEngine& e) {
         e.net.put_errorIfNotCompliant(true);
         e.device.SetProgramId({0x80, 0, 0, 0, 0, 0, 0, 1});
       },
       28, "Device program ID not compliant with new program ID.", OstraneResult_notcompliantPID},
      {"files agree in lower case, the device answers in upper case",
       [](EmulatedEngine& e) {
         e.net.put_errorIfNotCompliant(true);
         Prepare(e, {Lower(ProgramIdRecord()), kEndRecord},
                 Xif("4.0", 30, 0, {}, "80:00:0c:50:3c:03:04:56"));
       },
       28, "Device program ID not compliant with new program ID.", OstraneResult_notcompliantPID},
      {"image write fails", fail(write(0, 0x4000)), 30, "Error writing memory.",
       OstraneResult_errwritememory},
      {"bad NXE line",
       [](EmulatedEngine& e) {
         Prepare(e, {ProgramIdRecord(), kEndRecord, ""});
       },
       29, "Error reading NXE file (bad format).", OstraneResult_errnxeformat},
      {"checksums",
       fail([](const fake::FakeCall& c) { return c.messageCode == nm::kChecksumRecalculate; }), 31,
       "Error updating checksums.", OstraneResult_errupdatechecksup},
      {"unconfigured", fail([](const fake::FakeCall& c) {
         return IsRequest(c, nm::kSetNodeMode, {3, 2});
       }),
       32, "Error setting device's state.", OstraneResult_errsettingmode},
      {"channel ID", fail(write(2, 0)), 33, "Error setting channel ID.",
       OstraneResult_errsettingchannelid},
      {"priority slots", fail(write(2, 15)), 34, "Error setting priority slots.",
       OstraneResult_errsettingpriority},
      {"address table",
       fail([](const fake::FakeCall& c) { return c.messageCode == nm::kUpdateAddress; }), 35,
       "Error clearing address table.", OstraneResult_errclearaddresstable},
      {"NV configuration",
       fail([](const fake::FakeCall& c) { return c.messageCode == nm::kUpdateNvConfig; }), 36,
       "Error updating network variables configuration.", OstraneResult_errorupdateingnvconfig},
      {"configured", fail([](const fake::FakeCall& c) {
         return IsRequest(c, nm::kSetNodeMode, {3, 4});
       }),
       32, "Error setting device's state.", OstraneResult_errsettingmode},
  };
  for (const FailureCase& c : cases) {
    EmulatedEngine fresh;
    Prepare(fresh);
    c.arrange(fresh);
    EXPECT_EQ(fresh.net.DownloadDevice(), c.result) << c.why;
    const auto& events = fresh.recorder.events;
    ASSERT_GE(events.size(), 2u) << c.why;
    const Event& error = events[events.size() - 2];
    EXPECT_EQ(error.type, tDownloadTypeEven_error) << c.why;
    EXPECT_EQ(error.code, c.errorCode) << c.why;
    EXPECT_EQ(error.text, c.errorText) << c.why;
    EXPECT_EQ(events.back().code, tDownloadCodeEvent_closedriver) << c.why;
    EXPECT_FALSE(fresh.library.isOpen()) << c.why;
  }
}

// A damaged line anywhere in the image, even after the program ID and after lines that would
// be written, ends the run in the file stage: the device receives no request at all.
TEST_F(DownloadTest, BadNxeLineEndsTheRunBeforeAnyRequestReachesTheDevice) {
  const std::string good = NxeLine(0x4000, {1, 2, 3, 4});
  std::string notHex = NxeLine(0x4010, {5, 6, 7, 8});
  notHex[10] = 'G';
  std::string badChecksum = NxeLine(0x4010, {5, 6, 7, 8});
  badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
  // Longer than the NXE bound of 1024 characters: refused as a bad line, not as a fault.
  const std::string overLong = ":" + std::string(2000, '0');
  for (const std::string& bad : {notHex, badChecksum, std::string(":0440"), overLong}) {
    EmulatedEngine fresh;
    Prepare(fresh, {ProgramIdRecord(), good, good, bad, good, kEndRecord});
    EXPECT_EQ(fresh.net.DownloadDevice(), OstraneResult_errnxeformat) << bad;
    EXPECT_EQ(fresh.recorder.Codes(), (Codes{0, 18, 1, 29, 19})) << bad;
    ASSERT_EQ(fresh.recorder.events.size(), 5u);
    EXPECT_EQ(fresh.recorder.events[3].type, tDownloadTypeEven_error);
    EXPECT_EQ(fresh.recorder.events[3].text, "Error reading NXE file (bad format).");
    EXPECT_TRUE(DeviceRequests(fresh).empty()) << bad;
    EXPECT_FALSE(fresh.library.isOpen());
    EXPECT_EQ(fresh.net.get_lastDownloadFacts().nxeBadLine, 4) << bad;
  }
}

TEST_F(DownloadTest, ProgramIdOfTheDeviceIsReadOnlyWhenAsked) {
  device.SetProgramId({0x80, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(net.DownloadDevice(), OstraneResult_succeed);
  for (const auto& call : DeviceSends(nm::kReadMemory)) {
    EXPECT_NE(call.data, (Request{1, 0, 13, 8}));
  }
}

TEST_F(DownloadTest, OldFirmwareGetsThePatchedImage) {
  net.put_firmwareForNoPatch(8);
  device.firmware = 7;
  Prepare(
      *this,
      {ProgramIdRecord(), NxeLine(0x4000, {1, 2}), NxeLine(0xF043, {0x11, 0x22, 0x33}), kEndRecord},
      Xif("4.0", 30, 0, {}, kProgramIdLine, "3 15 7 0 0"));
  ASSERT_EQ(net.DownloadDevice(), OstraneResult_succeed);
  const auto writes = recorder.Texts(16);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[2], "Writing device's memory at [0xF043] : AAE96D ...");
  EXPECT_EQ(writes[3], "Writing device's memory at [0xF043] : 112233 ...");
}

TEST_F(DownloadTest, WalkTakesTheDeviceToApplicationlessOffline) {
  const struct {
    std::uint8_t state;
    std::vector<Request> walk;
  } cases[] = {
      {4, {{0}, {3, 3}}},          // configured -> 12 -> 11
      {2, {{3, 4}, {0}, {3, 3}}},  // unconfigured -> 4 -> 12 -> 11
      {12, {{3, 3}}},
      {0, {{0}}},  // taken for configured; the device then reports a state the walk leaves
      {11, {}},
      {3, {}},
      {6, {}},  // hard off-line is left alone
  };
  for (const auto& c : cases) {
    EmulatedEngine fresh;
    Prepare(fresh);
    fresh.device.nodeState = c.state;
    EXPECT_EQ(fresh.net.DownloadDevice(), OstraneResult_succeed) << int{c.state};
    EXPECT_EQ(WalkRequests(fresh), c.walk) << int{c.state};
    // One status query before the walk and one after each change.
    std::size_t queries = 0;
    for (const auto& [code, data] : DeviceRequests(fresh)) {
      if (code == nm::kReadMemory && data[2] == 24) {
        break;
      }
      if (code == nm::kQueryStatus) {
        ++queries;
      }
    }
    EXPECT_EQ(queries, c.walk.size() + 1) << int{c.state};
  }
}

TEST_F(DownloadTest, WalkGivesUpAfterEightStateChanges) {
  device.stuck = true;
  EXPECT_EQ(net.DownloadDevice(), OstraneResult_errsettingmode);
  EXPECT_EQ(WalkRequests(*this), std::vector<Request>(8, Request{0}));
  EXPECT_EQ(recorder.Codes(), (Codes{0, 18, 1, 2, 3, 4, 32, 19}));
}

TEST_F(DownloadTest, UnusableBufferSizesGiveOneWarningAndFifteenByteBlocks) {
  const std::function<void(EmulatedEngine&)> arrangements[] = {
      [](EmulatedEngine& e) {
        e.device.failWhen = [](const fake::FakeCall& c) {
          return IsRequest(c, nm::kReadMemory, {1, 0, 24, 2});
        };
      },
      [](EmulatedEngine& e) { e.device.readOnly[25] = 0x22; },  // 20-byte buffers
      // Block size usable (min(66 - 6, 30 - 22) - 5 = 3), second limit not (20 - 22 < 1): the
      // 6-byte domain takes 22 bytes of each 20-byte application output buffer.
      [](EmulatedEngine& e) {
        e.device.domainLength = 6;
        e.device.readOnly[25] = 0x27;
      },
  };
  for (const auto& arrange : arrangements) {
    EmulatedEngine fresh;
    Prepare(fresh);
    arrange(fresh);
    EXPECT_EQ(fresh.net.DownloadDevice(), OstraneResult_succeed);
    const auto& events = fresh.recorder.events;
    ASSERT_EQ(
        std::count_if(events.begin(), events.end(), [](const Event& e) { return e.code == 20; }),
        1);
    const auto warning =
        std::find_if(events.begin(), events.end(), [](const Event& e) { return e.code == 20; });
    EXPECT_EQ(warning->type, tDownloadTypeEvent_warning);
    EXPECT_EQ(warning->text, "Error reading buffers size. Using defaults.");
    EXPECT_EQ((warning - 1)->code, tDownloadCodeEvent_getbuffersize);
    const auto writes = fresh.device.ImageWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes.size(), 15u);  // the 24-byte record in two requests
    EXPECT_EQ(writes[1].address, 0xF00F);
    EXPECT_EQ(writes[1].bytes.size(), 9u);
  }
}

TEST_F(DownloadTest, AddressTableLeftAloneWhenItsSizeIsUnknownOrZero) {
  const std::function<void(EmulatedEngine&)> arrangements[] = {
      [](EmulatedEngine& e) {
        e.device.failWhen = [](const fake::FakeCall& c) {
          return IsRequest(c, nm::kReadMemory, {1, 0, 22, 1});
        };
      },
      [](EmulatedEngine& e) { e.device.readOnly[22] = 0x0F; },  // high nibble: no entries
  };
  for (const auto& arrange : arrangements) {
    EmulatedEngine fresh;
    Prepare(fresh);
    arrange(fresh);
    EXPECT_EQ(fresh.net.DownloadDevice(), OstraneResult_succeed);
    EXPECT_TRUE(fresh.DeviceSends(nm::kUpdateAddress).empty());
    const Codes codes = fresh.recorder.Codes();
    const auto clear = std::find(codes.begin(), codes.end(), 11);
    ASSERT_NE(clear, codes.end());
    EXPECT_EQ(*(clear + 1), 15);
  }
}

// A fault while the XIF is read for the NV update ends the run with 26: the update's event, the
// close, no success event, and the fault's text kept.
TEST_F(DownloadTest, NvUpdateFaultEndsTheRunWith26AndKeepsItsText) {
  Prepare(*this, kImage, Xif("4.0", 30, 1, {"VAR nviA 0 0 0 0", Flags('0', '0', '0', '2')}));
  EXPECT_EQ(net.DownloadDevice(), OstraneResult_genericxiferror);
  const Codes codes = recorder.Codes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(Codes(codes.end() - 3, codes.end()), (Codes{11, 15, 19}));
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 17), 0);
  EXPECT_NE(net.get_lastErrorString().find("device.xif"), std::string::npos)
      << net.get_lastErrorString();
  EXPECT_FALSE(library.isOpen());
}

// Only faults set the text: a later run that fails with an expected result leaves it alone.
TEST_F(DownloadTest, LastErrorSurvivesALaterRunThatFailsOtherwise) {
  Prepare(*this, kImage, Xif("4.0", 30, 1, {"VAR nviA 0 0 0 0", Flags('0', '0', '0', '2')}));
  ASSERT_EQ(net.DownloadDevice(), OstraneResult_genericxiferror);
  const std::string fault = net.get_lastErrorString();
  ASSERT_FALSE(fault.empty());

  device.readOnly[6] = 4;  // another chip model
  EXPECT_EQ(net.DownloadDevice(), OstraneResult_neuronchipmodeldoesnotmatch);
  EXPECT_EQ(net.get_lastErrorString(), fault);
}

// The opening's failures come back unchanged from the download; the driver it could not open
// is not closed with an event.
TEST_F(DownloadTest, DriverOpenFailuresAreTheDownloadsResultWithoutClosingEvent) {
  const struct {
    const char* why;
    std::function<void(EmulatedEngine&)> arrange;
    OstraneResult result;
  } cases[] = {
      {"driver refused", [](EmulatedEngine& e) { e.library.drvOpenStatus = 7; },
       OstraneResult_cannotopendriver},
      {"local address out of range", [](EmulatedEngine& e) { e.net.put_subnetID(256); },
       OstraneResult_errsettinglocaladdress},
      {"local mode not delivered",
       [](EmulatedEngine& e) {
         e.library.script = {fake::FakeReply::Ok(nm::kUpdateDomain), fake::FakeReply::Silent()};
       },
       OstraneResult_errchangelocalmode},
      {"non-group timer refused", [](EmulatedEngine& e) { e.library.nonGroupTimerStatus = 1; },
       OstraneResult_errsettingnongrouptimer},
  };
  for (const auto& c : cases) {
    EmulatedEngine fresh;
    Prepare(fresh);
    fresh.net.put_localAddressType(OstraneLocalAddressType_mustbeset);
    fresh.net.put_DomainId("4A");
    fresh.net.put_authKey("0102030405FF");
    c.arrange(fresh);
    EXPECT_EQ(fresh.net.DownloadDevice(), c.result) << c.why;
    EXPECT_EQ(fresh.recorder.Codes(), (Codes{0, 18})) << c.why;
    EXPECT_TRUE(DeviceRequests(fresh).empty()) << c.why;
    EXPECT_FALSE(fresh.library.isOpen()) << c.why;
  }
}

TEST_F(DownloadTest, FaultEndsTheRunQuietlyWithItsDescription) {
  for (const bool hostOpened : {false, true}) {
    EmulatedEngine fresh;
    Prepare(fresh);
    // The host's handler takes the image away just before the image stage opens it again.
    fresh.recorder.onEvent = [&fresh](const Event& e) {
      if (e.code == tDownloadCodeEvent_getbuffersize) {
        std::filesystem::remove(fresh.net.get_nxeFile());
      }
    };
    if (hostOpened) {
      ASSERT_EQ(fresh.net.OpenDriver(true), OstraneResult_succeed);
    }
    EXPECT_EQ(fresh.net.DownloadDevice(), OstraneResult_genericdownloaderror);
    EXPECT_NE(fresh.net.get_lastErrorString().find("image.nxe"), std::string::npos)
        << fresh.net.get_lastErrorString();
    EXPECT_EQ(fresh.recorder.events.back().code, tDownloadCodeEvent_getbuffersize);
    EXPECT_EQ(fresh.library.isOpen(), hostOpened);
    EXPECT_EQ(fresh.net.get_driverOpened(), hostOpened);
    EXPECT_TRUE(fresh.device.ImageWrites().empty());
  }
}

}  // namespace
}  // namespace ostrane::test
