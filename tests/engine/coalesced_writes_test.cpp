// Coalesced image writes (the coalesceWrites extension): the device ends with the same memory as
// with one record per request, the requests are as few as the boundaries allow, and every
// record still has its event.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "emulated_engine.h"
#include "engine/coalesced_run.h"

namespace ostrane::test {
namespace {

using Memory = std::map<std::int32_t, std::uint8_t>;

Memory Apply(const std::vector<MemoryWrite>& writes) {
  Memory memory;
  for (const MemoryWrite& w : writes) {
    for (std::size_t i = 0; i < w.bytes.size(); ++i) {
      memory[w.address + static_cast<std::int32_t>(i)] = w.bytes[i];
    }
  }
  return memory;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The requests a coalescing writer needs, worked out from the Intel-hex text alone: contiguous
// data records form one segment, cut at gaps, reset markers and the patched third line; the
// one-byte first line and the patched line are segments of their own, and the restoring write
// of the patch is one more request.
std::size_t ExpectedCoalescedRequests(const std::vector<std::string>& lines, int blockSize,
                                      bool needsPatch) {
  const auto field = [](const std::string& line, std::size_t at, std::size_t digits) {
    return static_cast<int>(std::stoul(line.substr(at, digits), nullptr, 16));
  };
  const auto requests = [blockSize](int bytes) {
    return static_cast<std::size_t>((bytes + blockSize - 1) / blockSize);
  };
  std::size_t total = 0;
  int segmentBytes = 0;
  int segmentEnd = -1;
  const auto close = [&] {
    total += requests(segmentBytes);
    segmentBytes = 0;
    segmentEnd = -1;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const int count = field(line, 1, 2);
    const int address = field(line, 3, 4);
    const int checksum = field(line, line.size() - 2, 2);
    if (i == 0 && count == 1) {
      total += 1;
    } else if (needsPatch && i == 2 && address > 0xF042 && count >= 3) {
      close();
      total += requests(count) + 1;
    } else if (count > 0) {
      if (address != segmentEnd) close();
      segmentBytes += count;
      segmentEnd = address + count;
    } else if (checksum == 0) {
      close();
    }
  }
  close();
  return total;
}

struct ImageRun {
  OstraneResult result;
  std::vector<MemoryWrite> writes;
  std::vector<std::string> events;  // type, code and text of each
};

ImageRun WriteImage(const std::vector<std::string>& lines, bool coalesce, int blockSize,
                    bool needsPatch) {
  EmulatedEngine engine;
  engine.net.put_coalesceWrites(coalesce);
  engine.net.put_nxeFile(engine.dir.Write("image.nxe", lines));
  const OstraneResult result = engine.net.WriteImage(blockSize, needsPatch);
  std::vector<std::string> events;
  for (const Event& e : engine.recorder.events) {
    events.push_back(std::to_string(e.type) + " " + std::to_string(e.code) + " " + e.text);
  }
  return {result, engine.device.ImageWrites(), events};
}

struct ImageCase {
  const char* name;
  std::vector<std::string> lines;
  int blockSize;
  bool needsPatch;
};

std::vector<ImageCase> ImageCases() {
  return {
      {"ContiguousRun",
       {NxeLine(0x0100, Bytes(16)), NxeLine(0x0110, Bytes(16, 16)), NxeLine(0x0120, Bytes(16, 32)),
        kEndRecord},
       20,
       false},
      {"GapsCutTheRun",
       {NxeLine(0x0100, Bytes(8)), NxeLine(0x0108, Bytes(8, 8)), NxeLine(0x0200, Bytes(8, 16)),
        NxeLine(0x0208, Bytes(4, 24)), NxeLine(0x0300, Bytes(3, 28)), kEndRecord},
       15,
       false},
      {"ResetMarkerCutsTheRun",
       {NxeLine(0x0100, Bytes(10)), kResetMarker, NxeLine(0x010A, Bytes(10, 10)), kEndRecord},
       44,
       false},
      {"HeldFirstLineStaysAlone",
       {NxeLine(0x00FF, {0xAA}), NxeLine(0x0100, Bytes(6)), NxeLine(0x0106, Bytes(6, 6)),
        kEndRecord},
       44,
       false},
      {"PatchedLineStaysAlone",
       {NxeLine(0xF000, Bytes(4)), NxeLine(0xF004, Bytes(4, 4)),
        NxeLine(0xF043, {0x11, 0x22, 0x33}), NxeLine(0xF046, Bytes(5, 40)),
        NxeLine(0xF04B, Bytes(5, 50)), kEndRecord},
       44,
       true},
      {"RecordsLongerThanABlock",
       {NxeLine(0x1000, Bytes(40)), NxeLine(0x1028, Bytes(40, 40)), NxeLine(0x1050, Bytes(7, 80))},
       15,
       false},
      {"AnEndRecordDoesNotCutTheRun",
       {NxeLine(0x2000, Bytes(5)), kEndRecord, NxeLine(0x2005, Bytes(5, 5))},
       44,
       false},
  };
}

class CoalescedImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(CoalescedImageTest, SameMemoryAndEventsInTheCountedNumberOfRequests) {
  const ImageCase& c = GetParam();
  const ImageRun plain = WriteImage(c.lines, false, c.blockSize, c.needsPatch);
  const ImageRun merged = WriteImage(c.lines, true, c.blockSize, c.needsPatch);
  ASSERT_EQ(plain.result, OstraneResult_succeed);
  ASSERT_EQ(merged.result, OstraneResult_succeed);
  EXPECT_EQ(Apply(merged.writes), Apply(plain.writes));
  EXPECT_EQ(merged.events, plain.events);
  EXPECT_EQ(merged.writes.size(), ExpectedCoalescedRequests(c.lines, c.blockSize, c.needsPatch));
  for (const MemoryWrite& w : merged.writes) {
    EXPECT_LE(w.bytes.size(), static_cast<std::size_t>(c.blockSize));
  }
  if (c.needsPatch) {
    // The true bytes of the patched line are still the very last write.
    ASSERT_FALSE(merged.writes.empty());
    EXPECT_EQ(merged.writes.back(), plain.writes.back());
  }
}

INSTANTIATE_TEST_SUITE_P(Images, CoalescedImageTest, ::testing::ValuesIn(ImageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoalescedExamplesTest, ExampleImagesLoadTheSameBytesInFewerRequests) {
  const struct {
    const char* file;
    bool needsPatch;
  } cases[] = {{"demo.nxe", false}, {"demo.nxe", true}, {"bench32k.nxe", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto lines = ReadLines(std::string(OSTRANE_EXAMPLES) + "/" + c.file);
    const ImageRun plain = WriteImage(lines, false, 44, c.needsPatch);
    const ImageRun merged = WriteImage(lines, true, 44, c.needsPatch);
    ASSERT_EQ(merged.result, OstraneResult_succeed);
    EXPECT_EQ(Apply(merged.writes), Apply(plain.writes));
    EXPECT_EQ(merged.writes.size(), ExpectedCoalescedRequests(lines, 44, c.needsPatch));
    EXPECT_LE(merged.writes.size(), plain.writes.size());
  }
  // 32-byte records and a 44-byte block: 32 KiB in about 745 requests (ceil(32768 / 44)) plus
  // one per boundary, against one request per record.
  const auto bench = ReadLines(std::string(OSTRANE_EXAMPLES) + "/bench32k.nxe");
  EXPECT_LT(WriteImage(bench, true, 44, false).writes.size(), 760u);
  EXPECT_GT(WriteImage(bench, false, 44, false).writes.size(), 1020u);
}

TEST(CoalescedFailureTest, AFailedMergedRequestEndsTheStageWithoutLaterWrites) {
  EmulatedEngine engine;
  engine.net.put_coalesceWrites(true);
  engine.device.failWhen = [](const fake::FakeCall& call) {
    return call.messageCode == nm::kWriteMemory && RequestAddress(call) == 0x0114;
  };
  engine.net.put_nxeFile(engine.dir.Write(
      "image.nxe", {NxeLine(0x00FF, {0xAA}), NxeLine(0x0100, Bytes(16)),
                    NxeLine(0x0110, Bytes(16, 16)), NxeLine(0x0120, Bytes(16, 32)), kEndRecord}));
  EXPECT_EQ(engine.net.WriteImage(20, false), OstraneResult_errwritememory);
  // 0x0100..0x0113 went out; the request at 0x0114 failed; nothing after it, not the held line.
  EXPECT_EQ(engine.device.ImageWrites(), (std::vector<MemoryWrite>{{0, 0x0100, 0, Bytes(20)}}));
  ASSERT_FALSE(engine.recorder.events.empty());
  EXPECT_EQ(engine.recorder.events.back().code, tDownloadCodeEvent_err_writing);
  EXPECT_TRUE(engine.DeviceSends(nm::kSetNodeMode).empty());
}

TEST(CoalescedFailureTest, RecordsBeforeABadLineAreInTheDevice) {
  EmulatedEngine engine;
  engine.net.put_coalesceWrites(true);
  engine.net.put_nxeFile(engine.dir.Write(
      "image.nxe", {NxeLine(0x0100, Bytes(4)), NxeLine(0x0104, Bytes(4, 4)), "not a record"}));
  EXPECT_EQ(engine.net.WriteImage(44, false), OstraneResult_errnxeformat);
  EXPECT_EQ(engine.device.ImageWrites(), (std::vector<MemoryWrite>{{0, 0x0100, 0, Bytes(8)}}));
  EXPECT_EQ(engine.recorder.Codes(), (std::vector<std::int32_t>{16, 16, 29}));
}

TEST(CoalescedRunTest, TakesBlocksFromTheFrontAndFollowsOnlyItsEnd) {
  CoalescedRun run;
  EXPECT_TRUE(run.Follows(0x1234));
  const std::vector<std::uint8_t> bytes = Bytes(10);
  run.Append(0x0100, bytes);
  EXPECT_TRUE(run.Follows(0x010A));
  EXPECT_FALSE(run.Follows(0x010B));
  EXPECT_FALSE(run.Follows(0x0100));
  EXPECT_THROW(run.Append(0x0200, bytes), std::logic_error);
  const CoalescedRun::Block first = run.TakeBlock(4);
  EXPECT_EQ(first.address, 0x0100);
  EXPECT_EQ(first.bytes, Bytes(4));
  EXPECT_TRUE(run.Follows(0x010A));
  const CoalescedRun::Block rest = run.TakeBlock(100);
  EXPECT_EQ(rest.address, 0x0104);
  EXPECT_EQ(rest.bytes, Bytes(6, 4));
  EXPECT_TRUE(run.empty());
}

}  // namespace
}  // namespace ostrane::test
