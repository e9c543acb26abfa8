#include "files/ctools.h"

namespace ostrane {

namespace {

// Only spaces: a tab at either end is part of the line's text.
std::string TrimSpaces(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

}  // namespace

void CTools::ExtractFields(std::string line, std::int32_t& nFields,
                           std::vector<std::string>& fields, const std::string& sep) {
  nFields = 0;
  fields.assign(2, std::string());
  // An empty separator would be found everywhere and split forever.
  if (sep.empty()) return;

  std::size_t at = line.find(sep);
  if (at == std::string::npos) return;
  // The closing separator makes the last field end like all the others.
  line += sep;

  std::size_t start = 0;
  while (at != std::string::npos) {
    ++nFields;
    fields.resize(static_cast<std::size_t>(nFields) + 1);
    fields[static_cast<std::size_t>(nFields)] = line.substr(start, at - start);
    start = at + sep.size();
    at = line.find(sep, start);
  }
}

void CTools::ReadXifLine(TextFile& f, std::string& line, std::int32_t& counter) {
  while (!f.AtEnd()) {
    line = TrimSpaces(f.ReadLine());
    if (!line.empty() && line.front() != '#') {
      ++counter;
      return;
    }
  }
  line.clear();
}

}  // namespace ostrane
