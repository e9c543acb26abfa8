#include "files/nxe_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "files/scratch_file.h"

namespace ostrane {
namespace {

struct ValidLine {
  const char* name;
  std::string line;
  NxeRecord record;
};

void PrintTo(const ValidLine& c, std::ostream* os) {
  *os << c.name;
}

class ParseValidLine : public ::testing::TestWithParam<ValidLine> {};

TEST_P(ParseValidLine, FillsTheRecord) {
  NxeRecord record{-1, -1, "stale", -1};
  ASSERT_FALSE(ParseNxeLine(GetParam().line, record));
  EXPECT_EQ(record.count, GetParam().record.count);
  EXPECT_EQ(record.address, GetParam().record.address);
  EXPECT_EQ(record.data, GetParam().record.data);
  EXPECT_EQ(record.checksum, GetParam().record.checksum);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseValidLine,
                         ::testing::Values(
                             //          mark count address type data checksum
                             ValidLine{"SixteenBytes",
                                       ":"
                                       "10"
                                       "F000"
                                       "00"
                                       "000102030405060708090A0B0C0D0E0F"
                                       "88",
                                       {16, 0xF000, "000102030405060708090A0B0C0D0E0F", 0x88}},
                             ValidLine{"EndOfFileRecord",
                                       ":"
                                       "00"
                                       "0000"
                                       "01"
                                       "FF",
                                       {0, 0, "", 255}},
                             ValidLine{"ResetMarker",
                                       ":"
                                       "00"
                                       "0000"
                                       "00"
                                       "00",
                                       {0, 0, "", 0}},
                             ValidLine{"AnyRecordMark",
                                       "X"
                                       "00"
                                       "0000"
                                       "01"
                                       "FF",
                                       {0, 0, "", 255}},
                             ValidLine{"LowerCaseEverywhere",
                                       ":"
                                       "10"
                                       "f000"
                                       "00"
                                       "000102030405060708090a0b0c0d0e0f"
                                       "88",
                                       {16, 0xF000, "000102030405060708090a0b0c0d0e0f", 0x88}},
                             ValidLine{"MixedCaseDataKept",
                                       ":"
                                       "03"
                                       "1234"
                                       "00"
                                       "0a0B0c"
                                       "96",
                                       {3, 0x1234, "0a0B0c", 0x96}},
                             ValidLine{"CountZeroAtAnAddress",
                                       ":"
                                       "00"
                                       "F00D"
                                       "00"
                                       "03",
                                       {0, 0xF00D, "", 0x03}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct InvalidLine {
  const char* name;
  std::string line;
};

void PrintTo(const InvalidLine& c, std::ostream* os) {
  *os << c.name;
}

class ParseInvalidLine : public ::testing::TestWithParam<InvalidLine> {};

TEST_P(ParseInvalidLine, Fails) {
  NxeRecord record;
  EXPECT_TRUE(ParseNxeLine(GetParam().line, record));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInvalidLine,
    ::testing::Values(
        InvalidLine{"Empty", ""}, InvalidLine{"MarkOnly", ":"},
        InvalidLine{"NineCharacters", ":00000001"}, InvalidLine{"TenCharacters", ":00000001F"},
        InvalidLine{"WrongChecksum", ":10F00000000102030405060708090A0B0C0D0E0F89"},
        // 16 bytes announced, 10 held: the checksum digits must not be taken as data.
        InvalidLine{"ShorterThanItsCount", ":10F0000000010203040506070809FF"},
        InvalidLine{"LongerThanItsCount", ":01000000AABB55"},
        InvalidLine{"TrailingBlank", ":00000001FF "},
        InvalidLine{"LetterGInAddress", ":000G0001FF"},
        InvalidLine{"LetterGInCount", ":0G00000000"}, InvalidLine{"NonHexChecksum", ":00000001FZ"},
        // Each would pass its checksum if the bad character were read as 0.
        InvalidLine{"NonHexData", ":01000000G0FF"}, InvalidLine{"BlankInData", ":0200000001 0FD"},
        InvalidLine{"ExtendedSegmentAddress", ":020000021000EC"},
        InvalidLine{"ExtendedLinearAddress", ":020000040000FA"},
        InvalidLine{"StartSegmentAddress", ":0400000300000000F9"}),
    [](const auto& info) { return std::string(info.param.name); });

// A data record with its checksum, for images whose layout rather than whose bytes matter.
std::string Record(int address, const std::string& data) {
  const int count = static_cast<int>(data.size() / 2);
  int sum = count + (address >> 8) + (address & 0xFF);
  for (std::size_t i = 0; i < data.size(); i += 2) sum += std::stoi(data.substr(i, 2), nullptr, 16);
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X00", count, address);
  char tail[4];
  std::snprintf(tail, sizeof tail, "%02X", (256 - sum % 256) % 256);
  return head + data + tail;
}

const std::string kId = "80000C503C030456";
const std::string kEnd = ":00000001FF";

struct ImageCase {
  const char* name;
  std::string image;
  bool failed;
  std::string programID;  // "unchanged" when it must keep its entry value
};

void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgramIdOf : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ProgramIdOf, IsFoundInTheFirstRecordHoldingF00D) {
  const test::ScratchFile file("image.nxe", GetParam().image);
  std::string programID = "unchanged";
  EXPECT_EQ(ReadNxeProgramId(file.path(), programID), GetParam().failed);
  EXPECT_EQ(programID, GetParam().programID);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramIdOf,
    ::testing::Values(
        // 0xF00D is byte 13 of a record at 0xF000: data characters 27 to 42.
        ImageCase{
            "ThirtyTwoByteRecordAtF000",
            test::CrLf({Record(0xF000, std::string(26, '0') + kId + std::string(22, '0')), kEnd}),
            false, kId},
        ImageCase{"RecordStraddlingTheStart",
                  test::CrLf({Record(0xF008, "0102030405" + kId + "0708"), kEnd}), false, kId},
        ImageCase{"ThirteenBytesEndBeforeIt",
                  test::CrLf({Record(0xF000, std::string(26, 'A')), Record(0xF00D, kId), kEnd}),
                  false, kId},
        ImageCase{"EightBytesAtF008GiveSixDigits",
                  test::CrLf({Record(0xF008, "0102030405800000"), Record(0xF010, kId), kEnd}),
                  false, "800000"},
        ImageCase{"HigherRecordBeforeItPassedOver",
                  test::CrLf({Record(0xF010, "1112131415"), Record(0xF00D, kId), kEnd}), false,
                  kId},
        ImageCase{"LowerCaseKept", test::CrLf({Record(0xF00D, "80000c503c03045a"), kEnd}), false,
                  "80000c503c03045a"},
        ImageCase{"LinesAfterItNeverRead", test::CrLf({Record(0xF00D, kId), "", "not a record"}),
                  false, kId},
        ImageCase{"LoneLfEnds", Record(0x0000, "00") + "\n" + Record(0xF00D, kId) + "\n", false,
                  kId},
        ImageCase{"LastLineWithoutEnd", Record(0x0000, "00") + "\r\n" + Record(0xF00D, kId), false,
                  kId},
        ImageCase{"EmptyLineBeforeIt", test::CrLf({Record(0x0000, "00"), "", Record(0xF00D, kId)}),
                  true, "unchanged"},
        ImageCase{"BadChecksumBeforeIt", test::CrLf({":0100000001FF", Record(0xF00D, kId)}), true,
                  "unchanged"},
        ImageCase{"NoRecordHoldsIt",
                  test::CrLf({Record(0xF000, std::string(26, '0')), Record(0xF00E, kId), kEnd}),
                  true, "unchanged"},
        ImageCase{"EmptyFile", "", true, "unchanged"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadNxeProgramId, FixtureWithCrLfEnds) {
  // A record at 0xF010 and a 13-byte record at 0xF000 come before the one holding the ID.
  std::string programID;
  EXPECT_FALSE(ReadNxeProgramId(OSTRANE_FIXTURES "/program_id.nxe", programID));
  EXPECT_EQ(programID, "80000c503c030456");
}

TEST(ReadNxeProgramId, UnreadableFilesFailWithoutThrowing) {
  std::string programID = "unchanged";
  EXPECT_TRUE(ReadNxeProgramId(::testing::TempDir() + "/ostrane_no_such.nxe", programID));
  EXPECT_TRUE(ReadNxeProgramId(::testing::TempDir(), programID));  // a directory
  const test::ScratchFifo fifo;
  EXPECT_TRUE(ReadNxeProgramId(fifo.path(), programID));
  EXPECT_TRUE(ReadNxeProgramId("/dev/zero", programID));
  // A line past the bound ends the reading, even one that starts like a record.
  const test::ScratchFile endless("endless.nxe", ":" + std::string(kNxeMostLineLength, '0'));
  EXPECT_TRUE(ReadNxeProgramId(endless.path(), programID));
  EXPECT_EQ(programID, "unchanged");
}

TEST(ReadNxeProgramId, ClosesTheFileOnFailure) {
  const test::ScratchFile file("bad.nxe", test::CrLf({"garbage"}));
  const long before = test::OpenDescriptorCount();
  std::string programID;
  EXPECT_TRUE(ReadNxeProgramId(file.path(), programID));
  EXPECT_EQ(test::OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace ostrane
