// Output files of ours that a user names (a pcap trace, a run log, a raw log, a memory dump):
// they can hold frames, and frames can hold keys.
//
// OpenOutputFile creates a new file with mode 0600 (owner only) and gives an existing regular
// file that mode too; it never opens through a symbolic link at the last component of the path
// (a link planted where the file is to be written), and it replaces the content unless the
// caller asks for appending. A FIFO or a device (/dev/null) is opened without blocking and
// written as it is, neither truncated nor changed in mode. On Windows the path, UTF-8 as every
// path of ours, is opened through _wopen.
//
// Errors are short reasons ("is a symbolic link", "Permission denied") that the caller puts
// after the path in its own message. Safe from any thread; keeps no state.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "platform/regular_file.h"

namespace ostrane {

// Opened for binary writing, or nothing with error set.
FilePointer OpenOutputFile(const std::string& path, bool append, std::string& error);

// The same file as an output stream (unbuffered beyond the C library's own), or nothing with
// error set.
std::unique_ptr<std::ostream> OpenOutputStream(const std::string& path, bool append,
                                               std::string& error);

}  // namespace ostrane
