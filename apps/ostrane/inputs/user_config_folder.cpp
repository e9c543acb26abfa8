/*
 * Finds the tool's configuration folder from the environment, XDG_CONFIG_HOME first and HOME
 * second, and derives the registry root and the default settings path from it.
 */
#include "apps/ostrane/inputs/user_config_folder.h"

namespace ostrane::cli {

namespace {

std::optional<std::string> Variable(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  // An unset or empty variable counts as absent, so HOME="" falls through.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> UserConfigFolder(const EnvironmentLookup& lookup) {
  if (const auto config = Variable(lookup, "XDG_CONFIG_HOME")) return *config + "/ostrane";
  if (const auto home = Variable(lookup, "HOME")) return *home + "/.config/ostrane";
  return std::nullopt;
}

std::string DefaultRegistryRoot(const std::optional<std::string>& folder) {
  // Without a folder, the registry is relative to the working directory, while the settings path
  // is empty, which ReadRunSettings takes as no default document.
  return folder ? *folder + "/registry" : std::string(".ostrane/registry");
}

std::string DefaultSettingsPath(const std::optional<std::string>& folder) {
  return folder ? *folder + "/" + kDefaultSettingsName : std::string();
}

}  // namespace ostrane::cli
