#include "apps/ostrane/inputs/neuron_id_text.h"

#include <gtest/gtest.h>

#include "apps/ostrane/cli_error.h"

namespace ostrane::cli {
namespace {

TEST(NeuronIdTextTest, AcceptsTheRunAndTheSeparatedForms) {
  const struct {
    const char* text;
    const char* digits;
  } cases[] = {
      {"0102030405AB", "0102030405AB"},
      {"0102030405ab", "0102030405ab"},  // letter case kept: events show the ID as given
      {"01:02:03:04:05:AB", "0102030405AB"},
      {"01-02-03-04-05-ab", "0102030405ab"},
      {"01 02 03 04 05 AB", "0102030405AB"},
      {"01  02\t03 04 05 AB", "0102030405AB"},
      {"  01:02:03:04:05:AB \r", "0102030405AB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalNeuronId(c.text), c.digits) << c.text;
  }
}

TEST(NeuronIdTextTest, RefusesEverythingElse) {
  for (const char* text : {
           "",                    // nothing
           "01020304",            // 8 digits: would be padded into another ID
           "0102030405AB01",      // 14 digits: the control keeps the first 12 of them
           "0102030405A",         // odd count
           "0102030405AG",        // not hexadecimal
           "01:02:03:04:05",      // five pairs
           "01:02:03:04:05:AB:",  // trailing separator
           ":01:02:03:04:05:AB",  // leading separator
           "01:02-03:04:05:AB",   // mixed separators
           "0102:03:04:05:AB",    // separators between some pairs only
           "010:203:040:5AB",     // separators off the byte pairs
           "01.02.03.04.05.AB",   // another separator
           "0x0102030405AB",      // prefix
       }) {
    EXPECT_FALSE(CanonicalNeuronId(text).has_value()) << text;
  }
}

TEST(NeuronIdTextTest, TheRefusalNamesOriginAndText) {
  try {
    RequireNeuronId("0102", "ids.txt:3");
    FAIL() << "no UsageError";
  } catch (const UsageError& error) {
    EXPECT_STREQ(error.what(),
                 "ids.txt:3: Neuron ID '0102' is not 12 hexadecimal digits (byte pairs may be "
                 "separated by ':', '-' or blanks)");
  }
}

}  // namespace
}  // namespace ostrane::cli
