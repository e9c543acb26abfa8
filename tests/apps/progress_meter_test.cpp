/*
 * Tests the download progress meter, which reads byte counts out of the engine's event texts and
 * measures each stage's rate from that stage's first counted event. The read-back stage gets
 * counts of its own, separate from the write stage. A last test checks how many data bytes an
 * image file will announce. Each meter reads a clock the test sets by hand, so rates and times
 * come out exact.
 */
#include "apps/ostrane/output/progress_meter.h"

#include <gtest/gtest.h>

#include "apps/ostrane/inputs/nxe_data_size.h"
#include "cli_test_support.h"
#include "engine/download_event.h"

namespace ostrane::cli {
namespace {

using testing::Fixture;
using testing::TempDir;

// Builds the text of a write-memory event. The data is hex at two characters per byte, so 20
// characters announce 10 bytes.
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

  // Two events of 10 bytes make 20 of 40, a half. The rate counts from the first write at 14: 20
  // bytes in 2 seconds is 10 per second, leaving 2 seconds for the last 20 bytes. Elapsed time
  // counts from the meter's start at 10.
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
  // The error takes back the 3 bytes of the last write, leaving the first write's 2. With no total
  // given, there is no fraction and no time left.
  EXPECT_EQ(meter.bytesWritten(), 2);
  EXPECT_FALSE(meter.fraction());
  EXPECT_FALSE(meter.secondsLeft());
}

TEST(ProgressMeterTest, ReadsTheDataOfAWriteEventOnly) {
  EXPECT_EQ(ProgressMeter::WriteEventBytes(WriteEvent("F00D", "0102")), 2);
  EXPECT_EQ(ProgressMeter::WriteEventBytes(WriteEvent("0000", "")), 0);
  // An odd count of hex characters rounds down: three characters give one byte.
  EXPECT_EQ(ProgressMeter::WriteEventBytes(WriteEvent("00A0", "ABC")), 1);
  EXPECT_FALSE(ProgressMeter::WriteEventBytes("Reseting device ..."));
}

std::string VerifiedEvent(const std::string& address, const std::string& counts) {
  return "Verified device's memory at [0x" + address + "] : " + counts + " bytes.";
}

TEST(ProgressMeterTest, TheReadBackIsCountedOnItsOwnFromItsOpeningEvent) {
  double now = 0;
  ProgressMeter meter([&] { return now; }, 40);
  meter.OnEvent(tDownloadCodeEvent_writememory, WriteEvent("F000", std::string(40, 'A')));
  EXPECT_FALSE(meter.verifying());
  now = 10;  // the configuration between the stages does not lower the read-back's rate
  meter.OnEvent(tDownloadCodeEvent_verifymemory, "Verifying device's memory ...");
  EXPECT_TRUE(meter.verifying());
  EXPECT_EQ(meter.bytesDone(), 0);
  EXPECT_FALSE(meter.totalBytes());  // until the first read says it
  now = 12;
  meter.OnEvent(tDownloadCodeEvent_verifiedmemory, VerifiedEvent("F000", "21 of 84"));

  // The written count stays at 20 while the read-back counts on its own. 21 of 84 is a quarter,
  // read from 10 to 12 at 10.5 bytes per second, so the 63 bytes left take 6 seconds.
  EXPECT_EQ(meter.bytesWritten(), 20);
  EXPECT_EQ(meter.bytesDone(), 21);
  EXPECT_EQ(meter.totalBytes(), 84);
  EXPECT_DOUBLE_EQ(*meter.fraction(), 0.25);
  EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 10.5);
  EXPECT_DOUBLE_EQ(*meter.secondsLeft(), 6.0);
}

TEST(ProgressMeterTest, ReadsTheCountsOfAVerifiedEventOnly) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> bytes;
    std::int64_t total;
  };
  // Only two non-negative whole numbers in the form "n of m", with nothing after them, are read.
  // The total is compared only when a value comes back.
  const std::vector<Case> cases = {
      {VerifiedEvent("4000", "21 of 32747"), 21, 32747},
      {VerifiedEvent("FFFF", "0 of 0"), 0, 0},
      {VerifiedEvent("4000", "21 of"), std::nullopt, 0},
      {VerifiedEvent("4000", "-1 of 5"), std::nullopt, 0},
      {VerifiedEvent("4000", "2x of 5"), std::nullopt, 0},
      {VerifiedEvent("4000", "21 of 5 6"), std::nullopt, 0},
      {"Verifying device's memory ...", std::nullopt, 0},
      {WriteEvent("4000", "0102"), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto verified = ProgressMeter::VerifiedEventBytes(c.text);
    ASSERT_EQ(verified.has_value(), c.bytes.has_value()) << c.text;
    if (!verified) continue;
    EXPECT_EQ(verified->bytes, *c.bytes) << c.text;
    EXPECT_EQ(verified->total, c.total) << c.text;
  }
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
  // The first line gives the 3 bytes it carries, though it announces 4. The reset marker adds 0
  // and the third line adds 2. The malformed ":0" stops the count, so the last line is never
  // added.
  EXPECT_EQ(CountNxeDataBytes(nxe), 3 + 2);
  // A missing file and an empty path give no count at all.
  EXPECT_FALSE(CountNxeDataBytes(dir.File("missing.nxe")));
  EXPECT_FALSE(CountNxeDataBytes(""));
}

}  // namespace
}  // namespace ostrane::cli
