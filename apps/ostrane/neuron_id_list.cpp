#include "apps/ostrane/neuron_id_list.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/neuron_id_text.h"
#include "apps/ostrane/text_util.h"

namespace ostrane::cli {

std::vector<NeuronIdEntry> ReadNeuronIdsFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw UsageError(path + ": cannot read: is a directory");
  }
  std::ifstream in(path);
  if (!in) throw UsageError(path + ": cannot read: " + ErrnoText(errno));
  std::vector<NeuronIdEntry> ids;
  std::string raw;
  long lineNumber = 0;
  while (std::getline(in, raw)) {
    ++lineNumber;
    std::string_view line = raw;
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string origin = path + ":" + std::to_string(lineNumber);
    ids.push_back(NeuronIdEntry{RequireNeuronId(line, origin), origin});
  }
  if (in.bad()) throw UsageError(path + ": cannot read");
  if (ids.empty()) throw UsageError(path + ": no Neuron ID in the file");
  return ids;
}

}  // namespace ostrane::cli
