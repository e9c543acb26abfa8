// cRegistries: the registry operations the control needs to list the installed LonWorks
// drivers: open a key below a root key or below a key opened before, enumerate the names of a
// key's subkeys, and close every key it opened.
//
// Life cycle: one object per property read. Every key OpenKey opens is remembered and closed,
// first opened first closed, by CloseAllKeys or at the end of the object; root keys are never
// opened or closed. The Registry must outlive the object.
//
// Results are Booleans in the registry's old sense: true means the open failed, or that there is
// no subkey at the index asked for.
//
// EnumerateKeys throws ControlFailure when the registry fails with anything but "no more items",
// or hands back a name that is empty once its blanks and trailing control characters are
// removed: a listing that cannot be read is not shortened silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace ostrane {

class cRegistries {
 public:
  explicit cRegistries(Registry& registry) : registry_(registry) {}
  ~cRegistries() { CloseAllKeys(); }

  cRegistries(const cRegistries&) = delete;
  cRegistries& operator=(const cRegistries&) = delete;

  // iClass: 0 HKEY_CLASSES_ROOT, 1 HKEY_USERS, 2 HKEY_LOCAL_MACHINE, 3 HKEY_CURRENT_USER; any
  // other code names no key, and the open fails.
  bool OpenRootKey(std::int32_t iClass, const std::string& key, RegistryHandle& hkey);
  // hkey is written only on success, so the parent's variable may receive the child.
  bool OpenKey(RegistryHandle hKeyParent, const std::string& key, RegistryHandle& hkey);
  // Index counts from 0; a negative Index is past the end.
  bool EnumerateKeys(RegistryHandle hkey, std::int32_t Index, std::string& nameKey);
  void CloseAllKeys() noexcept;

 private:
  static RegistryHandle RootKeyHandle(std::int32_t iClass);
  void RememberKey(RegistryHandle handle);

  Registry& registry_;
  std::optional<std::vector<RegistryHandle>> openedKeys_;
};

}  // namespace ostrane
