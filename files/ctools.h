// CTools: the stateless XIF line reader and field splitter shared by both readings of an XIF, so
// that a significant line number means the same line in both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text_file.h"

namespace ostrane {

class CTools {
 public:
  // Splits line at sep. fields[0] is unused so that fields are indexed from 1 as nFields counts
  // them; a line without sep gives no fields.
  void ExtractFields(std::string line, std::int32_t& nFields, std::vector<std::string>& fields,
                     const std::string& sep);

  // The next significant line (trimmed of spaces, not empty, not a "#" comment) and counter
  // advanced by one; the empty text, counter unchanged, at the end of the file.
  void ReadXifLine(TextFile& f, std::string& line, std::int32_t& counter);
};

}  // namespace ostrane
