/*
 * Sums the data bytes that an NXE text file's lines announce, reading the file once through
 * TextFile with a line-length bound. Each line's header carries a two-digit hex count, capped by
 * the data characters the line actually holds. The sum ends at the first line whose header cannot
 * be read, and any exception while opening or reading gives nothing.
 */
#include "apps/ostrane/inputs/nxe_data_size.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

#include "files/nxe_reader.h"
#include "platform/text_file.h"

namespace ostrane::cli {

namespace {

constexpr std::size_t kHeaderLength = 9;  // mark, count, address, record type

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The data bytes of one line; nothing when the image stage would refuse the line.
std::optional<std::int64_t> LineDataBytes(std::string_view line) {
  // A line of at most the 9 header characters is refused, and counting ends there.
  if (line.size() <= kHeaderLength) return std::nullopt;
  const std::string_view count = line.substr(1, 2);
  if (!IsHex(count) || !IsHex(line.substr(3, 4))) return std::nullopt;
  const std::size_t announced = std::stoul(std::string(count), nullptr, 16);
  // Count "10" announces 16 bytes (32 characters); a line with only 20 characters after the header
  // counts 10.
  const std::size_t dataCharacters = std::min(2 * announced, line.size() - kHeaderLength);
  return static_cast<std::int64_t>(announced == 0 ? 0 : dataCharacters / 2);
}

}  // namespace

std::optional<std::int64_t> CountNxeDataBytes(const std::string& path) {
  if (path.empty()) return std::nullopt;
  try {
    TextFile file(path, kNxeMostLineLength);
    std::int64_t total = 0;
    while (!file.AtEnd()) {
      const auto bytes = LineDataBytes(file.ReadLine());
      // The sum stops here rather than skipping the line, matching where the image stage stops.
      if (!bytes) break;
      total += *bytes;
    }
    return total;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ostrane::cli
