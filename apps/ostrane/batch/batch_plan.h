// BatchPlan: which driver loads which device of a parallel batch, which host node each worker
// uses, and which devices a worker may take next.
//
// Devices go to the drivers given round-robin, in the order of the Neuron ID list: the first
// device to the first driver, the second to the second, and so on, starting again at the first.
//
// Every worker is a host node of its own: the settings' subnet, and the settings' node plus the
// worker's number, wrapped within 1..127, so that no two running workers share an address while
// there are at most 127 of them.
//
// A driver whose channel belongs to the process (sim: every worker builds its own simulated
// network) or is shared by the workers (ip852: one socket, each worker a host node on it) takes
// any number of workers at once. A driver that one opening holds (a USB network interface) loads
// one device at a time; its devices wait their turn while the other workers go on.
//
// Thread-safe: Next and Done may be called from any worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrane::cli {

struct BatchDevice {
  std::string neuronId;
  std::string driverName;
};

// REQUIRES: drivers not empty.
std::vector<BatchDevice> AssignDrivers(const std::vector<std::string>& neuronIds,
                                       const std::vector<std::string>& drivers);

struct HostNodeAddress {
  std::int32_t subnet = 0;
  std::int32_t node = 0;
  bool operator==(const HostNodeAddress&) const = default;
};

// The host node of worker (counted from 0) for the settings' subnet and node. A node outside
// 1..127 counts as 1.
HostNodeAddress WorkerHostNode(std::int32_t subnetID, std::int32_t nodeID, int worker);

inline constexpr int kMaxJobs = 127;

class BatchPlan {
 public:
  // exclusive(driverName): true when the driver loads one device at a time.
  BatchPlan(std::vector<BatchDevice> devices,
            const std::function<bool(const std::string&)>& exclusive);

  const std::vector<BatchDevice>& devices() const { return devices_; }

  // The index of the first device in list order not yet taken whose driver is free, marked
  // taken; waits while only busy drivers have devices left; nothing once every device is taken.
  std::optional<std::size_t> Next();
  // The device at index is done: its driver is free again.
  void Done(std::size_t index);

 private:
  std::vector<BatchDevice> devices_;
  std::map<std::string, bool> exclusive_;
  std::vector<bool> taken_;
  std::map<std::string, int> running_;
  std::mutex mutex_;
  std::condition_variable freed_;
};

}  // namespace ostrane::cli
