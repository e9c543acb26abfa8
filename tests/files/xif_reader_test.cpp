#include "files/xif_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "files/scratch_file.h"
#include "files/shared_corpus.h"

namespace ostrane {
namespace {

// An XIF whose significant lines 4 and 6 are the ones given.
std::string XifWith(const std::string& line4, const std::string& line6) {
  return test::CrLf({"File: test.xif XIF Version 4.0", "Copyright", "Run on a test machine", line4,
                     "2 15 1 16 0 3 3 3 3 3 3 13 13 13 13 7 0 10 3", line6, "*"});
}

constexpr std::int16_t kUntouched = -99;
const std::string kUntouchedId = "untouched";

struct Identification {
  bool failed;
  std::int16_t modelNo = kUntouched;
  std::int16_t firmware = kUntouched;
  std::string programID = kUntouchedId;
};

Identification Read(const std::string& path) {
  Identification id{};
  id.failed = ReadXifInformation(path, id.modelNo, id.firmware, id.programID);
  return id;
}

struct LayoutCase {
  const char* name;
  std::string line4;
  std::string line6;
  bool failed;
  std::string programID;
  std::int16_t modelNo;
  std::int16_t firmware;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class XifLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(XifLayout, ReadsProgramIdModelAndFirmware) {
  const auto& c = GetParam();
  const test::ScratchFile file("layout.xif", XifWith(c.line4, c.line6));
  const Identification id = Read(file.path());
  EXPECT_EQ(id.failed, c.failed);
  EXPECT_EQ(id.programID, c.programID);
  EXPECT_EQ(id.modelNo, c.modelNo);
  EXPECT_EQ(id.firmware, c.firmware);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XifLayout,
    ::testing::Values(
        LayoutCase{"Colons", "80:00:0C:50:3C:03:04:56 15", "3 15 16 0 0", false, "80000C503C030456",
                   3, 16},
        LayoutCase{"Hyphens", "80-00-0C-50-3C-03-04-56 15", "3 15 16 0 0", false,
                   "80000C503C030456", 3, 16},
        LayoutCase{"Blanks", "80 00 0C 50 3C 03 04 56", "3 15 16 0", false, "80000C503C030456", 3,
                   16},
        LayoutCase{"LowerCaseKept", "80:00:0c:50:3c:03:04:5a", "3 15 16 0", false,
                   "80000c503c03045a", 3, 16},
        LayoutCase{"ShortLine4", "80:00:0C:50", "3 15 16 0", false, "80000C50", 3, 16},
        LayoutCase{"OddLengthLine4", "80:00:0C:5", "3 15 16 0", false, "80000C5", 3, 16},
        LayoutCase{"HalfRoundsUpToEven", "80:00:0C:50:3C:03:04:56", "3.5 15 16 0", false,
                   "80000C503C030456", 4, 16},
        LayoutCase{"HalfRoundsDownToEven", "80:00:0C:50:3C:03:04:56", "2.5 15 2.5 0", false,
                   "80000C503C030456", 2, 2},
        LayoutCase{"HexModel", "80:00:0C:50:3C:03:04:56", "&H24 1 &H15 1", false,
                   "80000C503C030456", 36, 21},
        // Failures: the ID of line 4 is kept, model and firmware are left as they were.
        LayoutCase{"NothingAfterThirdField", "80:00:0C:50:3C:03:04:56", "3 15 16", true,
                   "80000C503C030456", kUntouched, kUntouched},
        // The spaces that end the line are trimmed before the third space is looked for.
        LayoutCase{"TrailingSpacesAfterThirdField", "80:00:0C:50:3C:03:04:56", "3 15 16   ", true,
                   "80000C503C030456", kUntouched, kUntouched},
        LayoutCase{"OneSpace", "80:00:0C:50:3C:03:04:56", "3 15", true, "80000C503C030456",
                   kUntouched, kUntouched},
        LayoutCase{"NoSpace", "80:00:0C:50:3C:03:04:56", "3", true, "80000C503C030456", kUntouched,
                   kUntouched},
        LayoutCase{"ModelOutOfRange", "80:00:0C:50:3C:03:04:56", "32768 15 16 0", true,
                   "80000C503C030456", kUntouched, kUntouched},
        LayoutCase{"FirmwareOutOfRange", "80:00:0C:50:3C:03:04:56", "3 15 -32769 0", true,
                   "80000C503C030456", kUntouched, kUntouched}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadXifInformation, CommentsAndBlankLinesAreNotCounted) {
  // CR LF fixture: a comment, an empty line and a line of spaces before line 1, a comment
  // between lines 4 and 5.
  const Identification id = Read(OSTRANE_FIXTURES "/sample.xif");
  EXPECT_FALSE(id.failed);
  EXPECT_EQ(id.programID, "80000C503C030456");
  EXPECT_EQ(id.modelNo, 3);
  EXPECT_EQ(id.firmware, 16);
}

TEST(ReadXifInformation, LoneLineEndsOfEitherKind) {
  for (const char* end : {"\n", "\r"}) {
    std::string text = XifWith("80:00:0C:50:3C:03:04:56", "3 15 16 0");
    std::string converted;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 2, "\r\n") == 0) {
        converted += end;
        ++i;
      } else {
        converted += text[i];
      }
    }
    const test::ScratchFile file("ends.xif", converted);
    const Identification id = Read(file.path());
    EXPECT_FALSE(id.failed);
    EXPECT_EQ(id.programID, "80000C503C030456");
    EXPECT_EQ(id.firmware, 16);
  }
}

TEST(ReadXifInformation, FiveSignificantLinesFail) {
  const test::ScratchFile file(
      "five.xif", test::CrLf({"XIF Version 4.0", "2", "3", "80:00:0C:50:3C:03:04:56", "5", "",
                              "   ", "# nothing more"}));
  const Identification id = Read(file.path());
  EXPECT_TRUE(id.failed);
  EXPECT_EQ(id.programID, "80000C503C030456");
  EXPECT_EQ(id.modelNo, kUntouched);
}

TEST(ReadXifInformation, FailureBeforeLine4KeepsTheProgramId) {
  const test::ScratchFile file("three.xif", test::CrLf({"1", "2", "3"}));
  const Identification id = Read(file.path());
  EXPECT_TRUE(id.failed);
  EXPECT_EQ(id.programID, kUntouchedId);
}

TEST(ReadXifInformation, UnreadableFilesFailWithoutThrowing) {
  const std::string missing = ::testing::TempDir() + "/ostrane_no_such.xif";
  EXPECT_TRUE(Read(missing).failed);
  EXPECT_EQ(Read(missing).programID, kUntouchedId);
  EXPECT_TRUE(Read(::testing::TempDir()).failed);  // a directory
  // Neither a FIFO (whose open would wait for a writer), nor a device that never ends, nor a line
  // past the bound holds the reader.
  const test::ScratchFifo fifo;
  const test::ScratchFile endless("endless.xif", std::string(kXifMostLineLength + 1, 'x'));
  for (const std::string& path : {fifo.path(), std::string("/dev/zero"), endless.path()}) {
    const Identification id = Read(path);
    EXPECT_TRUE(id.failed) << path;
    EXPECT_EQ(id.programID, kUntouchedId) << path;
  }
}

TEST(ReadXifInformation, ClosesTheFileOnFailure) {
  const test::ScratchFile file("short.xif", test::CrLf({"1", "2", "3", "4", "5", "3 15 16"}));
  const long before = test::OpenDescriptorCount();
  EXPECT_TRUE(Read(file.path()).failed);
  EXPECT_EQ(test::OpenDescriptorCount(), before);
}

// Real interface files, one with CR LF and one with LF line ends; the values are those written
// on their fourth and sixth significant lines.
TEST(ReadXifInformation, ReadsRealFiles) {
  OSTRANE_SKIP_WITHOUT_SHARED_CORPUS();
  Identification vav = Read(test::SharedCorpusFile("xif/VAV_sim.XIF"));
  EXPECT_FALSE(vav.failed);
  EXPECT_EQ(vav.programID, "9000015502040402");  // 90:00:01:55:02:04:04:02
  EXPECT_EQ(vav.modelNo, 36);                    // 36 6 21 15 43 ...
  EXPECT_EQ(vav.firmware, 21);

  Identification astro = Read(test::SharedCorpusFile("xif/astroClock.xif"));
  EXPECT_FALSE(astro.failed);
  EXPECT_EQ(astro.programID, "90000106000A8511");  // 90:00:01:06:00:0A:85:11
  EXPECT_EQ(astro.modelNo, 115);                   // 115 0 0 13 28 ...
  EXPECT_EQ(astro.firmware, 0);
}

}  // namespace
}  // namespace ostrane
