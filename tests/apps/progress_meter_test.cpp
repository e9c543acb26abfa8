#include "apps/ostrane/output/progress_meter.h"

#include <gtest/gtest.h>

#include "apps/ostrane/inputs/nxe_data_size.h"
#include "cli_test_support.h"
#include "engine/download_event.h"

namespace ostrane::cli {
namespace {

using testing::Fixture;
using testing::TempDir;

std::string WriteEvent(const std::string& address, const std::string& data) {
  return "Writing device's memory at [0x" + address + "] : " + data + " ...";
}

TEST(ProgressMeterTest, CountsTheAnnouncedBytesAgainstTheTotal) {
  double now = 10;
  ProgressMeter meter([&] { return now; }, 40);
  meter.OnEvent(tDownloadCodeEvent_getbuffersize, "Getting device's buffers size ...");
  now = 14;  // the checks before the image do not lower the rate
  meter.OnEvent(tDownloadCodeEvent_writememory, WriteEvent("F000", std::string(20, 'A')));
  now = 16;
  meter.OnEvent(tDownloadCodeEvent_writememory, WriteEvent("F00A", std::string(20, 'B')));

  EXPECT_EQ(meter.bytesWritten(), 20);
  EXPECT_DOUBLE_EQ(*meter.fraction(), 0.5);
  EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 10.0);
  EXPECT_DOUBLE_EQ(*meter.secondsLeft(), 2.0);
  EXPECT_DOUBLE_EQ(meter.elapsedSeconds(), 6.0);
}

TEST(ProgressMeterTest, AFailedWriteTakesItsRecordBack) {
  double now = 0;
  ProgressMeter meter([&] { return now; }, std::nullopt);
  meter.OnEvent(tDownloadCodeEvent_writememory, WriteEvent("F000", "0102"));
  meter.OnEvent(tDownloadCodeEvent_writememory, WriteEvent("F002", "030405"));
  meter.OnEvent(tDownloadCodeEvent_err_writing, "Error writing memory.");
  EXPECT_EQ(meter.bytesWritten(), 2);
  EXPECT_FALSE(meter.fraction());
  EXPECT_FALSE(meter.secondsLeft());
}

TEST(ProgressMeterTest, ReadsTheDataOfAWriteEventOnly) {
  EXPECT_EQ(ProgressMeter::WriteEventBytes(WriteEvent("F00D", "0102")), 2);
  EXPECT_EQ(ProgressMeter::WriteEventBytes(WriteEvent("0000", "")), 0);
  EXPECT_EQ(ProgressMeter::WriteEventBytes(WriteEvent("00A0", "ABC")), 1);
  EXPECT_FALSE(ProgressMeter::WriteEventBytes("Reseting device ..."));
}

TEST(NxeDataSizeTest, CountsWhatTheImageStageWillAnnounce) {
  EXPECT_EQ(CountNxeDataBytes(Fixture("cli.nxe")), 13);

  TempDir dir;
  // A short line counts the characters it has; a reset marker counts nothing; counting stops
  // at a line the image stage cannot read, as the download does.
  const std::string nxe = dir.Write("short.nxe",
                                    ":04F00000AABBCC\r"
                                    ":0000000000\r\n"
                                    ":02F1000011223344\n"
                                    ":0\n"
                                    ":02F2000011220000\n");
  EXPECT_EQ(CountNxeDataBytes(nxe), 3 + 2);
  EXPECT_FALSE(CountNxeDataBytes(dir.File("missing.nxe")));
  EXPECT_FALSE(CountNxeDataBytes(""));
}

}  // namespace
}  // namespace ostrane::cli
