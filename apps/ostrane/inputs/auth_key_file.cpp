/*
 * Loads the key file whole within kMostAuthKeyFileBytes, splits it with InputLines and returns the
 * first useful line; the lines after it are never read.
 */
#include "apps/ostrane/inputs/auth_key_file.h"

#include <sstream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/input_file.h"
#include "apps/ostrane/inputs/text_util.h"

namespace ostrane::cli {

std::string ReadAuthKeyFile(const std::string& path) {
  std::istringstream in(ReadInputFile(path, kMostAuthKeyFileBytes));
  InputLines lines(in, path, kMostAuthKeyLineLength);
  std::string raw;
  while (lines.Next(raw)) {
    const std::string_view line = Trim(raw);
    // The '#' test comes after Trim, so an indented comment line is skipped as well.
    if (line.empty() || line.front() == '#') continue;
    return std::string(line);
  }
  throw UsageError(path + ": no authentication key in the file");
}

}  // namespace ostrane::cli
