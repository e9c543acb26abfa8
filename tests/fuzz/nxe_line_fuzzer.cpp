// ParseNxeLine on arbitrary text. A line it accepts must describe itself consistently: the data
// text holds exactly count bytes, address and checksum are in range, and the line is the
// record's own 11 + 2 * count characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/nxe_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  ostrane::NxeRecord record;
  if (ostrane::ParseNxeLine(line, record)) return 0;
  const bool consistent = record.count >= 0 && record.count <= 255 && record.address >= 0 &&
                          record.address <= 0xFFFF && record.checksum >= 0 &&
                          record.checksum <= 255 &&
                          record.data.size() == 2 * static_cast<std::size_t>(record.count) &&
                          line.size() == 11 + record.data.size();
  if (!consistent) __builtin_trap();
  return 0;
}
