// What the command-line tests share: a temporary directory, a driver library on which the
// interface opens but no device ever answers, and a harness that runs the tool's commands with
// string streams, a fake clock and those services.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/ostrane/cli_app.h"
#include "apps/ostrane/cli_environment.h"
#include "apps/ostrane/cli_host.h"
#include "control/ostrane_control.h"
#include "platform/directory_registry.h"
#include "platform/driver_library.h"

namespace ostrane::cli::testing {

inline std::string Fixture(const std::string& name) {
  return std::string(OSTRANE_FIXTURES) + "/apps/" + name;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrane-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return File(name);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the tests look at of the driver library after a run.
// Parallel batches call the library from several threads, so each call records under the lock.
struct LibraryRecord {
  std::mutex lock;
  int opens = 0;
  int closes = 0;
  std::vector<std::string> openedNames;
  int deviceRequests = 0;
  bool loadFails = false;  // the library cannot be prepared at all: a fault, not a status
};

// The driver "fake" opens and the local interface accepts everything, but no device answers:
// every download that gets past the files ends with the device absent.
class SilentNetworkLibrary : public DriverLibrary {
 public:
  explicit SilentNetworkLibrary(std::shared_ptr<LibraryRecord> record)
      : record_(std::move(record)) {}

  std::int16_t VkSetLdvDllName(const std::string&) override {
    if (record_->loadFails) throw std::runtime_error("ldv_32.dll cannot be loaded");
    return kVkSuccess;
  }
  std::int16_t VkInitMemoryInternal() override { return kVkSuccess; }
  std::int16_t VkDrvOpen(const std::string& driverName) override {
    std::lock_guard guard(record_->lock);
    record_->openedNames.push_back(driverName);
    if (driverName != "fake") return 1;
    ++record_->opens;
    return kVkSuccess;
  }
  std::int16_t VkDrvClose() override {
    std::lock_guard guard(record_->lock);
    ++record_->closes;
    return kVkSuccess;
  }
  std::int16_t VkMultiChannelSetNonGroupTimer(std::uint8_t, std::uint8_t) override {
    return kVkSuccess;
  }
  std::int16_t VkMsgReceive(std::int32_t&, std::uint8_t&, std::int32_t&,
                            std::span<std::uint8_t>) override {
    return kVkNoMessage;
  }
  std::int16_t VkMsgSendLocal(std::uint8_t, std::uint8_t messageCode, std::span<const std::uint8_t>,
                              std::uint16_t, std::uint8_t& responseCode,
                              std::int32_t& responseLength, std::span<std::uint8_t>) override {
    // The success answer of a network-management request.
    responseCode = static_cast<std::uint8_t>(messageCode - 0x40);
    responseLength = 0;
    return kVkSuccess;
  }
  std::int16_t VkMsgSendNID_RTFAR(std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                  std::uint8_t, std::uint8_t, std::uint8_t,
                                  std::span<const std::uint8_t, 6>, std::uint8_t,
                                  std::span<const std::uint8_t>, std::int32_t, std::int32_t,
                                  std::uint16_t, std::uint8_t&, std::int32_t&,
                                  std::span<std::uint8_t>) override {
    std::lock_guard guard(record_->lock);
    ++record_->deviceRequests;
    return 1;  // no answer
  }

 private:
  std::shared_ptr<LibraryRecord> record_;
};

// A fresh control (InitNew) over a silent network, its host and a registry of its own.
struct SilentControl {
  SilentControl() { control.InitNew(); }
  CliHost host;
  SilentNetworkLibrary library{std::make_shared<LibraryRecord>()};
  TempDir dir;
  DirectoryRegistry registry{dir.path()};
  OstraneControl control{host, library, registry};
};

struct CliResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `ostrane <args>` in-process. The registry is a DirectoryRegistry on registryRoot (or on
// the root the command chose); the default settings document lies in a temporary folder; the
// clock advances one second per reading.
class CliHarness {
 public:
  CliHarness()
      : record_(std::make_shared<LibraryRecord>()),
        defaultRegistryRoot(registryDir_.File("registry")),
        defaultSettingsPath(registryDir_.File("config/ostrane/default.settings")) {}

  CliResult Run(std::vector<std::string> args, bool terminal = false) {
    args.insert(args.begin(), "ostrane");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    std::ostringstream err;
    double now = 0;
    auto record = record_;
    CliEnvironment environment{out,
                               err,
                               terminal,
                               80,
                               defaultRegistryRoot,
                               [&now] { return now += 1.0; },
                               [record, this](const ServiceOptions& options) {
                                 usedRegistryRoot = options.registryRoot;
                                 usedPcapPath = options.pcapPath;
                                 ControlServices services;
                                 services.registry =
                                     std::make_unique<DirectoryRegistry>(options.registryRoot);
                                 services.library = std::make_unique<SilentNetworkLibrary>(record);
                                 return services;
                               },
                               {},
                               defaultSettingsPath};
    environment.machineAddresses = machineAddresses;
    CliResult result;
    result.status = RunCli(static_cast<int>(argv.size()), argv.data(), environment);
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  LibraryRecord& library() { return *record_; }

 private:
  TempDir registryDir_;
  std::shared_ptr<LibraryRecord> record_;

 public:
  std::string defaultRegistryRoot;
  // In the harness's own temporary folder: the user's real one never takes part.
  std::string defaultSettingsPath;
  std::string usedRegistryRoot;
  std::string usedPcapPath;
  // The machine's addresses the run sees; empty: the real machine's.
  MachineAddressSource machineAddresses;
};

}  // namespace ostrane::cli::testing
