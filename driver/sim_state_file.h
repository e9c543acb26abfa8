// The state file of a `sim` driver (the `state-file` setting): what its simulated devices keep
// from one run to the next, so that a device loaded in one run holds the new program in the
// next, as a real device does.
//
// LoadSimState restores every device of the channel that the file holds (matched by Neuron ID)
// and leaves the others as they are; a missing file leaves them all as they are (a fresh network).
// SaveSimState writes every device of the channel, whole or not at all (replaced_file.h). Both
// refuse a path that is a symbolic link. A file that is not one of ours, is cut short or is
// damaged (its CRC-32 does not match), or that holds a device whose definition has since
// changed its chip, firmware or table sizes, is refused as a whole: nothing is restored, and the
// error says why.
//
// The file, every number little-endian:
//   "OSTRANE SIM STATE 1\n" (20 bytes), device count (4 bytes);
//   per device: Neuron ID (6), model, firmware, address table size (1 each), NV capacity, alias
//   capacity (2 each), configuration and application checksums (2 each), reset cause, error
//   log, soft off-line 0/1 (1 each), per alias entry a host primary (1 byte 0/1 present, then
//   2 bytes), then the 65536 bytes of memory;
//   the CRC-32 (IEEE 802.3) of every byte before it (4 bytes).
#pragma once

#include <filesystem>
#include <string>

#include "sim/virtual_channel.h"

namespace ostrane::driver {

// True when restored or when there is no file; false with error set (a reason, without the
// path) otherwise.
bool LoadSimState(sim::VirtualChannel& channel, const std::filesystem::path& path,
                  std::string& error);

// True when written; false with error set (a reason, without the path) otherwise.
bool SaveSimState(sim::VirtualChannel& channel, const std::filesystem::path& path,
                  std::string& error);

}  // namespace ostrane::driver
