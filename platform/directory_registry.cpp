#include "platform/directory_registry.h"

#include "platform/regular_file.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ostrane {

namespace {

struct RootKey {
  RegistryHandle handle;
  const char* name;
};

constexpr RootKey kRootKeys[] = {
    {kHkeyClassesRoot, "HKEY_CLASSES_ROOT"},
    {kHkeyCurrentUser, "HKEY_CURRENT_USER"},
    {kHkeyLocalMachine, "HKEY_LOCAL_MACHINE"},
    {kHkeyUsers, "HKEY_USERS"},
};

// The rights that change a key: set value, create subkey, create link, delete, write DAC and
// write owner.
constexpr std::uint32_t kChangingRights = 0x2u | 0x4u | 0x20u | 0x10000u | 0x40000u | 0x80000u;

// Handles handed out by OpenKey stay below the fixed root key handles.
constexpr RegistryHandle kLastOpenHandle = kHkeyClassesRoot - 1;

bool IsAllowedName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Splits text at separator; false when a piece is not an allowed name.
bool SplitNames(const std::string& text, char separator, std::vector<std::string>& names) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    std::string piece =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!IsAllowedName(piece)) return false;
    names.push_back(std::move(piece));
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool StartsWith(const std::vector<std::string>& whole, const std::vector<std::string>& prefix) {
  return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

}  // namespace

DirectoryRegistry::DirectoryRegistry(std::filesystem::path root, DirectoryAccessCheck hasAccess)
    : root_(std::move(root)), hasAccess_(std::move(hasAccess)) {}

void DirectoryRegistry::AddBuiltInKey(const std::string& keyPath) {
  subkeyList_.reset();
  KeyPath path;
  if (!SplitNames(keyPath, '/', path)) {
    throw std::invalid_argument("built-in registry key \"" + keyPath + "\" holds a bad name");
  }
  const bool knownRoot = std::any_of(std::begin(kRootKeys), std::end(kRootKeys),
                                     [&](const RootKey& r) { return path.front() == r.name; });
  if (!knownRoot) {
    throw std::invalid_argument("built-in registry key \"" + keyPath +
                                "\" does not start with a root key");
  }
  if (!IsBuiltIn(path)) builtInKeys_.push_back(std::move(path));
}

std::optional<DirectoryRegistry::KeyPath> DirectoryRegistry::PathOf(RegistryHandle key) const {
  for (const RootKey& r : kRootKeys) {
    if (r.handle == key) return KeyPath{r.name};
  }
  const auto found = openKeys_.find(key);
  if (found == openKeys_.end()) return std::nullopt;
  return found->second;
}

std::filesystem::path DirectoryRegistry::DirectoryOf(const KeyPath& path) const {
  std::filesystem::path directory = root_;
  for (const std::string& name : path) directory /= name;
  return directory;
}

bool DirectoryRegistry::IsBuiltIn(const KeyPath& path) const {
  return std::any_of(builtInKeys_.begin(), builtInKeys_.end(),
                     [&](const KeyPath& b) { return StartsWith(b, path); });
}

bool DirectoryRegistry::Exists(const KeyPath& path) const {
  if (path.size() == 1 || IsBuiltIn(path)) return true;
  std::error_code ec;
  return std::filesystem::is_directory(DirectoryOf(path), ec);
}

bool DirectoryRegistry::MayOpen(const KeyPath& path, std::uint32_t rights) const {
  const std::filesystem::path directory = DirectoryOf(path);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(directory, ec);
  // A directory hidden by the permissions of one above it cannot be used either.
  if (ec == std::errc::permission_denied) return false;
  if (!std::filesystem::is_directory(status)) return true;
  const DirectoryAccess needed =
      (rights & kChangingRights) != 0 ? DirectoryAccess::kReadWrite : DirectoryAccess::kRead;
  return hasAccess_(directory, needed);
}

bool DirectoryRegistry::Subkeys(const KeyPath& path, std::vector<std::string>& names) const {
  std::set<std::string> found;
  for (const KeyPath& b : builtInKeys_) {
    if (b.size() > path.size() && StartsWith(b, path)) found.insert(b[path.size()]);
  }

  const std::filesystem::path directory = DirectoryOf(path);
  std::error_code ec;
  if (std::filesystem::is_directory(directory, ec)) {
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code entryError;
      const std::string name = it->path().filename().string();
      if (it->is_directory(entryError) && IsAllowedName(name)) found.insert(name);
    }
    if (ec) return false;
  }
  names.assign(found.begin(), found.end());
  return true;
}

const std::vector<std::string>* DirectoryRegistry::CachedSubkeys(const KeyPath& path) const {
  // Longer than any file system's timestamp granularity (a kernel tick, or 2 s on FAT).
  constexpr auto kSettled = std::chrono::seconds(3);
  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(DirectoryOf(path), ec);
  if (!ec && subkeyList_ && subkeyList_->settled && subkeyList_->path == path &&
      subkeyList_->modified == modified) {
    return &subkeyList_->names;
  }
  subkeyList_.reset();
  std::vector<std::string> names;
  if (!Subkeys(path, names)) return nullptr;
  const bool settled = !ec && std::filesystem::file_time_type::clock::now() - modified > kSettled;
  subkeyList_ = SubkeyList{path, modified, settled, std::move(names)};
  return &subkeyList_->names;
}

RegistryHandle DirectoryRegistry::NextFreeHandle() {
  while (openKeys_.count(nextHandle_) != 0) {
    nextHandle_ = nextHandle_ == kLastOpenHandle ? 1 : nextHandle_ + 1;
  }
  const RegistryHandle handle = nextHandle_;
  nextHandle_ = nextHandle_ == kLastOpenHandle ? 1 : nextHandle_ + 1;
  return handle;
}

std::int32_t DirectoryRegistry::OpenKey(RegistryHandle parent, const std::string& subKey,
                                        std::uint32_t rights, RegistryHandle& key) {
  std::optional<KeyPath> path = PathOf(parent);
  if (!path) return kRegistryInvalidHandle;
  if (!SplitNames(subKey, '\\', *path)) return kRegistryBadPathName;
  if (!Exists(*path)) return kRegistryFileNotFound;
  if (!MayOpen(*path, rights)) return kRegistryAccessDenied;

  key = NextFreeHandle();
  openKeys_.emplace(key, std::move(*path));
  return kRegistrySuccess;
}

std::int32_t DirectoryRegistry::EnumerateKey(RegistryHandle key, std::uint32_t index,
                                             std::string& name, std::uint32_t& nameLength) {
  const std::optional<KeyPath> path = PathOf(key);
  if (!path) return kRegistryInvalidHandle;
  const std::vector<std::string>* listed = CachedSubkeys(*path);
  if (listed == nullptr) return kRegistryAccessDenied;
  const std::vector<std::string>& names = *listed;
  if (index >= names.size()) return kRegistryNoMoreItems;

  // Like the Windows registry: the name and a terminating zero over the start of the caller's
  // buffer, the rest of the buffer untouched.
  const std::string& found = names[index];
  if (found.size() + 1 > nameLength) return kRegistryMoreData;
  if (name.size() < found.size() + 1) name.resize(found.size() + 1);
  name.replace(0, found.size() + 1, found + '\0');
  nameLength = static_cast<std::uint32_t>(found.size());
  return kRegistrySuccess;
}

std::int32_t DirectoryRegistry::CloseKey(RegistryHandle key) {
  for (const RootKey& r : kRootKeys) {
    if (r.handle == key) return kRegistrySuccess;
  }
  return openKeys_.erase(key) == 1 ? kRegistrySuccess : kRegistryInvalidHandle;
}

bool DirectoryRegistry::LeadsInside(const std::filesystem::path& root,
                                    const std::filesystem::path& path) {
  std::error_code ec;
  const auto base = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
  if (ec) return false;
  const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return false;
  const auto [left, right] =
      std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  return left == base.end() || (std::next(left) == base.end() && left->empty());
}

std::optional<std::string> DirectoryRegistry::ReadValue(RegistryHandle key,
                                                        const std::string& valueName) const {
  std::string problem;
  return ReadValueOrReason(key, valueName, problem);
}

std::optional<std::string> DirectoryRegistry::ReadValueOrReason(RegistryHandle key,
                                                                const std::string& valueName,
                                                                std::string& problem) const {
  problem.clear();
  const std::optional<KeyPath> path = PathOf(key);
  if (!path || !IsAllowedName(valueName)) return std::nullopt;
  const std::filesystem::path file = DirectoryOf(*path) / valueName;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  if (!LeadsInside(root_, file)) {
    problem = "a symbolic link leading outside the registry root";
    return std::nullopt;
  }
  // Opened without blocking and checked as opened (regular_file.h): a FIFO or a device in the
  // catalogue is named as such, never waited on or read without end.
  return ReadRegularFile(file.string(), kMostValueBytes, problem);
}

std::optional<std::filesystem::path> DirectoryRegistry::KeyDirectory(RegistryHandle key) const {
  const std::optional<KeyPath> path = PathOf(key);
  if (!path) return std::nullopt;
  return DirectoryOf(*path);
}

}  // namespace ostrane
