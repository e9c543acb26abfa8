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
class AddressRecordingLibrary final : public SilentNetworkLibrary {
 public:
  using Addresses = std::vector<std::pair<int, int>>;
  // addresses outlives the library, which ends with its worker's control.
  explicit AddressRecordingLibrary(std::shared_ptr<Addresses> addresses)
      : SilentNetworkLibrary(std::make_shared<LibraryRecord>()), addresses_(std::move(addresses)) {}

  std::int16_t VkMsgSendLocal(std::uint8_t service, std::uint8_t messageCode,
                              std::span<const std::uint8_t> data, std::uint16_t timeout,
                              std::uint8_t& responseCode, std::int32_t& responseLength,
                              std::span<std::uint8_t> response) override {
    if (messageCode == nm::kUpdateDomain && data.size() > 8) {
      addresses_->emplace_back(data[7], data[8] & 0x7F);
    }
    return SilentNetworkLibrary::VkMsgSendLocal(service, messageCode, data, timeout, responseCode,
                                                responseLength, response);
  }

 private:
  std::shared_ptr<Addresses> addresses_;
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
