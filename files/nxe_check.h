// FirstBadNxeLine: the whole NXE image judged line by line before any of it is written, so that a
// damaged file is refused while the device is still untouched.
//
// The file is read once, as a stream: only the line being judged is held. Every line is judged
// by ParseNxeLine, the rule the image stage applies to each line it writes, so a file that
// passes here passes there, unless it changes in between.
#pragma once

#include <string>

namespace ostrane {

// The number (from 1) of the first line that is not a valid record (a line longer than the NXE
// bound included), or 0 when every line is. Throws std::runtime_error, naming the path, when the
// file cannot be opened or read.
long FirstBadNxeLine(const std::string& path);

}  // namespace ostrane
