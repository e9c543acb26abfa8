#include "apps/ostrane/neuron_id_list.h"

#include <sstream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/input_file.h"
#include "apps/ostrane/neuron_id_text.h"
#include "apps/ostrane/text_util.h"

namespace ostrane::cli {

std::vector<NeuronIdEntry> ReadNeuronIdsFile(const std::string& path) {
  std::istringstream in(ReadInputFile(path, kMostNeuronIdsFileBytes));
  InputLines lines(in, path, kMostNeuronIdsLineLength);
  std::vector<NeuronIdEntry> ids;
  std::string raw;
  while (lines.Next(raw)) {
    std::string_view line = raw;
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string origin = path + ":" + std::to_string(lines.lineNumber());
    ids.push_back(NeuronIdEntry{RequireNeuronId(line, origin), origin});
  }
  if (ids.empty()) throw UsageError(path + ": no Neuron ID in the file");
  return ids;
}

}  // namespace ostrane::cli
