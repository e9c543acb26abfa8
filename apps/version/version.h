// The version of the programs, as `--version` prints it after the program's name: the project's
// version ("0.1.0"), followed by " (git REVISION)" when built from a git checkout, REVISION being
// the commit's short hash with "-dirty" if the work tree held changes.
#pragma once

namespace ostrane {

const char* VersionText();

}  // namespace ostrane
