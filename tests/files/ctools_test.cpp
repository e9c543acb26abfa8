#include "files/ctools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "files/scratch_file.h"

namespace ostrane {
namespace {

struct FieldsCase {
  const char* name;
  std::string line;
  std::string sep;
  std::vector<std::string> fields;  // from field 1
};

void PrintTo(const FieldsCase& c, std::ostream* os) {
  *os << c.name;
}

class ExtractFieldsOf : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(ExtractFieldsOf, SplitsAtEverySeparator) {
  CTools tools;
  std::int32_t nFields = -1;
  std::vector<std::string> fields{"left", "over", "from", "before"};
  tools.ExtractFields(GetParam().line, nFields, fields, GetParam().sep);

  const auto& expected = GetParam().fields;
  ASSERT_EQ(nFields, static_cast<std::int32_t>(expected.size()));
  // Fields count from 1; without any field, field 1 is still there and empty.
  ASSERT_EQ(fields.size(), std::max<std::size_t>(expected.size(), 1) + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fields[i + 1], expected[i]) << "field " << i + 1;
  }
  if (expected.empty()) {
    EXPECT_EQ(fields[1], "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractFieldsOf,
    ::testing::Values(
        FieldsCase{"AdjacentSeparatorsGiveAnEmptyField", "a b  c", " ", {"a", "b", "", "c"}},
        FieldsCase{"NoSeparatorNoFields", "word", " ", {}}, FieldsCase{"EmptyLine", "", " ", {}},
        FieldsCase{"TrailingSeparatorGivesEmptyLastField", "a b ", " ", {"a", "b", ""}},
        FieldsCase{"LeadingSeparatorGivesEmptyFirstField", " a", " ", {"", "a"}},
        FieldsCase{"FieldsNotTrimmed", "\ta\t b", " ", {"\ta\t", "b"}},
        FieldsCase{"OtherSeparator", "80:00:0C", ":", {"80", "00", "0C"}},
        FieldsCase{"EmptySeparatorGivesNoFields", "a b", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadXifLine, HandsOutSignificantLinesTrimmedOfSpacesOnly) {
  const test::ScratchFile file("lines.xif",
                               test::CrLf({"# comment", "", "     ", "  first  ", "\ttabbed\t ",
                                           "  # indented comment", "#", "last"}));
  TextFile f(file.path());
  CTools tools;
  std::int32_t counter = 0;
  std::string line;

  tools.ReadXifLine(f, line, counter);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(counter, 1);
  tools.ReadXifLine(f, line, counter);
  EXPECT_EQ(line, "\ttabbed\t");  // a tab is text, not a blank to trim
  EXPECT_EQ(counter, 2);
  tools.ReadXifLine(f, line, counter);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(counter, 3);
  EXPECT_EQ(f.lineNumber(), 8);

  tools.ReadXifLine(f, line, counter);
  EXPECT_EQ(line, "");
  EXPECT_EQ(counter, 3);
}

TEST(ReadXifLine, TrailingBlankAndCommentLinesEndWithTheEmptyText) {
  const test::ScratchFile file("tail.xif", "only\r\n\r\n   \r\n# end\r\n");
  TextFile f(file.path());
  CTools tools;
  std::int32_t counter = 0;
  std::string line = "previous";
  tools.ReadXifLine(f, line, counter);
  tools.ReadXifLine(f, line, counter);
  EXPECT_EQ(line, "");
  EXPECT_EQ(counter, 1);
  EXPECT_TRUE(f.AtEnd());
}

}  // namespace
}  // namespace ostrane
