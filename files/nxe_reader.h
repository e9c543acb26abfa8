// Reading NXE images: one line into a record, and the image's program ID.
#pragma once

#include <string>

#include "files/nxe_record.h"

namespace ostrane {

// Parses one line into record. Returns true (failed) when the line is not a valid record; the
// record's fields are then meaningless.
bool ParseNxeLine(const std::string& line, NxeRecord& record);

// Finds the program ID (the 8 bytes at 0xF00D) of the image at path, as hexadecimal text in the
// file's letter case. Returns true (failed) when it cannot; programID is written only on success.
// Never throws: a file that cannot be opened or read is a failure.
bool ReadNxeProgramId(const std::string& path, std::string& programID);

// Address of the first byte of the program ID in the device's memory.
inline constexpr int kProgramIdAddress = 0xF00D;

}  // namespace ostrane
