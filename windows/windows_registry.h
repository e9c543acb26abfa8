// WindowsRegistry: the Registry and its values over the Windows registry (advapi32), for the
// driver catalogue HKEY_LOCAL_MACHINE\SOFTWARE\LonWorks\DeviceDrivers.
//
// Calls go to the UTF-16 (W) registry functions, the names and texts converted from and to the
// component's UTF-8 here, so that names outside ASCII (a driver `Gerät`) keep their letters;
// rights are passed on as asked. Handles: the root keys are the fixed handles of
// platform/registry.h; OpenKey hands out small integers from a table in the object, each
// standing for a real key handle, valid until CloseKey. Keys still open when the object ends are
// closed with it.
//
// Built-in keys (AddBuiltInKey) exist without being in the registry, together with every key
// above them, so that the built-in `sim` driver is listed and opened on a machine where no
// LonWorks driver is installed. A real key of the same name (compared without letter case, as the
// registry does) hides the built-in one; built-in subkeys that have no real twin are enumerated
// after the real ones.
//
// Values (RegistryValues): a string value (REG_SZ or REG_EXPAND_SZ, unexpanded) is its text; a
// REG_MULTI_SZ value is its strings, one per line, so that a driver definition can be written
// line by line with reg.exe. Keys have no directory: relative paths in a definition resolve
// against the host's current directory.
//
// Single-threaded, like the control that uses it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_values.h"

namespace ostrane::windows {

class WindowsRegistry final : public Registry, public RegistryValues {
 public:
  WindowsRegistry() = default;
  ~WindowsRegistry() override;

  WindowsRegistry(const WindowsRegistry&) = delete;
  WindowsRegistry& operator=(const WindowsRegistry&) = delete;

  // keyPath: a root key name and key names below it, separated by '/', e.g.
  // "HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/sim". Throws std::invalid_argument for an
  // unknown root key or an empty name.
  void AddBuiltInKey(const std::string& keyPath);

  std::int32_t OpenKey(RegistryHandle parent, const std::string& subKey, std::uint32_t rights,
                       RegistryHandle& key) override;
  std::int32_t EnumerateKey(RegistryHandle key, std::uint32_t index, std::string& name,
                            std::uint32_t& nameLength) override;
  std::int32_t CloseKey(RegistryHandle key) override;

  std::optional<std::string> ReadValue(RegistryHandle key,
                                       const std::string& valueName) const override;
  std::optional<std::filesystem::path> KeyDirectory(RegistryHandle key) const override;

  std::size_t OpenKeyCount() const { return openKeys_.size(); }

 private:
  using KeyPath = std::vector<std::string>;  // root key name first

  struct OpenedKey {
    KeyPath path;
    HKEY hkey = nullptr;  // nullptr for a built-in key that is not in the registry
  };
  struct Resolved {
    KeyPath path;
    HKEY hkey = nullptr;
  };

  std::optional<Resolved> Resolve(RegistryHandle key) const;
  bool IsBuiltIn(const KeyPath& path) const;
  // The built-in subkeys of path, in the order they were added, without repeats.
  std::vector<std::string> BuiltInChildren(const KeyPath& path) const;
  // The real subkeys' names, or the failing status.
  std::int32_t RealSubkeys(HKEY hkey, std::vector<std::string>& names) const;
  RegistryHandle NextFreeHandle();

  std::vector<KeyPath> builtInKeys_;
  std::map<RegistryHandle, OpenedKey> openKeys_;
  RegistryHandle nextHandle_ = 1;
};

}  // namespace ostrane::windows
