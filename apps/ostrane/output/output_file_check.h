// CheckOutputFile: whether a file the run will write later (the --pcap trace) can be written,
// asked before anything is sent, so that a wrong path is a mistake of the command line and not
// a failure in the middle of a download. Leaves no file behind: an existing file is opened
// without truncation, a new one is created and removed again.
#pragma once

#include <string>

namespace ostrane::cli {

// Throws UsageError "OPTION: PATH: cannot be written: REASON".
void CheckOutputFile(const std::string& option, const std::string& path);

}  // namespace ostrane::cli
