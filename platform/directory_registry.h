// DirectoryRegistry: a Registry whose keys are directories beneath a root directory.
//
// The root keys are the top-level directories HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE and HKEY_USERS; a key is the directory of its name inside its parent's
// directory, so the installed LonWorks drivers are the directories
// <root>/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/<driver>/. A key's values are the
// regular files in its directory. The layout is described in docs/driver-catalogue.md.
//
// Built-in keys exist without any directory (AddBuiltInKey), together with every key above them,
// so that a driver that needs no set-up is listed on a machine where the root is empty. They are
// merged with the real directories: a key that is both is listed once.
//
// Names: a subkey argument may hold several key names separated by backslashes, as the Windows
// registry allows; every name must be non-empty, neither "." nor "..", and free of '/' and NUL,
// so that no key lies outside the root. Names are compared exactly (letter case counts, unlike
// the Windows registry). Subkeys are enumerated sorted by name (byte order), so the enumeration is
// stable between calls and between machines. Directories whose names are not valid key names,
// and files, are not listed as subkeys.
//
// Handles: root keys are the fixed handles of registry.h; OpenKey hands out small integers from a
// table in the object, valid until CloseKey. A key whose directory disappears while open stays
// open and lists only its built-in subkeys.
//
// Rights: a key whose directory exists opens only when the caller may use the directory as the
// requested rights need: rights that change a key (set value, create subkey or link, delete,
// write DAC or owner, all of them in all access 0xF003F) need read, write and search permission;
// other rights (read 0x20019) need read and search. A key refused so gives kRegistryAccessDenied.
// A built-in key without a directory is the program's own and always opens. The check is
// injected so that tests can refuse access where the file system would not (the superuser).
//
// Life cycle: construct with the root directory (it need not exist), add built-in keys, then use.
// Keys still open when the object ends are forgotten with it. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory_access.h"
#include "platform/registry.h"
#include "platform/registry_values.h"

namespace ostrane {

class DirectoryRegistry final : public Registry, public RegistryValues {
 public:
  explicit DirectoryRegistry(std::filesystem::path root,
                             DirectoryAccessCheck hasAccess = CallerHasAccess);

  DirectoryRegistry(const DirectoryRegistry&) = delete;
  DirectoryRegistry& operator=(const DirectoryRegistry&) = delete;

  // keyPath: a root key name and key names below it, separated by '/', e.g.
  // "HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/sim". Throws std::invalid_argument for an
  // unknown root key or a name that is not allowed.
  void AddBuiltInKey(const std::string& keyPath);

  std::int32_t OpenKey(RegistryHandle parent, const std::string& subKey, std::uint32_t rights,
                       RegistryHandle& key) override;
  std::int32_t EnumerateKey(RegistryHandle key, std::uint32_t index, std::string& name,
                            std::uint32_t& nameLength) override;
  std::int32_t CloseKey(RegistryHandle key) override;

  // The content of the file valueName in the key's directory, unchanged; nothing for an unknown
  // handle, a name that is not allowed, or a value that does not exist (as for a built-in key
  // without a directory).
  std::optional<std::string> ReadValue(RegistryHandle key,
                                       const std::string& valueName) const override;
  // The same, read with a bound of kMostValueBytes; problem says why a value that is there
  // cannot be read ("not a regular file", "Permission denied", "larger than 1048576 bytes").
  std::optional<std::string> ReadValueOrReason(RegistryHandle key, const std::string& valueName,
                                               std::string& problem) const override;
  // Whether path, every symbolic link on it resolved, lies inside root (resolved the same way):
  // a key folder or a value that is a link leading out of the root is not the registry's.
  static bool LeadsInside(const std::filesystem::path& root, const std::filesystem::path& path);
  // A value is a small text (a driver definition); the same bound as a device definition's.
  static constexpr std::size_t kMostValueBytes = 1 << 20;
  // The directory that holds the key, whether or not it exists; nothing for an unknown handle.
  std::optional<std::filesystem::path> KeyDirectory(RegistryHandle key) const override;

  std::size_t OpenKeyCount() const { return openKeys_.size(); }

 private:
  using KeyPath = std::vector<std::string>;  // root key name first

  std::optional<KeyPath> PathOf(RegistryHandle key) const;
  std::filesystem::path DirectoryOf(const KeyPath& path) const;
  bool IsBuiltIn(const KeyPath& path) const;
  bool Exists(const KeyPath& path) const;
  bool MayOpen(const KeyPath& path, std::uint32_t rights) const;
  // The sorted names of the subkeys; false when the key's directory cannot be read.
  bool Subkeys(const KeyPath& path, std::vector<std::string>& names) const;
  RegistryHandle NextFreeHandle();
  // Subkeys, from the list last read when the key's directory has not changed since: listing
  // a catalogue of thousands of drivers one index at a time then reads it once, not once per
  // index. A directory changed just before its reading is read again next time, since a change
  // within the file system's timestamp granularity would keep its time.
  // Nothing when the key's directory cannot be read.
  const std::vector<std::string>* CachedSubkeys(const KeyPath& path) const;

  struct SubkeyList {
    KeyPath path;
    std::filesystem::file_time_type modified;
    bool settled = false;  // modified lies well before the reading
    std::vector<std::string> names;
  };

  std::filesystem::path root_;
  mutable std::optional<SubkeyList> subkeyList_;
  DirectoryAccessCheck hasAccess_;
  std::vector<KeyPath> builtInKeys_;
  std::map<RegistryHandle, KeyPath> openKeys_;
  RegistryHandle nextHandle_ = 1;
};

}  // namespace ostrane
