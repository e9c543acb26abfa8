// The Neuron IDs of a download, as given on the command line and in a Neuron ID file.
//
// A Neuron ID file holds one ID per line; blanks around it are dropped, '#' starts a comment
// that runs to the end of the line, and blank lines are skipped. Each ID must be one of the forms
// of neuron_id_text.h and is kept as its 12 digits; the origin kept with each ID lets later
// judgements name the line it came from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ostrane::cli {

struct NeuronIdEntry {
  std::string id;
  std::string origin;  // "--neuron-id" or "FILE:LINE"
};

// Bounds of a Neuron ID file: an ID with a comment fits a line many times over; a million IDs
// fit the file.
inline constexpr std::size_t kMostNeuronIdsLineLength = 1024;
inline constexpr std::size_t kMostNeuronIdsFileBytes = 64 << 20;

// Throws UsageError for a file that cannot be read (not a regular file, larger than its bound),
// a line longer than its bound or that is not one Neuron ID, or a file without any ID.
std::vector<NeuronIdEntry> ReadNeuronIdsFile(const std::string& path);

// Throws UsageError naming both places of the first ID that is listed twice: loading one
// device twice in a batch (at the same time, on two drivers) is a slip in the list, not a plan.
void RefuseDuplicateNeuronIds(const std::vector<NeuronIdEntry>& entries);

}  // namespace ostrane::cli
