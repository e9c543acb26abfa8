// The firmware patch: its checksum and patched record, and where the image stage writes the
// patched third line and puts the true bytes back.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "emulated_engine.h"

namespace ostrane::test {
namespace {

using Codes = std::vector<std::int32_t>;

// Each expected checksum is the byte that brings the sum of the text's bytes to zero modulo 256.
// For "E96D", 0xE9+0x6D = 0x156, whose low byte is 0x56, and 0x100-0x56 = 0xAA. For "E96DA7" the
// sum is 0x1FD, giving 0x03. Empty text sums to zero.
TEST(HexChecksumTest, MakesTheBytesAddUpToZero) {
  const struct {
    std::string text;
    std::int32_t checksum;
  } cases[] = {
      {"", 0},          {"00", 0},      {"E96D", 0xAA},
      {"E96DA7", 0x03}, {"e96d", 0xAA}, {"F", 0xF1},  // a lone last character is one digit
      {"0100", 0xFF},   {"E9X6", 0},                  // a character that is not hexadecimal gives 0
  };
  for (const auto& c : cases) {
    // Starts at -1, so a call that never writes its output fails every case, including the cases
    // expecting 0.
    std::int32_t checksum = -1;
    cNetwork::HexChecksum(c.text, checksum);
    EXPECT_EQ(checksum, c.checksum) << c.text;
  }
}

// The patched data is a checksum byte, then E9 6D, then the record's own bytes from the fourth on.
// The checksum covers everything after it: for "aabbcc0102", E9+6D+01+02 = 0x159, so the first
// byte is 0xA7.
TEST(PatchImageRecordTest, ReplacesTheFirstThreeBytesAndKeepsTheRest) {
  const struct {
    std::string data;
    std::string patched;
  } cases[] = {
      {"112233", "AAE96D"},
      {"112233A7", "03E96DA7"},  // leading zero of the checksum byte
      {"aabbcc0102", "A7E96D0102"},
  };
  for (const auto& c : cases) {
    // The count is half the hex length. Address and checksum must be carried over unchanged, and
    // the last check shows the source record is left as it was.
    const NxeRecord record{static_cast<std::int32_t>(c.data.size() / 2), 0xF043, c.data, 0x5A};
    NxeRecord patched;
    cNetwork::PatchImageRecord(record, patched);
    EXPECT_EQ(patched.data, c.patched);
    EXPECT_EQ(patched.count, record.count);
    EXPECT_EQ(patched.address, record.address);
    EXPECT_EQ(patched.checksum, record.checksum);
    EXPECT_EQ(record.data, c.data);
  }
}

// A two-byte record has no third byte to replace, so the patch throws instead of producing a
// shorter record.
TEST(PatchImageRecordTest, RefusesARecordWithoutThreeBytes) {
  NxeRecord patched;
  EXPECT_THROW(cNetwork::PatchImageRecord(NxeRecord{2, 0xF043, "1122", 0}, patched),
               std::invalid_argument);
}

// Mixes in EmulatedEngine, which supplies the net, dir, device, recorder and library used below.
class FirmwarePatchTest : public ::testing::Test, protected EmulatedEngine {
 protected:
  // A held one-byte first line, a second line, the candidate third line, and the end record.
  OstraneResult WriteImage(std::uint16_t thirdAddress, const std::vector<std::uint8_t>& thirdData,
                           bool needsPatch = true) {
    // The one-byte first line is held back and written after the others, so the patched third line
    // is not the final write. The true bytes are put back after the held line.
    net.put_nxeFile(dir.Write("image.nxe", {NxeLine(0x0100, {0x55}), NxeLine(0x0200, {1, 2}),
                                            NxeLine(thirdAddress, thirdData), kEndRecord}));
    // 44 is the block size, large enough that each line here goes out in one write. The second
    // argument says whether the firmware needs the patch.
    return net.WriteImage(44, needsPatch);
  }
};

// Expected order: the second line, the patched third line, the held first line, then the write
// restoring the true third-line bytes. Code 14 follows the four write events as the stage's
// closing event.
TEST_F(FirmwarePatchTest, ThirdLineAboveF042IsPatchedAndRestoredAsTheLastWrite) {
  ASSERT_EQ(WriteImage(0xF043, {0x11, 0x22, 0x33}), OstraneResult_succeed);
  EXPECT_EQ(recorder.Texts(16), (std::vector<std::string>{
                                    "Writing device's memory at [0x0200] : 0102 ...",
                                    "Writing device's memory at [0xF043] : AAE96D ...",
                                    "Writing device's memory at [0x0100] : 55 ...",
                                    "Writing device's memory at [0xF043] : 112233 ...",
                                }));
  // The writes the device received match the four events, in the same order and with the same
  // bytes.
  EXPECT_EQ(device.ImageWrites(), (std::vector<MemoryWrite>{
                                      {0, 0x0200, 0, {1, 2}},
                                      {0, 0xF043, 0, {0xAA, 0xE9, 0x6D}},
                                      {0, 0x0100, 0, {0x55}},
                                      {0, 0xF043, 0, {0x11, 0x22, 0x33}},
                                  }));
  EXPECT_EQ(recorder.Codes(), (Codes{16, 16, 16, 16, 14}));
}

// Only three bytes of a four-byte line are replaced. The patch's checksum covers E9 6D A7, giving
// 0x03, and the restore writes back only 11 22 33, leaving 0xA7 in place.
TEST_F(FirmwarePatchTest, RestoringWritePutsBackOnlyTheThreeReplacedBytes) {
  ASSERT_EQ(WriteImage(0xF100, {0x11, 0x22, 0x33, 0xA7}), OstraneResult_succeed);
  const auto writes = device.ImageWrites();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[1], (MemoryWrite{0, 0xF100, 0, {0x03, 0xE9, 0x6D, 0xA7}}));
  EXPECT_EQ(writes[3], (MemoryWrite{0, 0xF100, 0, {0x11, 0x22, 0x33}}));
}

// Each case must write the three lines unchanged, with the held first line last and no fourth,
// restoring write.
TEST_F(FirmwarePatchTest, LinesThatDoNotQualifyAreWrittenUnpatched) {
  const struct {
    const char* why;
    std::uint16_t address;
    std::vector<std::uint8_t> data;
    bool needsPatch;
  } cases[] = {
      {"at 0xF042", 0xF042, {0x11, 0x22, 0x33}, true},
      {"firmware needs no patch", 0xF043, {0x11, 0x22, 0x33}, false},
      // Too short to carry the patch bytes: nothing could be put back afterwards.
      {"two data bytes", 0xF043, {0x11, 0x22}, true},
  };
  for (const auto& c : cases) {
    // A fresh engine per case keeps one case's writes and events out of the next.
    EmulatedEngine fresh;
    fresh.net.put_nxeFile(
        fresh.dir.Write("image.nxe", {NxeLine(0x0100, {0x55}), NxeLine(0x0200, {1, 2}),
                                      NxeLine(c.address, c.data), kEndRecord}));
    ASSERT_EQ(fresh.net.WriteImage(44, c.needsPatch), OstraneResult_succeed) << c.why;
    EXPECT_EQ(fresh.device.ImageWrites(), (std::vector<MemoryWrite>{
                                              {0, 0x0200, 0, {1, 2}},
                                              {0, c.address, 0, c.data},
                                              {0, 0x0100, 0, {0x55}},
                                          }))
        << c.why;
  }
}

// The two-byte first line is not held back. Only the line in third position is a patch candidate,
// here 0x0300, which is below the threshold. 0xF043 and 0xF050 sit second and fourth, so both are
// written as given although needsPatch is true.
TEST_F(FirmwarePatchTest, OnlyTheThirdLineIsACandidate) {
  net.put_nxeFile(
      dir.Write("image.nxe", {NxeLine(0x0200, {1, 2}), NxeLine(0xF043, {1, 2, 3}),
                              NxeLine(0x0300, {4, 5}), NxeLine(0xF050, {6, 7, 8}), kEndRecord}));
  ASSERT_EQ(net.WriteImage(44, true), OstraneResult_succeed);
  EXPECT_EQ(device.ImageWrites(), (std::vector<MemoryWrite>{
                                      {0, 0x0200, 0, {1, 2}},
                                      {0, 0xF043, 0, {1, 2, 3}},
                                      {0, 0x0300, 0, {4, 5}},
                                      {0, 0xF050, 0, {6, 7, 8}},
                                  }));
}

// failingAddress picks the one write the device refuses, and written lists what ImageWrites must
// show afterwards. In the first case the patch never lands, so there is nothing to restore. In the
// second the patch is in place when 0x0300 fails, and the stage still stops without restoring it.
TEST_F(FirmwarePatchTest, NoRestoringWriteAfterAFailure) {
  const struct {
    const char* why;
    std::vector<std::string> lines;
    std::uint16_t failingAddress;
    std::vector<MemoryWrite> written;
  } cases[] = {
      {"patched line fails",
       {NxeLine(0x0200, {1, 2}), NxeLine(0x0210, {3, 4}), NxeLine(0xF043, {0x11, 0x22, 0x33}),
        NxeLine(0x0300, {5, 6}), kEndRecord},
       0xF043,
       {{0, 0x0200, 0, {1, 2}}, {0, 0x0210, 0, {3, 4}}}},
      {"later line fails",
       {NxeLine(0x0200, {1, 2}), NxeLine(0x0210, {3, 4}), NxeLine(0xF043, {0x11, 0x22, 0x33}),
        NxeLine(0x0300, {5, 6}), kEndRecord},
       0x0300,
       {{0, 0x0200, 0, {1, 2}}, {0, 0x0210, 0, {3, 4}}, {0, 0xF043, 0, {0xAA, 0xE9, 0x6D}}}},
  };
  for (const auto& c : cases) {
    EmulatedEngine fresh;
    // Captures c by reference, which holds because the lambda runs only inside this iteration,
    // while c is alive.
    fresh.device.failWhen = [&c](const fake::FakeCall& call) {
      return call.messageCode == nm::kWriteMemory && RequestAddress(call) == c.failingAddress;
    };
    fresh.net.put_nxeFile(fresh.dir.Write("image.nxe", c.lines));
    EXPECT_EQ(fresh.net.WriteImage(44, true), OstraneResult_errwritememory) << c.why;
    EXPECT_EQ(fresh.device.ImageWrites(), c.written) << c.why;
    // The stage's last event is the write error, not a reset.
    EXPECT_EQ(fresh.recorder.events.back().code, tDownloadCodeEvent_err_writing) << c.why;
    // Failed attempts included, nothing was sent after the failing write.
    EXPECT_EQ(fresh.library.Sends().back().messageCode, nm::kWriteMemory) << c.why;
    EXPECT_EQ(RequestAddress(fresh.library.Sends().back()), c.failingAddress) << c.why;
  }
}

// The restoring write is the image stage's last: when it fails, the stage ends with its result
// and nothing, not even the closing reset, is sent after it.
TEST_F(FirmwarePatchTest, FailedRestoringWriteEndsTheStageWithItsResult) {
  // Refuses only the restoring write: it has the patch's address, but its last byte is 0x33 rather
  // than 0x6D.
  device.failWhen = [](const fake::FakeCall& call) {
    return call.messageCode == nm::kWriteMemory && RequestAddress(call) == 0xF043 &&
           call.data.back() == 0x33;  // the true bytes 112233, not the patch AAE96D
  };
  EXPECT_EQ(WriteImage(0xF043, {0x11, 0x22, 0x33}), OstraneResult_errwritememory);
  EXPECT_EQ(device.ImageWrites(), (std::vector<MemoryWrite>{
                                      {0, 0x0200, 0, {1, 2}},
                                      {0, 0xF043, 0, {0xAA, 0xE9, 0x6D}},
                                      {0, 0x0100, 0, {0x55}},
                                  }));
  // Four write events, the restore's included, then error code 30 where a successful stage would
  // end with 14.
  EXPECT_EQ(recorder.Codes(), (Codes{16, 16, 16, 16, 30}));
  EXPECT_EQ(recorder.events.back().text, "Error writing memory.");
  const auto sends = library.Sends();
  ASSERT_FALSE(sends.empty());
  EXPECT_EQ(sends.back().messageCode, nm::kWriteMemory);
  // The refused restore is the last send, so no reset followed it.
  EXPECT_EQ(sends.back().data.back(), 0x33);
}

}  // namespace
}  // namespace ostrane::test
