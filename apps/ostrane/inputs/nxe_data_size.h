// CountNxeDataBytes: how many data bytes a download of an NXE file announces in its
// "Writing device's memory" events, found by reading the file once, line by line, before the
// download (the image is never held in memory). It is the total of the progress bar.
//
// Each line counts the bytes of its data text as the image stage reads it (the announced count,
// or fewer when the line is short); lines without data count nothing. Counting stops at the
// first line the image stage could not read either. A firmware patch adds a 3-byte write that
// no count can foresee: the progress bar stops at its total.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrane::cli {

// Nothing when the file cannot be read.
std::optional<std::int64_t> CountNxeDataBytes(const std::string& path);

}  // namespace ostrane::cli
