// The user's configuration folder of the tool, and what the tool keeps there: the driver
// catalogue (registry/) and the default settings document (default.settings), which a run reads
// when no --settings is given.
//
// The folder is $XDG_CONFIG_HOME/ostrane when that variable is set and not empty, else
// $HOME/.config/ostrane; with neither, there is no user folder. The variables are read through
// a lookup the caller passes (std::getenv in the program, a table in tests).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ostrane::cli {

using EnvironmentLookup = std::function<const char*(const char* name)>;

inline constexpr const char* kDefaultSettingsName = "default.settings";

// The folder, or nothing when neither variable gives one.
std::optional<std::string> UserConfigFolder(const EnvironmentLookup& lookup);

// folder/registry, or ".ostrane/registry" below the current folder without a user folder.
std::string DefaultRegistryRoot(const std::optional<std::string>& folder);
// folder/default.settings; empty without a user folder (no default document then).
std::string DefaultSettingsPath(const std::optional<std::string>& folder);

}  // namespace ostrane::cli
