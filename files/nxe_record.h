// NxeRecord: one parsed line of an NXE image (Intel hexadecimal text, 16-bit addresses), the unit
// in which the image travels from the file into the device. The data stays text until the image
// writer converts it, byte by byte, as it writes the record.
#pragma once

#include <cstdint>
#include <string>

namespace ostrane {

struct NxeRecord {
  std::int32_t count = 0;     // data bytes the line announces, 0 to 255
  std::int32_t address = 0;   // load address of the first data byte, 0 to 65535
  std::string data;           // the data bytes as hexadecimal text, letter case as in the file
  std::int32_t checksum = 0;  // the line's last byte, 0 to 255
};

}  // namespace ostrane
