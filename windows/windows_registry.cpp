#include "windows/windows_registry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "windows/bstr_text.h"

namespace ostrane::windows {

namespace {

struct RootKey {
  const char* name;
  RegistryHandle handle;
  HKEY hkey;
};

const std::array<RootKey, 4>& RootKeys() {
  static const std::array<RootKey, 4> roots{{
      {"HKEY_CLASSES_ROOT", kHkeyClassesRoot, HKEY_CLASSES_ROOT},
      {"HKEY_CURRENT_USER", kHkeyCurrentUser, HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", kHkeyLocalMachine, HKEY_LOCAL_MACHINE},
      {"HKEY_USERS", kHkeyUsers, HKEY_USERS},
  }};
  return roots;
}

// Registry names compare without letter case (ASCII folding, enough for key names we add).
bool SameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

bool SamePrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  if (prefix.size() > path.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), path.begin(), SameName);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto stop = text.find(separator, start);
    parts.push_back(text.substr(start, stop - start));
    if (stop == std::string::npos) return parts;
    start = stop + 1;
  }
}

// A registry key name is at most 255 characters.
constexpr DWORD kMaxKeyName = 256;

}  // namespace

WindowsRegistry::~WindowsRegistry() {
  for (auto& [handle, opened] : openKeys_) {
    if (opened.hkey) RegCloseKey(opened.hkey);
  }
}

void WindowsRegistry::AddBuiltInKey(const std::string& keyPath) {
  KeyPath path = Split(keyPath, '/');
  const auto& roots = RootKeys();
  const bool knownRoot = std::any_of(roots.begin(), roots.end(),
                                     [&](const RootKey& r) { return path.front() == r.name; });
  if (!knownRoot) throw std::invalid_argument("not a root key: '" + path.front() + "'");
  if (std::any_of(path.begin(), path.end(), [](const std::string& n) { return n.empty(); })) {
    throw std::invalid_argument("empty key name in '" + keyPath + "'");
  }
  builtInKeys_.push_back(std::move(path));
}

std::optional<WindowsRegistry::Resolved> WindowsRegistry::Resolve(RegistryHandle key) const {
  for (const RootKey& r : RootKeys()) {
    if (r.handle == key) return Resolved{{r.name}, r.hkey};
  }
  const auto it = openKeys_.find(key);
  if (it == openKeys_.end()) return std::nullopt;
  return Resolved{it->second.path, it->second.hkey};
}

bool WindowsRegistry::IsBuiltIn(const KeyPath& path) const {
  return std::any_of(builtInKeys_.begin(), builtInKeys_.end(),
                     [&](const KeyPath& builtIn) { return SamePrefix(path, builtIn); });
}

std::vector<std::string> WindowsRegistry::BuiltInChildren(const KeyPath& path) const {
  std::vector<std::string> children;
  for (const KeyPath& builtIn : builtInKeys_) {
    if (builtIn.size() <= path.size() || !SamePrefix(path, builtIn)) continue;
    const std::string& child = builtIn[path.size()];
    const bool seen = std::any_of(children.begin(), children.end(),
                                  [&](const std::string& c) { return SameName(c, child); });
    if (!seen) children.push_back(child);
  }
  return children;
}

RegistryHandle WindowsRegistry::NextFreeHandle() {
  while (openKeys_.count(nextHandle_) != 0 || nextHandle_ == 0 || nextHandle_ >= kHkeyClassesRoot) {
    nextHandle_ = nextHandle_ >= kHkeyClassesRoot ? 1 : nextHandle_ + 1;
  }
  return nextHandle_++;
}

std::int32_t WindowsRegistry::OpenKey(RegistryHandle parent, const std::string& subKey,
                                      std::uint32_t rights, RegistryHandle& key) {
  const std::optional<Resolved> from = Resolve(parent);
  if (!from) return kRegistryInvalidHandle;
  KeyPath path = from->path;
  for (std::string& name : Split(subKey, '\\')) {
    if (name.empty()) return kRegistryBadPathName;
    path.push_back(std::move(name));
  }

  HKEY opened = nullptr;
  if (from->hkey) {
    const LSTATUS status =
        RegOpenKeyExW(from->hkey, WideFromUtf8(subKey).c_str(), 0, rights, &opened);
    // A key the registry has but refuses stays refused; only a missing key can be built in.
    if (status != ERROR_SUCCESS && (status != ERROR_FILE_NOT_FOUND || !IsBuiltIn(path))) {
      return static_cast<std::int32_t>(status);
    }
  } else if (!IsBuiltIn(path)) {
    return kRegistryFileNotFound;
  }
  key = NextFreeHandle();
  openKeys_.emplace(key, OpenedKey{std::move(path), opened});
  return kRegistrySuccess;
}

std::int32_t WindowsRegistry::RealSubkeys(HKEY hkey, std::vector<std::string>& names) const {
  for (DWORD index = 0;; ++index) {
    std::array<wchar_t, kMaxKeyName> buffer{};
    DWORD length = kMaxKeyName;
    const LSTATUS status =
        RegEnumKeyExW(hkey, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return kRegistrySuccess;
    if (status != ERROR_SUCCESS) return static_cast<std::int32_t>(status);
    names.push_back(Utf8FromWide(buffer.data(), length));
  }
}

std::int32_t WindowsRegistry::EnumerateKey(RegistryHandle key, std::uint32_t index,
                                           std::string& name, std::uint32_t& nameLength) {
  const std::optional<Resolved> at = Resolve(key);
  if (!at) return kRegistryInvalidHandle;
  std::vector<std::string> names;
  if (at->hkey) {
    if (const std::int32_t status = RealSubkeys(at->hkey, names); status != kRegistrySuccess) {
      return status;
    }
  }
  for (const std::string& child : BuiltInChildren(at->path)) {
    const bool real = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& n) { return SameName(n, child); });
    if (!real) names.push_back(child);
  }
  if (index >= names.size()) return kRegistryNoMoreItems;

  // As RegEnumKeyEx does: the name and a terminating zero over the start of the caller's buffer.
  const std::string& found = names[index];
  if (found.size() + 1 > nameLength) return kRegistryMoreData;
  if (name.size() < found.size() + 1) name.resize(found.size() + 1);
  name.replace(0, found.size() + 1, found + '\0');
  nameLength = static_cast<std::uint32_t>(found.size());
  return kRegistrySuccess;
}

std::int32_t WindowsRegistry::CloseKey(RegistryHandle key) {
  for (const RootKey& r : RootKeys()) {
    if (r.handle == key) return kRegistrySuccess;
  }
  const auto it = openKeys_.find(key);
  if (it == openKeys_.end()) return kRegistryInvalidHandle;
  const LSTATUS status = it->second.hkey ? RegCloseKey(it->second.hkey) : ERROR_SUCCESS;
  openKeys_.erase(it);
  return static_cast<std::int32_t>(status);
}

std::optional<std::string> WindowsRegistry::ReadValue(RegistryHandle key,
                                                      const std::string& valueName) const {
  const std::optional<Resolved> at = Resolve(key);
  if (!at || !at->hkey) return std::nullopt;
  const std::wstring wideName = WideFromUtf8(valueName);
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(at->hkey, wideName.c_str(), nullptr, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
  std::wstring wide(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(at->hkey, wideName.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(wide.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wide.resize(std::min<std::size_t>(size / sizeof(wchar_t), wide.size()));
  const std::string data = Utf8FromWide(wide.data(), wide.size());
  if (type != REG_MULTI_SZ) return data.substr(0, data.find('\0'));

  // Strings separated by zeros, the list ended by an empty one.
  std::string text;
  for (const std::string& line : Split(data, '\0')) {
    if (line.empty()) break;
    text += line + '\n';
  }
  return text;
}

std::optional<std::filesystem::path> WindowsRegistry::KeyDirectory(RegistryHandle) const {
  return std::nullopt;
}

}  // namespace ostrane::windows
