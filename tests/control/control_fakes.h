// Fakes for the control's tests: a host that records what the control tells it, a map-backed
// property store that can be told to fail, a small scripted driver library and an in-memory
// registry that counts its open keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "control/ostrane_control.h"
#include "platform/control_host.h"
#include "platform/driver_library.h"
#include "platform/registry.h"

namespace ostrane {

// The control's tests reach the engine through this friend of OstraneControl.
class OstraneControlTestAccess {
 public:
  static cNetwork& Engine(OstraneControl& control) { return control.network_; }
};

namespace test {

struct RecordedEvent {
  std::int32_t type;
  std::int32_t code;
  std::string description;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingHost : public ControlHost {
 public:
  void FireDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                         const std::string& description) override {
    events.push_back({typeEvent, codeEvent, description});
    if (onEvent) onEvent(events.back());
  }
  void PropertyChanged(const std::string& key) override { notices.push_back(key); }
  void SetExtent(std::int32_t width, std::int32_t height) override {
    extents.emplace_back(width, height);
  }

  std::vector<RecordedEvent> events;
  std::vector<std::string> notices;
  std::vector<std::pair<std::int32_t, std::int32_t>> extents;
  std::function<void(const RecordedEvent&)> onEvent;  // runs after recording; may throw
};

// Holds what is written, answers reads from it or with the default. Operations (reads and
// writes together) are counted from 1; failAt = n makes the n-th one throw ControlFailure.
class MapPropertyStore : public PropertyStore {
 public:
  PropertyValue ReadProperty(const std::string& key, const PropertyValue& defaultValue) override {
    Count("read " + key);
    readDefaults[key] = defaultValue;
    const auto found = values.find(key);
    return found == values.end() ? defaultValue : found->second;
  }
  void WriteProperty(const std::string& key, const PropertyValue& value,
                     const PropertyValue& defaultValue) override {
    Count("write " + key);
    values[key] = value;
    writtenDefaults[key] = defaultValue;
  }

  std::map<std::string, PropertyValue> values;
  std::map<std::string, PropertyValue> readDefaults;
  std::map<std::string, PropertyValue> writtenDefaults;
  std::vector<std::string> operations;
  int failAt = 0;

 private:
  void Count(const std::string& operation) {
    operations.push_back(operation);
    if (static_cast<int>(operations.size()) == failAt) {
      throw ControlFailure("store failed at " + operation);
    }
  }
};

// Opens whatever driver it is asked to (status drvOpenStatus), accepts every local request with
// its success response, and finds no device on the network. Records the call names in order.
class ScriptedDriverLibrary : public DriverLibrary {
 public:
  std::int16_t VkSetLdvDllName(const std::string&) override { return Record("VkSetLdvDllName"); }
  std::int16_t VkInitMemoryInternal() override { return Record("VkInitMemoryInternal"); }
  std::int16_t VkDrvOpen(const std::string& driverName) override {
    Record("VkDrvOpen " + driverName);
    if (throwOnOpen) throw std::runtime_error("driver library fault");
    if (drvOpenStatus == kVkSuccess) open = true;
    return drvOpenStatus;
  }
  std::int16_t VkDrvClose() override {
    Record("VkDrvClose");
    if (throwOnClose) throw std::runtime_error("driver library fault while closing");
    open = false;
    return kVkSuccess;
  }
  std::int16_t VkMultiChannelSetNonGroupTimer(std::uint8_t, std::uint8_t) override {
    return Record("VkMultiChannelSetNonGroupTimer");
  }
  std::int16_t VkMsgReceive(std::int32_t&, std::uint8_t&, std::int32_t&,
                            std::span<std::uint8_t>) override {
    Record("VkMsgReceive");
    return kVkNoMessage;
  }
  std::int16_t VkMsgSendLocal(std::uint8_t, std::uint8_t messageCode, std::span<const std::uint8_t>,
                              std::uint16_t, std::uint8_t& responseCode,
                              std::int32_t& responseLength, std::span<std::uint8_t>) override {
    Record("VkMsgSendLocal");
    // Network management codes answer with the code less 0x40, diagnostics less 0x20.
    responseCode =
        static_cast<std::uint8_t>(messageCode >= 0x60 ? messageCode - 0x40 : messageCode - 0x20);
    responseLength = 0;
    return kVkSuccess;
  }
  std::int16_t VkMsgSendNID_RTFAR(std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                  std::uint8_t, std::uint8_t, std::uint8_t,
                                  std::span<const std::uint8_t, 6>, std::uint8_t,
                                  std::span<const std::uint8_t>, std::int32_t, std::int32_t,
                                  std::uint16_t, std::uint8_t&, std::int32_t&,
                                  std::span<std::uint8_t>) override {
    Record("VkMsgSendNID_RTFAR");
    return 1;
  }

  std::vector<std::string> calls;
  std::int16_t drvOpenStatus = kVkSuccess;
  bool throwOnOpen = false;
  bool throwOnClose = false;
  bool open = false;

 private:
  std::int16_t Record(const std::string& call) {
    calls.push_back(call);
    return kVkSuccess;
  }
};

// Keys are paths of names joined by '\'; subkeys enumerate in the order they were added, and a
// name comes back the way the Windows registry writes it: the name and a zero over the start of
// the caller's buffer.
class FakeRegistry : public Registry {
 public:
  // Adds the key and every key above it; the first name is a root key's.
  void AddKey(const std::vector<std::string>& names) {
    std::string path = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) {
      auto& children = subkeys[path];
      if (std::find(children.begin(), children.end(), names[i]) == children.end()) {
        children.push_back(names[i]);
      }
      path += "\\" + names[i];
    }
    subkeys[path];
  }
  void AddDriver(const std::string& name) {
    AddKey({"HKEY_LOCAL_MACHINE", "SOFTWARE", "LonWorks", "DeviceDrivers", name});
  }

  std::int32_t OpenKey(RegistryHandle parent, const std::string& subKey, std::uint32_t rights,
                       RegistryHandle& key) override {
    ++openCalls;
    if (rights != kRegistryAllAccess) return kRegistryAccessDenied;
    const auto parentPath = PathOf(parent);
    if (!parentPath) return kRegistryInvalidHandle;
    const std::string path = *parentPath + "\\" + subKey;
    if (!subkeys.contains(path)) return kRegistryFileNotFound;
    if (deniedKeys.contains(path)) return kRegistryAccessDenied;
    key = nextHandle++;
    openKeys[key] = path;
    return kRegistrySuccess;
  }
  std::int32_t EnumerateKey(RegistryHandle key, std::uint32_t index, std::string& name,
                            std::uint32_t& nameLength) override {
    if (enumerateStatus) return *enumerateStatus;
    const auto path = PathOf(key);
    if (!path) return kRegistryInvalidHandle;
    const auto& children = subkeys[*path];
    if (index >= children.size()) return kRegistryNoMoreItems;
    const std::string& found = children[index];
    if (found.size() + 1 > nameLength || name.size() < found.size() + 1) return kRegistryMoreData;
    name.replace(0, found.size() + 1, found + '\0');
    nameLength = static_cast<std::uint32_t>(found.size());
    return kRegistrySuccess;
  }
  std::int32_t CloseKey(RegistryHandle key) override {
    closed.push_back(key);
    return openKeys.erase(key) == 1 ? kRegistrySuccess : kRegistryInvalidHandle;
  }

  std::map<std::string, std::vector<std::string>> subkeys;
  std::map<RegistryHandle, std::string> openKeys;
  std::vector<RegistryHandle> closed;
  std::optional<std::int32_t> enumerateStatus;  // answers every enumeration when set
  std::set<std::string> deniedKeys;  // paths, as "HKEY_LOCAL_MACHINE\\SOFTWARE", that never open
  int openCalls = 0;

 private:
  std::optional<std::string> PathOf(RegistryHandle key) const {
    switch (key) {
      case kHkeyClassesRoot:
        return "HKEY_CLASSES_ROOT";
      case kHkeyCurrentUser:
        return "HKEY_CURRENT_USER";
      case kHkeyLocalMachine:
        return "HKEY_LOCAL_MACHINE";
      case kHkeyUsers:
        return "HKEY_USERS";
      default:
        break;
    }
    const auto found = openKeys.find(key);
    if (found == openKeys.end()) return std::nullopt;
    return found->second;
  }

  RegistryHandle nextHandle = 1;
};

// A control with all its fakes, initialised as a new instance unless told otherwise.
struct ControlFixture {
  explicit ControlFixture(bool initNew = true) {
    if (initNew) control.InitNew();
  }
  RecordingHost host;
  ScriptedDriverLibrary library;
  FakeRegistry registry;
  OstraneControl control{host, library, registry};
};

}  // namespace test
}  // namespace ostrane
