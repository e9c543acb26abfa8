// The Neuron IDs of a download, as given on the command line and in a Neuron ID file.
//
// A Neuron ID file holds one ID per line; blanks around it are dropped, '#' starts a comment
// that runs to the end of the line, and blank lines are skipped. The IDs are not checked here:
// the control judges them when they are written to NeuronId, and the origin kept with each ID
// lets that judgement name the line it came from.
#pragma once

#include <string>
#include <vector>

namespace ostrane::cli {

struct NeuronIdEntry {
  std::string id;
  std::string origin;  // "--neuron-id" or "FILE:LINE"
};

// Throws UsageError for a file that cannot be read, a line holding more than one word, or a
// file without any ID.
std::vector<NeuronIdEntry> ReadNeuronIdsFile(const std::string& path);

}  // namespace ostrane::cli
