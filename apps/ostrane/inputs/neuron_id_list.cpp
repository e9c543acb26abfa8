#include "apps/ostrane/inputs/neuron_id_list.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/input_file.h"
#include "apps/ostrane/inputs/neuron_id_text.h"
#include "apps/ostrane/inputs/text_util.h"

namespace ostrane::cli {

namespace {

bool IsHexToken(std::string_view token, std::size_t digits) {
  if (token.size() != digits) return false;
  for (char c : token) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string_view NextToken(std::string_view& rest) {
  rest = Trim(rest);
  const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
  const std::string_view token = rest.substr(0, end);
  rest = rest.substr(end);
  return token;
}

// What `ostrane discover` prints can be saved and given back as it is: its header line says
// nothing, and each of its rows (Neuron ID, program ID, state) names the device by its first
// column. Any other line is one Neuron ID, so that two IDs on a line stay a mistake.
bool IsDiscoverHeader(std::string_view line) {
  return line.starts_with("Neuron ID") && line.find("Program ID") != std::string_view::npos;
}

std::string_view DeviceOfDiscoverRow(std::string_view line) {
  std::string_view rest = line;
  const std::string_view id = NextToken(rest);
  const std::string_view programId = NextToken(rest);
  return IsHexToken(id, 12) && IsHexToken(programId, 16) ? id : line;
}

}  // namespace

std::vector<NeuronIdEntry> ReadNeuronIdsFile(const std::string& path) {
  std::istringstream in(ReadInputFile(path, kMostNeuronIdsFileBytes));
  InputLines lines(in, path, kMostNeuronIdsLineLength);
  std::vector<NeuronIdEntry> ids;
  std::string raw;
  while (lines.Next(raw)) {
    std::string_view line = raw;
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty() || IsDiscoverHeader(line)) continue;
    line = DeviceOfDiscoverRow(line);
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
