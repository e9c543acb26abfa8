// Input files that are what they claim: opened without blocking, kept only when regular, read
// within a bound.
//
// A path given by a user may name a FIFO (whose open waits for a writer), a terminal or a device
// like /dev/zero (whose reads never end). OpenRegularFile opens without blocking and checks the
// open file itself, not its name, so nothing can be swapped in between; only then is anything
// read. ReadRegularFile reads a whole file of a format that is read at once, refusing one larger
// than the format's bound instead of growing with it.
//
// Errors are short reasons ("No such file or directory", "not a regular file", "larger than
// 1048576 bytes") that the caller puts after the path in its own message. Both are safe to call
// from any thread; neither keeps state.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace ostrane {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading in binary mode, or nothing with error set when it cannot be
// opened or is not a regular file (a directory, a FIFO, a device).
FilePointer OpenRegularFile(const std::string& path, std::string& error);

// The whole content of a regular file of at most mostBytes bytes; nothing with error set
// otherwise.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t mostBytes,
                                           std::string& error);

}  // namespace ostrane
