// Reading NXE images: one line into a record, and the image's program ID.
#pragma once

#include <cstddef>
#include <string>

#include "files/nxe_record.h"

namespace ostrane {

// Parses one line into record. Returns true (failed) when the line is not a valid record; the
// record's fields are then meaningless. A valid record is a mark (any character), then count,
// address, type and count data bytes and the checksum, all in hexadecimal digits of either case,
// and nothing more: its length is 11 + 2 * count characters, its type is 00 (data) or 01 (end of
// file), and its bytes with the checksum add up to 0 modulo 256. A damaged line is refused here,
// before any of it reaches a device.
bool ParseNxeLine(const std::string& line, NxeRecord& record);

// Finds the program ID (the 8 bytes at 0xF00D) of the image at path, as hexadecimal text in the
// file's letter case. Returns true (failed) when it cannot; programID is written only on success.
// Never throws: a file that cannot be opened or read is a failure.
bool ReadNxeProgramId(const std::string& path, std::string& programID);

// The longest line an NXE file may have: a record of 255 data bytes takes 521 characters, so a
// longer line is no record, and reading stops there instead of holding a line of any length.
inline constexpr std::size_t kNxeMostLineLength = 1024;

// Address of the first byte of the program ID in the device's memory.
inline constexpr int kProgramIdAddress = 0xF00D;

}  // namespace ostrane
