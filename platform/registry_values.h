// RegistryValues: the values of a registry's keys, for a registry that keeps them. The driver
// library reads a driver's channel definition from its catalogue key through it; a registry
// without values (a test's fake) simply does not implement it.
//
// Both operations take a handle the same registry opened, and never throw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry.h"

namespace ostrane {

class RegistryValues {
 public:
  // The text of the value valueName of the key; nothing when the key has no such value (or it
  // is not text).
  virtual std::optional<std::string> ReadValue(RegistryHandle key,
                                               const std::string& valueName) const = 0;
  // As ReadValue; when the value is there but cannot be read (unreadable, not a regular file,
  // larger than the registry's bound), problem says why. Empty problem: no such value.
  virtual std::optional<std::string> ReadValueOrReason(RegistryHandle key,
                                                       const std::string& valueName,
                                                       std::string& problem) const {
    problem.clear();
    return ReadValue(key, valueName);
  }
  // The directory against which relative paths in the key's values resolve; nothing when the
  // registry has none for the key.
  virtual std::optional<std::filesystem::path> KeyDirectory(RegistryHandle key) const = 0;

 protected:
  ~RegistryValues() = default;
};

}  // namespace ostrane
