// How a settings document writes a value so that it reads back exactly.
//
// A line's value is read with its surrounding blanks dropped, so a value that begins or ends with
// a blank (a driver directory named "bench  ") is written between double quotes, and a value read
// between double quotes is taken as it stands inside them. Every other value is written as it is.
// Documents written before quoting existed read as they did, with one exception: a value that
// begins and ends with a double quote (`driverName="lon1"`, at least two characters) now loses
// those two quotes, where it used to be read with them. To stay unambiguous, a value that itself
// begins and ends with a double quote is quoted too. Nothing inside the quotes is escaped: only
// the first and the last character of the value are the quotes.
#pragma once

#include <string>
#include <string_view>

namespace ostrane::cli {

std::string QuoteSettingsValue(std::string_view value);
// value: the text after '=' with its surrounding blanks dropped.
std::string UnquoteSettingsValue(std::string_view value);

}  // namespace ostrane::cli
