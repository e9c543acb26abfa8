// The image stage: buffer sizes, one block with its event, and the streaming of an NXE file
// into an emulated device (held-back first line, reset markers, closing reset, failures).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "emulated_engine.h"

namespace ostrane::test {
namespace {

using Codes = std::vector<std::int32_t>;

// Runs the stage with the firmware patch off, so these tests see the plain streaming order.
class ImageWriterTest : public ::testing::Test, protected EmulatedEngine {
 protected:
  // blockSize defaults to 44, above every line used here, so each line goes out as one write.
  OstraneResult WriteImage(const std::vector<std::string>& lines, std::int32_t blockSize = 44) {
    net.put_nxeFile(dir.Write("image.nxe", lines));
    return net.WriteImage(blockSize, false);
  }
};

// --- ReadBufferSizes ------------------------------------------------------------------------

struct BufferCase {
  // What the emulated device answers at read-only offset 24. byte25 is the answer at offset 25.
  std::uint8_t byte24;
  std::uint8_t byte25;
  // The length the emulated device reports for the queried domain.
  std::uint8_t domainLength;
  // The two limits ReadBufferSizes is expected to produce.
  std::int32_t blockSize;
  std::int32_t secondLimit;
};

class BufferSizesTest : public ImageWriterTest, public ::testing::WithParamInterface<BufferCase> {};

// Both limits come from one two-byte read at offset 24 and one domain query. With bytes 0x0B/0xBB,
// domain length 0 gives blockSize 45, 255 gives 42, and 6 gives 39. secondLimit is 5 above
// blockSize in every row but the last (199 and 193).
TEST_P(BufferSizesTest, DerivesBothLimitsFromCodesAndDomainLength) {
  const BufferCase c = GetParam();
  device.readOnly[24] = c.byte24;
  device.readOnly[25] = c.byte25;
  device.domainLength = c.domainLength;
  std::int32_t blockSize = 0;
  std::int32_t secondLimit = 0;
  // Starts true, so the test sees the method clear it on success.
  bool failed = true;
  net.ReadBufferSizes(blockSize, secondLimit, false, failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(blockSize, c.blockSize);
  EXPECT_EQ(secondLimit, c.secondLimit);

  const auto reads = DeviceSends(nm::kReadMemory);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].data, (std::vector<std::uint8_t>{1, 0, 24, 2}));  // mode, offset, 2 bytes
  ASSERT_EQ(DeviceSends(nm::kQueryDomain).size(), 1u);
  // The domain query asks for domain index 0.
  EXPECT_EQ(DeviceSends(nm::kQueryDomain)[0].data, (std::vector<std::uint8_t>{0}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferSizesTest,
    ::testing::Values(BufferCase{0x02, 0x22, 1, -2, 3},     // 20-byte buffers leave no room
                      BufferCase{0xFB, 0xBB, 1, 44, 49},    // byte 24's high nibble is not a code
                      BufferCase{0x0B, 0xBB, 255, 42, 47},  // "Unused" counts as 3 bytes
                      BufferCase{0x0B, 0xBB, 6, 39, 44}, BufferCase{0x0B, 0xBB, 0, 45, 50},
                      // B is byte 25's low nibble (code 0: 255 bytes), C its high one (210).
                      BufferCase{0x0F, 0xF0, 1, 199, 193}));

// Each request fails in turn, with fresh outputs each time. Then a domain length of 7 makes the
// reading fail even though both requests are answered.
TEST_F(ImageWriterTest, BufferSizesFailWhenEitherRequestFails) {
  for (const std::uint8_t failing : {nm::kReadMemory, nm::kQueryDomain}) {
    device.failWhen = [failing](const fake::FakeCall& call) { return call.messageCode == failing; };
    bool failed = false;
    std::int32_t blockSize = 0;
    std::int32_t secondLimit = 0;
    net.ReadBufferSizes(blockSize, secondLimit, false, failed);
    EXPECT_TRUE(failed) << "failing request " << int{failing};
  }
  // Clears the filter so that only the domain length causes the last failure.
  device.failWhen = nullptr;
  device.domainLength = 7;  // not a domain length a device can have
  bool failed = false;
  std::int32_t blockSize = 0;
  std::int32_t secondLimit = 0;
  net.ReadBufferSizes(blockSize, secondLimit, false, failed);
  EXPECT_TRUE(failed);
}

// --- WriteImageBlock ------------------------------------------------------------------------

TEST_F(ImageWriterTest, BlockEventShowsFourDigitAddressAndDataAsGiven) {
  // The event pads the address to four upper-case hex digits and echoes the data text as given,
  // case included. The bytes written are parsed from it, as the final check on "abCD" shows.
  const struct {
    std::int32_t address;
    std::string data;
    std::string text;
  } cases[] = {
      {0xF00D, "0102", "Writing device's memory at [0xF00D] : 0102 ..."},
      {0x00A0, "0102", "Writing device's memory at [0x00A0] : 0102 ..."},
      {0x0000, "00", "Writing device's memory at [0x0000] : 00 ..."},
      {0x1234, "abCD", "Writing device's memory at [0x1234] : abCD ..."},
  };
  for (const auto& c : cases) {
    // Cleared per case so that each case sees exactly one event.
    recorder.events.clear();
    bool failed = true;
    // The count is half the text length, and 15 is the block size.
    net.WriteImageBlock(c.address, static_cast<std::int32_t>(c.data.size() / 2), c.data, 15,
                        failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].type, tDownloadTypeEvent_message);
    EXPECT_EQ(recorder.events[0].code, tDownloadCodeEvent_writememory);
    EXPECT_EQ(recorder.events[0].text, c.text);
  }
  EXPECT_EQ(device.writes.back().bytes, (std::vector<std::uint8_t>{0xAB, 0xCD}));
}

// With block size 15, sixteen bytes go out as 15 bytes at 0x0100 and 1 byte at 0x0100+15 = 0x010F.
// Only one event is raised for the block.
TEST_F(ImageWriterTest, BlockLargerThanBlockSizeGoesOutInPiecesUnderOneEvent) {
  bool failed = true;
  net.WriteImageBlock(0x0100, 16, "000102030405060708090A0B0C0D0E0F", 15, failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(recorder.Codes(), Codes{tDownloadCodeEvent_writememory});
  ASSERT_EQ(device.writes.size(), 2u);
  EXPECT_EQ(device.writes[0], (MemoryWrite{0, 0x0100, 0, Bytes(15)}));
  EXPECT_EQ(device.writes[1], (MemoryWrite{0, 0x010F, 0, {0x0F}}));
}

// "ABC" with count 2 yields 0xAB, then the lone C read as one digit, 0x0C.
TEST_F(ImageWriterTest, BlockReadsALoneLastDigitAsOneDigit) {
  bool failed = true;
  net.WriteImageBlock(0x0100, 2, "ABC", 15, failed);
  EXPECT_FALSE(failed);
  ASSERT_EQ(device.writes.size(), 1u);
  EXPECT_EQ(device.writes[0].bytes, (std::vector<std::uint8_t>{0xAB, 0x0C}));
}

// The event is raised before the data is parsed, so the bad digit throws after the event and
// before any write is sent.
TEST_F(ImageWriterTest, BlockWithNonHexDataIsAFaultAfterItsEvent) {
  bool failed = false;
  EXPECT_THROW(net.WriteImageBlock(0x0100, 2, "01G2", 15, failed), std::runtime_error);
  EXPECT_EQ(recorder.Codes(), Codes{tDownloadCodeEvent_writememory});
  EXPECT_TRUE(DeviceSends(nm::kWriteMemory).empty());
}

// Starts false, so the test sees the method set it.
TEST_F(ImageWriterTest, BlockReportsAFailedWrite) {
  device.failWhen = [](const fake::FakeCall& call) { return call.messageCode == nm::kWriteMemory; };
  bool failed = false;
  net.WriteImageBlock(0x0100, 1, "01", 15, failed);
  EXPECT_TRUE(failed);
}

// --- WriteImage -----------------------------------------------------------------------------

TEST_F(ImageWriterTest, OneByteFirstLineIsWrittenAfterAllOthersThenTheDeviceIsReset) {
  // The single-byte first line is held back and written after the rest. The last event, code 14,
  // is "Reseting device ...", and the last send is kSetNodeMode with 2. No status clear or query
  // follows this closing reset.
  ASSERT_EQ(WriteImage({NxeLine(0x0100, {0xAA}), NxeLine(0x0200, {1, 2}), NxeLine(0x0300, {3}),
                        kEndRecord}),
            OstraneResult_succeed);
  EXPECT_EQ(device.ImageWrites(),
            (std::vector<MemoryWrite>{
                {0, 0x0200, 0, {1, 2}}, {0, 0x0300, 0, {3}}, {0, 0x0100, 0, {0xAA}}}));
  EXPECT_EQ(recorder.Codes(), (Codes{16, 16, 16, 14}));
  EXPECT_EQ(recorder.events.back().text, "Reseting device ...");
  const auto sends = library.Sends();
  EXPECT_EQ(sends.back().messageCode, nm::kSetNodeMode);
  EXPECT_EQ(sends.back().data, (std::vector<std::uint8_t>{2}));  // application reset
  EXPECT_TRUE(DeviceSends(nm::kClearStatus).empty());
  EXPECT_TRUE(DeviceSends(nm::kQueryStatus).empty());
}

// A two-byte first line is not held back, so the writes follow file order.
TEST_F(ImageWriterTest, OnlyTheFirstLineIsHeldBack) {
  ASSERT_EQ(WriteImage({NxeLine(0x0100, {1, 2}), NxeLine(0x0200, {3}), kEndRecord}),
            OstraneResult_succeed);
  EXPECT_EQ(device.ImageWrites(),
            (std::vector<MemoryWrite>{{0, 0x0100, 0, {1, 2}}, {0, 0x0200, 0, {3}}}));
}

// Each marker adds events 13, 14 and 6 after the preceding write, with one clear, one mode set and
// one status query. The last item before the end record is a marker, so no closing reset is added:
// 8 codes, 2 resets.
TEST_F(ImageWriterTest, EveryResetMarkerResetsTheDeviceAndNoResetIsAddedAtTheEnd) {
  ASSERT_EQ(WriteImage({NxeLine(0x0100, {1, 2}), kResetMarker, NxeLine(0x0200, {3, 4}),
                        kResetMarker, kEndRecord}),
            OstraneResult_succeed);
  EXPECT_EQ(recorder.Codes(), (Codes{16, 13, 14, 6, 16, 13, 14, 6}));
  EXPECT_EQ(recorder.Texts(6), (std::vector<std::string>(2, "Waiting for device after reset ...")));
  EXPECT_EQ(DeviceSends(nm::kClearStatus).size(), 2u);
  EXPECT_EQ(DeviceSends(nm::kSetNodeMode).size(), 2u);
  EXPECT_EQ(DeviceSends(nm::kQueryStatus).size(), 2u);  // the device answers at once
}

// The status clear is refused and the device answers no status query. The stage still succeeds,
// after exactly five queries.
TEST_F(ImageWriterTest, ResetMarkerWaitsForAtMostFiveUnansweredStatusQueries) {
  device.silentStatusQueries = 1000;
  device.failWhen = [](const fake::FakeCall& call) { return call.messageCode == nm::kClearStatus; };
  ASSERT_EQ(WriteImage({NxeLine(0x0100, {1, 2}), kResetMarker, kEndRecord}), OstraneResult_succeed);
  EXPECT_EQ(DeviceSends(nm::kQueryStatus).size(), 5u);
  EXPECT_EQ(recorder.Codes(), (Codes{16, 13, 14, 6}));
}

// The reset at a marker is not looked at: a device that refuses it is still waited for, the
// image goes on, and the marker counts as the stage's reset.
TEST_F(ImageWriterTest, RefusedResetAtAMarkerIsIgnored) {
  // The mode set is sent once and refused, but status queries still follow. The codes end with the
  // second line's write event 16, with no closing 14, because the marker counted as the reset.
  device.failWhen = [](const fake::FakeCall& call) { return call.messageCode == nm::kSetNodeMode; };
  ASSERT_EQ(
      WriteImage({NxeLine(0x0100, {1, 2}), kResetMarker, NxeLine(0x0200, {3, 4}), kEndRecord}),
      OstraneResult_succeed);
  EXPECT_EQ(device.ImageWrites(),
            (std::vector<MemoryWrite>{{0, 0x0100, 0, {1, 2}}, {0, 0x0200, 0, {3, 4}}}));
  EXPECT_EQ(recorder.Codes(), (Codes{16, 13, 14, 6, 16}));
  EXPECT_EQ(DeviceSends(nm::kSetNodeMode).size(), 1u);
  EXPECT_FALSE(DeviceSends(nm::kQueryStatus).empty());
}

// An end record in the middle does not stop the stage: the line after it is written, and a closing
// reset (14) follows because no marker occurred.
TEST_F(ImageWriterTest, EndRecordInTheMiddleIsPassedOver) {
  ASSERT_EQ(WriteImage({NxeLine(0x0100, {1, 2}), kEndRecord, NxeLine(0x0200, {3, 4})}),
            OstraneResult_succeed);
  EXPECT_EQ(device.ImageWrites().size(), 2u);
  EXPECT_EQ(recorder.Codes(), (Codes{16, 16, 14}));
}

// The empty last line is a bad format. The stage stops with error 29 after writing only the second
// line, so the held first line and the closing reset are never sent. The end record before that
// line does not end reading.
TEST_F(ImageWriterTest, BadLineEndsTheStageWithoutHeldWriteOrClosingReset) {
  EXPECT_EQ(WriteImage({NxeLine(0x0100, {0xAA}), NxeLine(0x0200, {1, 2}), kEndRecord, ""}),
            OstraneResult_errnxeformat);
  EXPECT_EQ(device.ImageWrites(), (std::vector<MemoryWrite>{{0, 0x0200, 0, {1, 2}}}));
  EXPECT_EQ(recorder.Codes(), (Codes{16, 29}));
  EXPECT_EQ(recorder.events.back().type, tDownloadTypeEven_error);
  EXPECT_EQ(recorder.events.back().text, "Error reading NXE file (bad format).");
  EXPECT_TRUE(DeviceSends(nm::kSetNodeMode).empty());
}

// In the first case the first write sent fails, so nothing is written. In the second the held
// first line fails after the other two succeed. In neither case is a closing reset sent.
TEST_F(ImageWriterTest, FailedWriteStopsTheStage) {
  const struct {
    std::uint16_t failingAddress;
    std::vector<MemoryWrite> written;
  } cases[] = {
      {0x0200, {}},                                             // a record in its turn
      {0x0100, {{0, 0x0200, 0, {1, 2}}, {0, 0x0300, 0, {3}}}},  // the held first line
  };
  for (const auto& c : cases) {
    // A fresh engine per case keeps the filter, writes and events of one case away from the other.
    EmulatedEngine fresh;
    fresh.device.failWhen = [&c](const fake::FakeCall& call) {
      return call.messageCode == nm::kWriteMemory && RequestAddress(call) == c.failingAddress;
    };
    fresh.net.put_nxeFile(fresh.dir.Write(
        "image.nxe",
        {NxeLine(0x0100, {0xAA}), NxeLine(0x0200, {1, 2}), NxeLine(0x0300, {3}), kEndRecord}));
    EXPECT_EQ(fresh.net.WriteImage(44, false), OstraneResult_errwritememory);
    EXPECT_EQ(fresh.device.ImageWrites(), c.written);
    ASSERT_FALSE(fresh.recorder.events.empty());
    EXPECT_EQ(fresh.recorder.events.back().code, tDownloadCodeEvent_err_writing);
    EXPECT_EQ(fresh.recorder.events.back().text, "Error writing memory.");
    EXPECT_TRUE(fresh.DeviceSends(nm::kSetNodeMode).empty());  // no closing reset
  }
}

TEST_F(ImageWriterTest, MissingFileIsAFault) {
  // The path names a file that was never created, the written empty file plus a suffix. Opening it
  // throws before anything is sent.
  net.put_nxeFile(dir.Write("image.nxe", {}) + ".missing");
  EXPECT_THROW(net.WriteImage(44, false), std::runtime_error);
  EXPECT_TRUE(library.Sends().empty());
}

}  // namespace
}  // namespace ostrane::test
