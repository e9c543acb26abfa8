#include "driver/driver_catalogue.h"

#include "platform/quoted_text.h"

#include <vector>

#include "driver/vk_status.h"
#include "platform/driver_library.h"
#include "platform/utf8_path.h"

namespace ostrane::driver {

namespace {

// Closes, when it ends, every key opened through it. Keys are opened for reading only: a catalogue
// its user may read but not change, such as one installed for the whole machine, still resolves.
class KeyChain {
 public:
  explicit KeyChain(Registry& registry) : registry_(registry) {}
  ~KeyChain() {
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) registry_.CloseKey(*it);
  }
  KeyChain(const KeyChain&) = delete;
  KeyChain& operator=(const KeyChain&) = delete;

  bool Open(RegistryHandle parent, const std::string& name, RegistryHandle& key) {
    if (registry_.OpenKey(parent, name, kRegistryRead, key) != kRegistrySuccess) return false;
    opened_.push_back(key);
    return true;
  }

 private:
  Registry& registry_;
  std::vector<RegistryHandle> opened_;
};

// "installed: a, b" for the reason of an unknown name; a bounded listing, in registry order.
std::string InstalledNames(Registry& registry, RegistryHandle catalogue) {
  constexpr std::uint32_t kMaxListed = 64;
  std::string names;
  for (std::uint32_t index = 0; index < kMaxListed; ++index) {
    // A buffer of the size the registry fills, as its callers pass one.
    constexpr std::uint32_t kNameBuffer = 256;
    std::string name(kNameBuffer, '\0');
    std::uint32_t length = kNameBuffer;
    if (registry.EnumerateKey(catalogue, index, name, length) != kRegistrySuccess) break;
    name.resize(length);
    names += (names.empty() ? "" : ", ") + name;
  }
  return names.empty() ? "none installed" : "installed: " + names;
}

bool IsBuiltIn(const std::string& name) {
  return name == kSimDriverName;
}

DriverDefinition BuiltInDefinition(const std::string& name) {
  DriverDefinition definition;
  definition.channel = name;  // every built-in driver is its channel type with no settings
  return definition;
}

}  // namespace

void AddBuiltInDrivers(DirectoryRegistry& registry) {
  registry.AddBuiltInKey(std::string(kDriverCatalogueKey) + "/" + kSimDriverName);
}

std::int16_t ResolveDriver(Registry& registry, const std::string& driverName,
                           DriverDefinition& definition, std::string& error) {
  // One key name only: a backslash would reach below the catalogue.
  if (driverName.empty() || driverName.find('\\') != std::string::npos) {
    error = "not a driver name: " + QuotedText(driverName);
    return kVkStatusUnknownDriver;
  }
  KeyChain keys(registry);
  RegistryHandle key = kHkeyLocalMachine;
  for (const char* name : {"SOFTWARE", "LonWorks", "DeviceDrivers"}) {
    if (!keys.Open(key, name, key)) {
      error = "no driver catalogue in the registry";
      return kVkStatusUnknownDriver;
    }
  }
  const RegistryHandle catalogue = key;
  if (!keys.Open(catalogue, driverName, key)) {
    error = "no driver " + QuotedText(driverName) + " in the catalogue (" +
            InstalledNames(registry, catalogue) + ")";
    return kVkStatusUnknownDriver;
  }
  const auto* values = dynamic_cast<const RegistryValues*>(&registry);
  std::string problem;
  const std::optional<std::string> text =
      values ? values->ReadValueOrReason(key, kDefinitionValue, problem) : std::nullopt;
  if (!text && !problem.empty()) {
    const auto directory = values->KeyDirectory(key);
    const std::string file =
        directory ? (*directory / kDefinitionValue).string() : std::string(kDefinitionValue);
    error = "definition of driver " + QuotedText(driverName) + " (" + file +
            ") cannot be read: " + problem;
    return kVkStatusBadDefinition;
  }
  if (!text) {
    if (!IsBuiltIn(driverName)) {
      error = "driver " + QuotedText(driverName) + " has no definition";
      return kVkStatusBadDefinition;
    }
    definition = BuiltInDefinition(driverName);
    return kVkSuccess;
  }
  std::string parseError;
  auto parsed = ParseDriverDefinition(*text, values->KeyDirectory(key).value_or(""), parseError);
  if (!parsed) {
    const auto directory = values->KeyDirectory(key);
    const std::string file =
        directory ? Utf8FromPath(*directory / kDefinitionValue) : std::string(kDefinitionValue);
    error = "definition of driver " + QuotedText(driverName) + " (" + file + "), " + parseError;
    return kVkStatusBadDefinition;
  }
  definition = std::move(*parsed);
  return kVkSuccess;
}

}  // namespace ostrane::driver
