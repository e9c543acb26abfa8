// Registry: the key store that lists the installed LonWorks drivers, read by cRegistries.
//
// Keys are opened below a parent key (a root key or a key opened before) and closed by their
// handle. The root keys are fixed handles that are never opened or closed. Statuses follow the
// registry convention: 0 success, kRegistryNoMoreItems at the end of an enumeration, anything
// else a failure.
//
// DirectoryRegistry (platform/directory_registry.h) keeps keys as directories beneath a root
// directory; see docs/driver-catalogue.md.
#pragma once

#include <cstdint>
#include <string>

namespace ostrane {

using RegistryHandle = std::uint32_t;

inline constexpr RegistryHandle kHkeyClassesRoot = 0x80000000u;
inline constexpr RegistryHandle kHkeyCurrentUser = 0x80000001u;
inline constexpr RegistryHandle kHkeyLocalMachine = 0x80000002u;
inline constexpr RegistryHandle kHkeyUsers = 0x80000003u;

inline constexpr std::int32_t kRegistrySuccess = 0;
inline constexpr std::int32_t kRegistryNoMoreItems = 259;
inline constexpr std::int32_t kRegistryFileNotFound = 2;   // no such key
inline constexpr std::int32_t kRegistryAccessDenied = 5;   // the key exists but cannot be read
inline constexpr std::int32_t kRegistryInvalidHandle = 6;  // not a root key nor an open key
inline constexpr std::int32_t kRegistryBadPathName = 161;  // a key name that is not allowed
inline constexpr std::int32_t kRegistryMoreData = 234;     // the name buffer is too small
inline constexpr std::uint32_t kRegistryAllAccess = 0xF003F;
inline constexpr std::uint32_t kRegistryRead = 0x20019;

class Registry {
 public:
  virtual ~Registry() = default;

  virtual std::int32_t OpenKey(RegistryHandle parent, const std::string& subKey,
                               std::uint32_t rights, RegistryHandle& key) = 0;
  // Writes the name of subkey number index (from 0) into name, a buffer of nameLength
  // characters on entry; nameLength receives the name's length.
  virtual std::int32_t EnumerateKey(RegistryHandle key, std::uint32_t index, std::string& name,
                                    std::uint32_t& nameLength) = 0;
  virtual std::int32_t CloseKey(RegistryHandle key) = 0;
};

}  // namespace ostrane
