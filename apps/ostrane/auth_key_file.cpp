/*
 * Reads an authentication key from a text file: the first line that is neither blank nor a
 * comment, trimmed. Every failure is thrown as a UsageError that names the path.
 */
#include "apps/ostrane/auth_key_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/text_util.h"

namespace ostrane::cli {

std::string ReadAuthKeyFile(const std::string& path) {
  std::error_code error;
  // The error_code overload keeps a failed status lookup from throwing; the open below then
  // reports that case.
  if (std::filesystem::is_directory(path, error)) {
    throw UsageError(path + ": cannot read: is a directory");
  }
  std::ifstream in(path);
  if (!in) throw UsageError(path + ": cannot read: " + ErrnoText(errno));
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string_view line = Trim(raw);
    // Lines starting with '#' after trimming are comments; any later key lines are ignored.
    if (line.empty() || line.front() == '#') continue;
    return std::string(line);
  }
  // A read error is told apart from a file that simply ran out of lines without a key.
  if (in.bad()) throw UsageError(path + ": cannot read");
  throw UsageError(path + ": no authentication key in the file");
}

}  // namespace ostrane::cli
