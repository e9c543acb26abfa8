// CancelDownload: where a download honours a cancel, what it leaves in the device, and that the
// cancel does not outlive the download it stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulated_engine.h"

namespace ostrane::test {
namespace {

// 24 bytes at 0xF000 holding the device's program ID at 0xF00D, then two more records.
std::string ProgramIdRecord() {
  std::vector<std::uint8_t> data = Bytes(24, 0xA0);
  const std::vector<std::uint8_t> id{0x80, 0x00, 0x0C, 0x50, 0x3C, 0x03, 0x04, 0x56};
  std::copy(id.begin(), id.end(), data.begin() + 13);
  return NxeLine(0xF000, data);
}

const std::vector<std::string> kImage = {ProgramIdRecord(), NxeLine(0x4000, {1, 2, 3, 4}),
                                         NxeLine(0x4004, {5, 6}), kEndRecord};
constexpr std::size_t kImageRecords = 3;

struct CancelCase {
  const char* name;
  std::int32_t atEvent;  // the cancel is made while this event is raised; -1: before the run
  int occurrence;        // ...at its n-th time (from 1)
  OstraneResult result;
  std::size_t imageWrites;  // Write Memory requests of the image that reached the device
  bool deviceTouched;       // any request beyond reads and status queries
};

class DownloadCancelTest : public ::testing::TestWithParam<CancelCase>, protected EmulatedEngine {
 protected:
  void SetUp() override {
    net.put_driverName("lon1");
    net.put_xifFile(dir.Write("device.xif",
                              Xif("4.0", 30, 1, {"VAR nviA 0 0 0 0", Flags('0', '0', '0', '0')})));
    net.put_nxeFile(dir.Write("image.nxe", kImage));
  }

  bool DeviceChanged() const {
    const std::vector<fake::FakeCall> sends = library.Sends();  // a copy: iterate one vector
    return std::any_of(sends.begin(), sends.end(), [](const auto& call) {
      return !call.local && call.messageCode != nm::kQueryStatus &&
             call.messageCode != nm::kReadMemory && call.messageCode != nm::kQueryDomain;
    });
  }
};

TEST_P(DownloadCancelTest, StopsAtACheckPointAndTheNextRunLoadsTheDevice) {
  const CancelCase& c = GetParam();
  int seen = 0;
  recorder.onEvent = [&](const Event& e) {
    if (e.code == c.atEvent && ++seen == c.occurrence) net.CancelDownload();
  };
  if (c.atEvent < 0) net.CancelDownload();

  EXPECT_EQ(net.DownloadDevice(), c.result);
  EXPECT_EQ(device.ImageWrites().size(), c.imageWrites);
  EXPECT_EQ(DeviceChanged(), c.deviceTouched);
  EXPECT_FALSE(library.isOpen());
  EXPECT_FALSE(net.get_cancelRequested());
  const std::vector<std::int32_t> codes = recorder.Codes();
  if (c.result == OstraneResult_downloadcancelled) {
    // The stop is announced once, then the driver is closed and no success follows.
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], tDownloadCodeEvent_err_cancelled);
    EXPECT_EQ(recorder.events[codes.size() - 2].type, tDownloadTypeEven_error);
    EXPECT_EQ(recorder.events[codes.size() - 2].text, "Download cancelled.");
    EXPECT_EQ(codes.back(), tDownloadCodeEvent_closedriver);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), tDownloadCodeEvent_err_cancelled), 1);
  } else {
    EXPECT_EQ(codes.back(), tDownloadCodeEvent_downloadend);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), tDownloadCodeEvent_err_cancelled), 0);
  }

  // Whatever the cancelled run left, the next one starts afresh and loads the whole image.
  recorder.onEvent = nullptr;
  device.writes.clear();
  ASSERT_EQ(net.DownloadDevice(), OstraneResult_succeed);
  EXPECT_EQ(device.ImageWrites().size(), kImageRecords);
  EXPECT_EQ(device.nodeState, 4);
}

INSTANTIATE_TEST_SUITE_P(
    CheckPoints, DownloadCancelTest,
    ::testing::Values(
        CancelCase{"BeforeTheRun", -1, 1, OstraneResult_downloadcancelled, 0, false},
        CancelCase{"WhileTheFilesAreRead", tDownloadCodeEvent_readinginfo, 1,
                   OstraneResult_downloadcancelled, 0, false},
        CancelCase{"BeforeTheStatusQuery", tDownloadCodeEvent_getdevicestate, 1,
                   OstraneResult_downloadcancelled, 0, false},
        // The walk out of service runs to its end; the image stage stops before its first write.
        CancelCase{"DuringTheWalk", tDownloadCodeEvent_setappless, 1,
                   OstraneResult_downloadcancelled, 0, true},
        // The record announced goes out; the cancel is honoured before the next one.
        CancelCase{"MidImage", tDownloadCodeEvent_writememory, 2, OstraneResult_downloadcancelled,
                   2, true},
        // Once the image is whole the configuration is finished rather than left half-done.
        CancelCase{"AfterTheImage", tDownloadCodeEvent_updatechk, 1, OstraneResult_succeed,
                   kImageRecords, true},
        CancelCase{"AtTheLastEvent", tDownloadCodeEvent_downloadend, 1, OstraneResult_succeed,
                   kImageRecords, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadCancelCoalesced, BytesHeldForAMergedRequestAreNotSent) {
  EmulatedEngine e;
  e.net.put_driverName("lon1");
  e.net.put_xifFile(e.dir.Write(
      "device.xif", Xif("4.0", 30, 1, {"VAR nviA 0 0 0 0", Flags('0', '0', '0', '0')})));
  e.net.put_nxeFile(e.dir.Write("image.nxe", kImage));
  e.net.put_coalesceWrites(true);
  int records = 0;
  e.recorder.onEvent = [&](const Event& ev) {
    if (ev.code == tDownloadCodeEvent_writememory && ++records == 2) e.net.CancelDownload();
  };
  EXPECT_EQ(e.net.DownloadDevice(), OstraneResult_downloadcancelled);
  // 0xF000 (24 bytes) and 0x4000 (4 bytes) do not follow each other: the first went out when
  // the second was taken in; the second's bytes were still held when the cancel came.
  ASSERT_EQ(e.device.ImageWrites().size(), 1u);
  EXPECT_EQ(e.device.ImageWrites()[0].address, 0xF000);
}

}  // namespace
}  // namespace ostrane::test
