/*
 * Plans a parallel batch. AssignDrivers pairs devices with drivers, and WorkerHostNode gives each
 * worker its own node number. BatchPlan hands devices to workers under one mutex: Next claims a
 * device and Done frees its driver. An exclusive driver has at most one device running at a time.
 */
#include "apps/ostrane/batch/batch_plan.h"

#include <algorithm>
#include <stdexcept>

namespace ostrane::cli {

namespace {

constexpr std::int32_t kHighestNode = 127;

}  // namespace

std::vector<BatchDevice> AssignDrivers(const std::vector<std::string>& neuronIds,
                                       const std::vector<std::string>& drivers) {
  if (drivers.empty()) throw std::invalid_argument("a batch needs at least one driver");
  std::vector<BatchDevice> devices;
  for (std::size_t i = 0; i < neuronIds.size(); ++i) {
    // Round-robin: with five IDs and drivers a and b, the devices get a, b, a, b, a.
    devices.push_back({neuronIds[i], drivers[i % drivers.size()]});
  }
  return devices;
}

HostNodeAddress WorkerHostNode(std::int32_t subnetID, std::int32_t nodeID, int worker) {
  const std::int32_t base = (nodeID >= 1 && nodeID <= kHighestNode) ? nodeID : 1;
  // Worked example: node 5 gives workers 0 and 3 nodes 5 and 8. Node 126 gives worker 3 node (125
  // + 3) % 127 + 1 = 2. Worker 127 wraps back onto the node of worker 0.
  return {subnetID, (base - 1 + worker % kHighestNode) % kHighestNode + 1};
}

BatchPlan::BatchPlan(std::vector<BatchDevice> devices,
                     const std::function<bool(const std::string&)>& exclusive)
    : devices_(std::move(devices)), taken_(devices_.size(), false) {
  for (const BatchDevice& device : devices_) {
    // The exclusive callback is asked once per distinct driver name, here, so Next never calls it
    // and never meets a missing entry.
    if (!exclusive_.contains(device.driverName)) {
      exclusive_[device.driverName] = exclusive(device.driverName);
    }
  }
}

std::optional<std::size_t> BatchPlan::Next() {
  std::unique_lock lock(mutex_);
  for (;;) {
    bool left = false;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (taken_[i]) continue;
      left = true;
      const std::string& driver = devices_[i].driverName;
      // Only an exclusive driver that is already running is passed over. A driver that is not
      // exclusive never makes a worker wait.
      if (exclusive_[driver] && running_[driver] > 0) continue;
      taken_[i] = true;
      ++running_[driver];
      return i;
    }
    // Devices are left, but all of them belong to busy exclusive drivers, so the worker sleeps
    // until a Done and then scans the list again from the start.
    if (!left) return std::nullopt;
    freed_.wait(lock);
  }
}

void BatchPlan::Done(std::size_t index) {
  {
    const std::lock_guard lock(mutex_);
    --running_[devices_.at(index).driverName];
  }
  // The notify comes after the lock is released. Every waiter wakes, because the freed driver may
  // be the one any of them needs.
  freed_.notify_all();
}

}  // namespace ostrane::cli
