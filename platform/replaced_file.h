// A file of ours that is written whole or not at all (a simulated network's state): the content
// goes to a new private file (mode 0600, owner only) beside the target, which then takes the
// target's place in one rename, so a reader, or a run stopped half-way, never sees half a file.
//
// A target that is a symbolic link is refused ("is a symbolic link"), as OpenOutputFile refuses
// one (output_file.h): a link planted where the file is to be written is never followed or
// replaced. On Windows the path, UTF-8 as every path of ours, goes through the wide functions.
//
// Errors are short reasons that the caller puts after the path in its own message. Safe from
// any thread; keeps no state.
#pragma once

#include <string>
#include <string_view>

namespace ostrane {

// True when written; false with error set otherwise (the target is then as it was).
bool ReplaceFileWhole(const std::string& path, std::string_view content, std::string& error);

}  // namespace ostrane
