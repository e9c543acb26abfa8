// A parallel batch inside the process: each worker has its own driver library, and every
// worker's library is told a host node address of its own when its driver opens.
#include "apps/ostrane/batch/parallel_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "cli_test_support.h"
#include "control/ostrane_control.h"
#include "engine/c_network.h"

namespace ostrane::cli {
namespace {

using testing::LibraryRecord;
using testing::SilentNetworkLibrary;
using testing::TempDir;

// A silent network that also keeps the subnet and node of every Update Domain sent to the local
// interface.
class AddressRecordingLibrary final : public DriverLibrary {
 public:
  using Addresses = std::vector<std::pair<int, int>>;
  // addresses outlives the library, which ends with its worker's control.
  explicit AddressRecordingLibrary(std::shared_ptr<Addresses> addresses)
      : addresses_(std::move(addresses)), silent_(std::make_shared<LibraryRecord>()) {}

  std::int16_t VkSetLdvDllName(const std::string& name) override {
    return silent_.VkSetLdvDllName(name);
  }
  std::int16_t VkInitMemoryInternal() override { return kVkSuccess; }
  std::int16_t VkDrvOpen(const std::string& name) override { return silent_.VkDrvOpen(name); }
  std::int16_t VkDrvClose() override { return silent_.VkDrvClose(); }
  std::int16_t VkMultiChannelSetNonGroupTimer(std::uint8_t c, std::uint8_t t) override {
    return silent_.VkMultiChannelSetNonGroupTimer(c, t);
  }
  std::int16_t VkMsgReceive(std::int32_t& a, std::uint8_t& b, std::int32_t& c,
                            std::span<std::uint8_t> d) override {
    return silent_.VkMsgReceive(a, b, c, d);
  }
  std::int16_t VkMsgSendLocal(std::uint8_t service, std::uint8_t messageCode,
                              std::span<const std::uint8_t> data, std::uint16_t timeout,
                              std::uint8_t& responseCode, std::int32_t& responseLength,
                              std::span<std::uint8_t> response) override {
    if (messageCode == nm::kUpdateDomain && data.size() > 8) {
      addresses_->emplace_back(data[7], data[8] & 0x7F);
    }
    return silent_.VkMsgSendLocal(service, messageCode, data, timeout, responseCode, responseLength,
                                  response);
  }
  std::int16_t VkMsgSendNID_RTFAR(std::int32_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                  std::uint8_t e, std::uint8_t f, std::uint8_t g,
                                  std::span<const std::uint8_t, 6> id, std::uint8_t code,
                                  std::span<const std::uint8_t> data, std::int32_t h,
                                  std::int32_t i, std::uint16_t j, std::uint8_t& responseCode,
                                  std::int32_t& responseLength,
                                  std::span<std::uint8_t> response) override {
    return silent_.VkMsgSendNID_RTFAR(a, b, c, d, e, f, g, id, code, data, h, i, j, responseCode,
                                      responseLength, response);
  }

 private:
  std::shared_ptr<Addresses> addresses_;
  SilentNetworkLibrary silent_;
};

class RecordingReporter final : public DownloadReporter {
 public:
  void BeginDevice(const std::string& neuronId, const ProgressMeter&) override {
    lines.push_back("begin " + neuronId);
  }
  void OnEvent(std::int32_t, std::int32_t code, const std::string&, const ProgressMeter&) override {
    lines.push_back("event " + std::to_string(code));
  }
  void EndDevice(const DeviceOutcome& outcome) override {
    lines.push_back("end " + outcome.neuronId);
  }
  void EndRun(const RunOutcome&) override { lines.push_back("run"); }

  std::vector<std::string> lines;
};

TEST(ParallelDownloadTest, EveryWorkerIsAHostNodeOfItsOwnAndEachDeviceIsReportedWhole) {
  TempDir dir;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::shared_ptr<AddressRecordingLibrary::Addresses>> libraries;
  CliEnvironment environment{
      out,
      err,
      false,
      80,
      dir.File("registry"),
      [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      },
      [&libraries](const ServiceOptions& options) {
        ControlServices services;
        services.registry = std::make_unique<DirectoryRegistry>(options.registryRoot);
        libraries.push_back(std::make_shared<AddressRecordingLibrary::Addresses>());
        services.library = std::make_unique<AddressRecordingLibrary>(libraries.back());
        return services;
      },
      {},
      dir.File("default.settings")};
  const std::vector<std::string> ids = {"0102030405A1", "0102030405A2", "0102030405A3",
                                        "0102030405A4", "0102030405A5"};
  BatchPlan plan(AssignDrivers(ids, {"fake"}), [](const std::string&) { return false; });
  ParallelDownload download(
      environment, {.registryRoot = dir.File("registry")},
      [](OstraneControl& control) {
        control.InitNew();  // subnet 1, node 127, address written at opening
        control.put_xifFullPathName(testing::Fixture("cli.xif"));
        control.put_nxeFullPathName(testing::Fixture("cli.nxe"));
      },
      3);
  RecordingReporter reporter;
  const RunOutcome run = download.Run(plan, reporter, std::nullopt);

  // The workers' libraries are made in worker order, before any worker starts. A worker that
  // took no device (the others were quicker) opened nothing.
  ASSERT_EQ(libraries.size(), 3u);
  std::size_t opened = 0;
  for (std::size_t w = 0; w < libraries.size(); ++w) {
    const HostNodeAddress expected = WorkerHostNode(1, 127, static_cast<int>(w));
    for (const auto& [subnet, node] : *libraries[w]) {
      EXPECT_EQ((HostNodeAddress{subnet, node}), expected) << "worker " << w;
    }
    opened += libraries[w]->size();
  }
  EXPECT_EQ(opened, ids.size());  // one driver opening per device

  ASSERT_EQ(run.devices.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(run.devices[i].neuronId, ids[i]);  // list order, whatever the order of time
    EXPECT_EQ(run.devices[i].result, OstraneResult_deviceabsent);
  }
  EXPECT_EQ(run.result, OstraneResult_deviceabsent);

  // Each device's calls come as one block: begin, its events, end.
  std::string open;
  for (const std::string& line : reporter.lines) {
    if (line.starts_with("begin ")) {
      EXPECT_EQ(open, "") << "a device began inside another";
      open = line.substr(6);
    } else if (line.starts_with("end ")) {
      EXPECT_EQ(line.substr(4), open);
      open.clear();
    } else if (line.starts_with("event ")) {
      EXPECT_NE(open, "") << "an event outside its device";
    }
  }
  EXPECT_EQ(reporter.lines.back(), "run");
}

}  // namespace
}  // namespace ostrane::cli
