#include "apps/ostrane/inputs/neuron_id_list.h"

#include <cctype>
#include <map>
#include <sstream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/input_file.h"
#include "apps/ostrane/inputs/neuron_id_text.h"
#include "apps/ostrane/inputs/text_util.h"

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

void RefuseDuplicateNeuronIds(const std::vector<NeuronIdEntry>& entries) {
  std::map<std::string, const NeuronIdEntry*> seen;
  for (const NeuronIdEntry& entry : entries) {
    // The letter case is kept as written, but names the same device either way.
    std::string key = entry.id;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto [first, inserted] = seen.emplace(key, &entry);
    if (inserted) continue;
    throw UsageError(entry.origin + ": Neuron ID " + entry.id + " is listed twice (first at " +
                     first->second->origin + "); give --allow-duplicates to load it twice");
  }
}

}  // namespace ostrane::cli
