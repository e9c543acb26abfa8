// NumericValue: the numeric value of a text field of an XIF file.
//
// Blanks (space, tab, line feed) are skipped anywhere, also between digits; an optional sign,
// digits, an optional fraction and an optional E or D exponent are read up to the first
// character that cannot continue the number; "&H" and "&O" introduce hexadecimal and octal whole
// numbers. A text without digits is 0. Hexadecimal and octal numbers are whole and unsigned:
// "&HFFFF" is 65535, which does not fit 16 bits, not -1.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrane {

double NumericValue(std::string_view text);

// The value rounded to the nearest integer, halves to even. Throw std::overflow_error when the
// value lies outside the target's range.
std::int16_t NumericValue16(std::string_view text);
std::int32_t NumericValue32(std::string_view text);

}  // namespace ostrane
