#include "platform/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrane {
namespace {

TEST(QuotedText, CutsToThirtyTwoCharactersAndEscapesControlCharacters) {
  const struct {
    const char* name;
    std::string value;
    std::string quoted;
  } cases[] = {
      {"Short", "retries", "'retries'"},
      {"Empty", "", "''"},
      {"ExactlyTheBound", std::string(32, 'a'), "'" + std::string(32, 'a') + "'"},
      {"Long", std::string(200'000, 'b'), "'" + std::string(32, 'b') + "...'"},
      // printf 'retries=\x1b[2J' would clear the terminal.
      {"EscapeSequence", "\x1b[2J", "'\\x1B[2J'"},
      {"LineEndsTabsDelete", "a\rb\nc\td\x7F", "'a\\x0Db\\x0Ac\\x09d\\x7F'"},
      {"Utf8KeptWhole", "caf\xC3\xA9", "'caf\xC3\xA9'"},
      // The cut counts characters of the value, not of their escapes.
      {"EscapesBeyondTheCutDropped", std::string(32, 'c') + "\x1b",
       "'" + std::string(32, 'c') + "...'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedText(c.value), c.quoted) << c.name;
}

}  // namespace
}  // namespace ostrane
