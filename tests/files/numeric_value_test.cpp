#include "files/numeric_value.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace ostrane {
namespace {

struct ValueCase {
  std::string text;
  double value;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class NumericValueOf : public ::testing::TestWithParam<ValueCase> {};

TEST_P(NumericValueOf, ReadsTheNumberAtTheStart) {
  EXPECT_DOUBLE_EQ(NumericValue(GetParam().text), GetParam().value)
      << "text \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Decimal, NumericValueOf,
    ::testing::Values(ValueCase{"12", 12}, ValueCase{"1 2", 12}, ValueCase{"12abc", 12},
                      ValueCase{"abc", 0}, ValueCase{"", 0}, ValueCase{"-7", -7},
                      ValueCase{"+5", 5}, ValueCase{"- 7", -7}, ValueCase{" \t\n 4\t2 ", 42},
                      ValueCase{"3.25", 3.25}, ValueCase{"1 . 5", 1.5}, ValueCase{".5", 0.5},
                      ValueCase{"1.2.3", 1.2}, ValueCase{"--5", 0}, ValueCase{"1-2", 1},
                      ValueCase{"-", 0}, ValueCase{".", 0}, ValueCase{"1,5", 1}));

INSTANTIATE_TEST_SUITE_P(Exponent, NumericValueOf,
                         ::testing::Values(ValueCase{"1E3", 1000}, ValueCase{"1e3", 1000},
                                           ValueCase{"2D2", 200}, ValueCase{"2d+2", 200},
                                           ValueCase{"5E-1", 0.5}, ValueCase{"1.5E 2", 150},
                                           // A marker without digits does not belong to the number.
                                           ValueCase{"1E", 1}, ValueCase{"1Ex", 1},
                                           ValueCase{"1E+", 1}, ValueCase{"E5", 0},
                                           ValueCase{"1E-400", 0}));

INSTANTIATE_TEST_SUITE_P(HexAndOctal, NumericValueOf,
                         ::testing::Values(ValueCase{"&H1F", 31}, ValueCase{"&hff", 255},
                                           ValueCase{" &H 1 f", 31}, ValueCase{"&O17", 15},
                                           ValueCase{"&o 1 7", 15}, ValueCase{"&H1G", 1},
                                           ValueCase{"&O8", 0}, ValueCase{"&H", 0},
                                           ValueCase{"&X12", 0}, ValueCase{"&", 0},
                                           ValueCase{"&HFFFF", 65535}, ValueCase{"-&H10", 0}));

struct IntegerCase {
  std::string text;
  long long value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class RoundedTo16 : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(RoundedTo16, TakesTheNearestIntegerHalvesToEven) {
  EXPECT_EQ(NumericValue16(GetParam().text), GetParam().value)
      << "text \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundedTo16,
    ::testing::Values(IntegerCase{"3.5", 4}, IntegerCase{"2.5", 2}, IntegerCase{"-2.5", -2},
                      IntegerCase{"-3.5", -4}, IntegerCase{"0.5", 0}, IntegerCase{"1.5", 2},
                      IntegerCase{"2.4999", 2}, IntegerCase{"2.5001", 3}, IntegerCase{"-0", 0},
                      IntegerCase{"32767", 32767}, IntegerCase{"32767.4", 32767},
                      IntegerCase{"-32768", -32768}, IntegerCase{"-32768.5", -32768},
                      IntegerCase{"&H7FFF", 32767}, IntegerCase{"3E4", 30000}));

class RoundedTo32 : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(RoundedTo32, TakesTheNearestIntegerHalvesToEven) {
  EXPECT_EQ(NumericValue32(GetParam().text), GetParam().value)
      << "text \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundedTo32,
                         ::testing::Values(IntegerCase{"65536", 65536},
                                           IntegerCase{"2147483647", 2147483647},
                                           IntegerCase{"2147483646.5", 2147483646},
                                           IntegerCase{"-2147483648", -2147483648LL},
                                           IntegerCase{"-2147483648.5", -2147483648LL},
                                           IntegerCase{"&H7FFFFFFF", 2147483647}));

// Out-of-range texts, including ones whose value no integer type could hold.
const std::string kHugeDecimal(400, '9');
const std::string kHugeHex = "&H" + std::string(300, 'F');

class OutOf16 : public ::testing::TestWithParam<std::string> {};

TEST_P(OutOf16, Throws) {
  EXPECT_THROW(NumericValue16(GetParam()), std::overflow_error);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutOf16,
                         ::testing::Values("32767.5", "32768", "-32769", "-32768.6", "&HFFFF",
                                           "1E5", "1E400", "-1D999999999999999999", kHugeDecimal,
                                           kHugeHex));

class OutOf32 : public ::testing::TestWithParam<std::string> {};

TEST_P(OutOf32, Throws) {
  EXPECT_THROW(NumericValue32(GetParam()), std::overflow_error);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutOf32,
                         ::testing::Values("2147483647.5", "2147483648", "-2147483649",
                                           "&HFFFFFFFF", "1E10", kHugeDecimal, kHugeHex));

TEST(NumericValue, FaultTextShowsTheValueShortened) {
  try {
    NumericValue16(kHugeDecimal);
    FAIL();
  } catch (const std::overflow_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("999..."), std::string::npos) << what;
    EXPECT_NE(what.find("16 bits"), std::string::npos) << what;
    EXPECT_LT(what.size(), 100u);
  }
}

}  // namespace
}  // namespace ostrane
