// The fault sweeps' common ground: the demo download run once without faults against the
// built-in simulated device gives the sweep points (each request the device receives, the stage
// it belongs to), and the table below gives, for each point, how a download must end when the
// device goes silent from that request on or answers just that request with its failure
// response. The table follows the download's stages; the sweeps check every ending against it.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/ostrane_control.h"
#include "driver/driver_catalogue.h"
#include "driver/lon_driver_library.h"
#include "engine/c_network.h"
#include "files/nxe_reader.h"
#include "files/xif_nv_reader.h"
#include "platform/directory_registry.h"
#include "platform/text_file.h"
#include "sim/device_node.h"
#include "sim/fault_plan.h"
#include "sim/memory_map.h"
#include "sim/neuron_device.h"
#include "sim/virtual_channel.h"

namespace ostrane::test::sweep {

inline const std::string kXif = std::string(OSTRANE_EXAMPLES) + "/demo.xif";
inline const std::string kNxe = std::string(OSTRANE_EXAMPLES) + "/demo.nxe";
inline constexpr char kDemoNeuronId[] = "0102030405AB";

// Open descriptors of this process. The listing's own descriptor is open while it is read and
// counts every time, so counts compare.
inline int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

struct Event {
  std::int32_t type;
  std::int32_t code;
  std::uint64_t requestsBefore;  // requests the device had received when the event was raised
};

class SweepHost final : public ControlHost {
 public:
  void FireDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                         const std::string&) override {
    events.push_back({typeEvent, codeEvent, device != nullptr ? device->requestsReceived() : 0});
    if (onEvent) onEvent(events.back());
  }
  void PropertyChanged(const std::string&) override {}
  void SetExtent(std::int32_t, std::int32_t) override {}

  const sim::NeuronDevice* device = nullptr;  // counts the requests, when in this process
  std::vector<Event> events;
  std::function<void(const Event&)> onEvent;  // runs after recording
};

// The settings of every sweep download: the demo device and files, one retry. Only the transmit
// timer differs between channels; it changes how long a silent device is waited for, not which
// requests are sent.
inline void SetUpDemoDownload(OstraneControl& control, const std::string& driverName,
                              std::int32_t transmitTimer) {
  control.InitNew();
  control.put_driverName(driverName);
  control.put_NeuronId(kDemoNeuronId);
  control.put_xifFullPathName(kXif);
  control.put_nxeFullPathName(kNxe);
  control.put_retries(1);
  control.put_transmitTimer(transmitTimer);
}

// One control over its own driver library, whose built-in `sim` network holds one fresh demo
// device.
class Bench {
 public:
  Bench()
      : registry_(std::string(::testing::TempDir()) + "/ostrane-sweep-registry-not-created"),
        library_(RegisteredRegistry(registry_)),
        control_(host_, library_, registry_) {
    sim::VirtualChannel* channel = library_.virtualChannel(driver::kSimDriverName);
    if (channel == nullptr || channel->deviceCount() != 1) {
      throw std::runtime_error("the built-in sim driver has no demo device");
    }
    node_ = &channel->device(0);
    device_ = &node_->device();
    host_.device = device_;
    // The shortest transmit timer keeps the silent points short on the channel's clock.
    SetUpDemoDownload(control_, driver::kSimDriverName, 0);
  }

  OstraneResult Download() {
    host_.events.clear();
    return control_.DownloadDevice();
  }

  OstraneControl& control() { return control_; }
  const driver::LonDriverLibrary& library() const { return library_; }
  sim::NeuronDevice& device() { return *device_; }
  const sim::DeviceNodeCounters& nodeCounters() const { return node_->counters(); }
  const std::vector<Event>& events() const { return host_.events; }

 private:
  static DirectoryRegistry& RegisteredRegistry(DirectoryRegistry& registry) {
    driver::AddBuiltInDrivers(registry);
    return registry;
  }

  DirectoryRegistry registry_;
  SweepHost host_;
  driver::LonDriverLibrary library_;
  OstraneControl control_;
  sim::DeviceNode* node_ = nullptr;
  sim::NeuronDevice* device_ = nullptr;
};

// The image as the file describes it, address by address, read without the engine: records in
// file order, later ones winning, except a first line of one byte, which is written last.
inline std::map<std::uint32_t, std::uint8_t> ImageBytes() {
  std::vector<NxeRecord> records;
  TextFile file(kNxe);
  while (!file.AtEnd()) {
    NxeRecord record;
    if (ParseNxeLine(file.ReadLine(), record)) {
      throw std::runtime_error("demo.nxe line " + std::to_string(file.lineNumber()));
    }
    records.push_back(record);
  }
  if (!records.empty() && records.front().count == 1) {
    records.push_back(records.front());
    records.erase(records.begin());
  }
  std::map<std::uint32_t, std::uint8_t> image;
  for (const NxeRecord& record : records) {
    for (std::int32_t i = 0; i < record.count; ++i) {
      image[static_cast<std::uint32_t>(record.address + i)] = static_cast<std::uint8_t>(
          std::stoi(record.data.substr(2 * static_cast<std::size_t>(i), 2), nullptr, 16));
    }
  }
  return image;
}

// Image bytes that a device's memory (all 64 KiB) does not hold as written. The node-state bits
// of the state byte are the device's own once it runs, so they are left out.
inline std::vector<std::uint32_t> ImageDifferences(std::span<const std::uint8_t> memory) {
  static const std::map<std::uint32_t, std::uint8_t> image = ImageBytes();
  constexpr std::uint32_t kStateByte = sim::kReadOnlyBase + sim::kRoStateByte;
  std::vector<std::uint32_t> differences;
  for (const auto& [address, value] : image) {
    const std::uint8_t mask = address == kStateByte ? 0xF8 : 0xFF;
    if (address >= memory.size() || (memory[address] & mask) != (value & mask)) {
      differences.push_back(address);
    }
  }
  return differences;
}

// Network-variable configuration entries the XIF asks for (the aliases follow them).
inline int NvElements() {
  XifNvReader reader(kXif);
  int elements = 0;
  while (const auto record = reader.Next())
    elements += record->arrayCount > 0 ? record->arrayCount : 1;
  return elements;
}

enum class Fault { kSilentFrom, kFailureResponse };

// How a download must end. errorEvent empty: it succeeds (events ... 19, 17).
struct Outcome {
  OstraneResult result = OstraneResult_succeed;
  std::optional<tDownloadCodeEvent> errorEvent;
  bool bufferWarning = false;  // one warning 20 on the way

  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "result " << o.result << ", error event ";
  if (o.errorEvent) {
    out << *o.errorEvent;
  } else {
    out << "none";
  }
  return out << (o.bufferWarning ? ", buffer warning" : "");
}

// Where request k of the baseline falls: the stage announced by the last message event raised
// before the device received it, and what the request was.
struct Point {
  std::uint64_t k = 0;
  std::uint8_t code = 0;
  tDownloadCodeEvent stage = tDownloadCodeEvent_downloadstart;
  bool afterConfigured = false;  // the stage is part of the closing (after event 12)
  int nvConfigBefore = 0;        // Update NV Config requests of stage 15 before this one
};

inline Outcome Failing(OstraneResult result, tDownloadCodeEvent event, bool bufferWarning = false) {
  return {result, event, bufferWarning};
}

// The outcome each stage defines when the device stops answering at the point's request.
inline Outcome ExpectedWhenSilent(const Point& p, int nvElements) {
  switch (p.stage) {
    case tDownloadCodeEvent_getdevicestate:
      return Failing(OstraneResult_deviceabsent, tDownloadCodeEvent_err_deviceabsent);
    case tDownloadCodeEvent_getmodel:  // the failed read gives model 255
      return Failing(OstraneResult_neuronchipmodeldoesnotmatch, tDownloadCodeEvent_err_badmodel);
    case tDownloadCodeEvent_setappless:  // the walk never sees 11 and gives up
      return Failing(OstraneResult_errsettingmode, tDownloadCodeEvent_err_state);
    case tDownloadCodeEvent_getbuffersize:  // default blocks, then the first write fails
      return Failing(OstraneResult_errwritememory, tDownloadCodeEvent_err_writing, true);
    case tDownloadCodeEvent_writememory:
    case tDownloadCodeEvent_waitdevice:
      return Failing(OstraneResult_errwritememory, tDownloadCodeEvent_err_writing);
    case tDownloadCodeEvent_clearstatus:
    case tDownloadCodeEvent_reset:
      // Inside the image a reset marker's requests are not looked at and the next write fails;
      // at the close they are not looked at either, and the download has succeeded.
      if (p.afterConfigured) return {};
      return Failing(OstraneResult_errwritememory, tDownloadCodeEvent_err_writing);
    case tDownloadCodeEvent_updatechk:
      return Failing(OstraneResult_errupdatechecksup, tDownloadCodeEvent_err_chk);
    case tDownloadCodeEvent_setuncfg:
    case tDownloadCodeEvent_settingcnfg:
      return Failing(OstraneResult_errsettingmode, tDownloadCodeEvent_err_state);
    case tDownloadCodeEvent_setchannelid:
      return Failing(OstraneResult_errsettingchannelid, tDownloadCodeEvent_err_channel);
    case tDownloadCodeEvent_setpriority:
      return Failing(OstraneResult_errsettingpriority, tDownloadCodeEvent_err_priority);
    case tDownloadCodeEvent_clearaddr:
      // An unreadable table size skips the clearing; the NV update is then the first to fail.
      if (p.code == nm::kReadMemory) {
        return Failing(OstraneResult_errorupdateingnvconfig, tDownloadCodeEvent_err_updatenv);
      }
      return Failing(OstraneResult_errclearaddresstable, tDownloadCodeEvent_err_clearaddr);
    case tDownloadCodeEvent_updatenvsconfig:
      if (p.nvConfigBefore < nvElements) {
        return Failing(OstraneResult_errorupdateingnvconfig, tDownloadCodeEvent_err_updatenv);
      }
      return Failing(OstraneResult_errorupdateingnvconfig,
                     static_cast<tDownloadCodeEvent>(tDownloadCodeEvent_err_updatealias));
    default:
      break;
  }
  throw std::logic_error("request " + std::to_string(p.k) + " in unexpected stage " +
                         std::to_string(p.stage));
}

// The outcome when only the point's request gets the failure response. Status queries that fail
// count as unanswered and every stage retries or ignores them; a mode change (off-line, reset) is
// judged by the driver's status alone, and so are the walk's state changes, whose outcome is read
// back with a status query; a refused change to the unconfigured or configured state fails its
// stage; a clear-status is never looked at. The other requests fail their stage.
inline Outcome ExpectedOnFailure(const Point& p, int nvElements) {
  switch (p.code) {
    case nm::kSetNodeMode:
      if (p.stage == tDownloadCodeEvent_setuncfg || p.stage == tDownloadCodeEvent_settingcnfg) {
        return ExpectedWhenSilent(p, nvElements);
      }
      return {};
    case nm::kQueryStatus:
    case nm::kClearStatus:
      return {};
    case nm::kQueryDomain:  // only the buffer sizes ask for the domain
      return {OstraneResult_succeed, std::nullopt, true};
    case nm::kReadMemory:
      if (p.stage == tDownloadCodeEvent_getmodel) return ExpectedWhenSilent(p, nvElements);
      if (p.stage == tDownloadCodeEvent_getbuffersize) {
        return {OstraneResult_succeed, std::nullopt, true};
      }
      return {};  // the address-table size: the table is left as it is
    default:
      return ExpectedWhenSilent(p, nvElements);
  }
}

inline std::vector<Point> PointsOf(const sim::NeuronDevice& device,
                                   const std::vector<Event>& events) {
  std::vector<Point> points;
  for (const sim::RequestRecord& request : device.log()) {
    Point p;
    p.k = request.sequence;
    p.code = request.code;
    for (const Event& e : events) {
      if (e.requestsBefore >= p.k) break;
      if (e.type != tDownloadTypeEvent_message) continue;
      p.stage = static_cast<tDownloadCodeEvent>(e.code);
      if (e.code == tDownloadCodeEvent_settingcnfg) p.afterConfigured = true;
    }
    if (p.stage == tDownloadCodeEvent_updatenvsconfig) {
      for (const Point& earlier : points) {
        if (earlier.stage == tDownloadCodeEvent_updatenvsconfig) ++p.nvConfigBefore;
      }
    }
    points.push_back(p);
  }
  return points;
}

// The outcome the events and result show.
inline Outcome Observed(OstraneResult result, const std::vector<Event>& events) {
  Outcome o;
  o.result = result;
  for (const Event& e : events) {
    if (e.type == tDownloadTypeEven_error) o.errorEvent = static_cast<tDownloadCodeEvent>(e.code);
    if (e.code == tDownloadCodeEvent_warn_buffersize) o.bufferWarning = true;
  }
  return o;
}

// The ending every download opened by itself has: the error event (if any) right before the
// closing of the driver, and the success event last only on success.
inline void ExpectEnding(const std::vector<Event>& events, const Outcome& expected) {
  ASSERT_GE(events.size(), 2u);
  const Event& last = events.back();
  const Event& beforeLast = events[events.size() - 2];
  int errors = 0;
  int warnings = 0;
  for (const Event& e : events) {
    errors += e.type == tDownloadTypeEven_error;
    warnings += e.code == tDownloadCodeEvent_warn_buffersize;
  }
  EXPECT_EQ(warnings, expected.bufferWarning ? 1 : 0);
  if (expected.errorEvent) {
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(last.code, tDownloadCodeEvent_closedriver);
    EXPECT_EQ(beforeLast.type, tDownloadTypeEven_error);
    EXPECT_EQ(beforeLast.code, *expected.errorEvent);
  } else {
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(beforeLast.code, tDownloadCodeEvent_closedriver);
    EXPECT_EQ(last.code, tDownloadCodeEvent_downloadend);
  }
}

struct Baseline {
  std::vector<Point> points;
  int nvElements = 0;
};

inline Baseline RunBaseline() {
  Bench bench;
  const OstraneResult result = bench.Download();
  EXPECT_EQ(result, OstraneResult_succeed);
  EXPECT_TRUE(bench.device().applicationRunning());
  EXPECT_TRUE(ImageDifferences(bench.device().memory().all()).empty());
  EXPECT_LT(bench.device().requestsReceived(), sim::NeuronDevice::kLogCapacity);
  return {PointsOf(bench.device(), bench.events()), NvElements()};
}

inline sim::FaultPlan PlanFor(Fault fault, const Point& p, const std::vector<Point>& points) {
  sim::FaultPlan plan;
  if (fault == Fault::kSilentFrom) {
    plan.silentAfter = p.k - 1;
    return plan;
  }
  plan.failCode = p.code;
  plan.failOccurrence = 0;
  for (const Point& earlier : points) {
    if (earlier.k > p.k) break;
    if (earlier.code == p.code) ++plan.failOccurrence;
  }
  return plan;
}

// Failed checks of the running test so far, so that each point can tell whether it passed.
inline int FailedChecks() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    failed += result->GetTestPartResult(i).failed();
  }
  return failed;
}

}  // namespace ostrane::test::sweep
