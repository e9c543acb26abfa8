#include "control/c_registries.h"

#include <string>

#include "platform/control_host.h"

namespace ostrane {

namespace {

constexpr std::uint32_t kNameBufferLength = 1024;

}  // namespace

RegistryHandle cRegistries::RootKeyHandle(std::int32_t iClass) {
  switch (iClass) {
    case 0:
      return kHkeyClassesRoot;
    case 1:
      return kHkeyUsers;
    case 2:
      return kHkeyLocalMachine;
    case 3:
      return kHkeyCurrentUser;
    default:
      return 0;
  }
}

void cRegistries::RememberKey(RegistryHandle handle) {
  if (!openedKeys_) openedKeys_.emplace();
  openedKeys_->push_back(handle);
}

bool cRegistries::OpenRootKey(std::int32_t iClass, const std::string& key, RegistryHandle& hkey) {
  return OpenKey(RootKeyHandle(iClass), key, hkey);
}

bool cRegistries::OpenKey(RegistryHandle hKeyParent, const std::string& key, RegistryHandle& hkey) {
  RegistryHandle opened = 0;
  if (registry_.OpenKey(hKeyParent, key, kRegistryAllAccess, opened) != kRegistrySuccess) {
    return true;
  }
  // Remembered before anything else can fail, so that the key is closed on every path.
  RememberKey(opened);
  hkey = opened;
  return false;
}

bool cRegistries::EnumerateKeys(RegistryHandle hkey, std::int32_t Index, std::string& nameKey) {
  if (Index < 0) return true;

  nameKey.assign(kNameBufferLength, ' ');
  std::uint32_t nameLength = kNameBufferLength;
  const std::int32_t status =
      registry_.EnumerateKey(hkey, static_cast<std::uint32_t>(Index), nameKey, nameLength);
  if (status == kRegistryNoMoreItems) return true;
  if (status != kRegistrySuccess) {
    throw ControlFailure("cannot list the subkeys of a registry key (status " +
                         std::to_string(status) + " at index " + std::to_string(Index) + ")");
  }

  // The registry writes the name and its terminating zero over the start of a buffer of blanks:
  // blanks before the name and after the zero are padding, blanks inside the name are kept.
  const auto first = nameKey.find_first_not_of(' ');
  const auto last = nameKey.find_last_not_of(' ');
  nameKey = first == std::string::npos ? std::string() : nameKey.substr(first, last - first + 1);
  while (!nameKey.empty() && static_cast<unsigned char>(nameKey.back()) < 32) nameKey.pop_back();
  if (nameKey.empty()) {
    throw ControlFailure("the registry lists a subkey without a name (index " +
                         std::to_string(Index) + ")");
  }
  return false;
}

void cRegistries::CloseAllKeys() noexcept {
  if (!openedKeys_) return;
  for (RegistryHandle handle : *openedKeys_) {
    try {
      registry_.CloseKey(handle);
    } catch (...) {
      // A key that cannot be closed must not keep the others open.
    }
  }
  openedKeys_.reset();
}

}  // namespace ostrane
