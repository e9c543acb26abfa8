// The forms of a Neuron ID that the tool takes on its command line and in Neuron ID files.
//
// A Neuron ID is 48 bits: exactly 12 hexadecimal digits. The digits may be written in one run
// ("0102030405AB") or as six byte pairs separated by ':' or '-' ("01:02:03:04:05:AB", the
// label style) or by blanks ("01 02 03 04 05 AB", the XIF style); one kind of separator
// throughout. Anything else is refused here, before the control sees it: the control's own rule
// pads short IDs and drops extra digits, which would load another device without a word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrane::cli {

// The 12 digits without separators, letter case kept; nothing when text is not one of the
// forms above (blanks around it are allowed).
std::optional<std::string> CanonicalNeuronId(std::string_view text);

// CanonicalNeuronId, or a UsageError "ORIGIN: Neuron ID 'TEXT' is not 12 hexadecimal digits
// ...".
std::string RequireNeuronId(std::string_view text, const std::string& origin);

}  // namespace ostrane::cli
