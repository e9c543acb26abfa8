// PtyEmulator: the emulated USB network interface on a pseudo-terminal, served by a thread of
// the test for as long as the object lives; a usb driver with `device = slavePath()` reaches it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "sim/device_definition.h"
#include "sim/device_node.h"
#include "sim/mip_pty.h"

namespace ostrane::test {

class PtyEmulator {
 public:
  explicit PtyEmulator(sim::MipFaults faults = {},
                       sim::InterfaceLink link = sim::InterfaceLink::kU50) {
    auto channel = std::make_unique<sim::VirtualChannel>();
    channel->Attach(std::make_unique<sim::DeviceNode>(sim::NeuronDevice(sim::BuiltInDemoDevice()),
                                                      channel->clock()));
    std::string error;
    pty_ = sim::MipPty::Create(std::make_unique<sim::MipEmulator>(
                                   std::move(channel), faults, sim::MipEmulator::kDefaultNeuronId,
                                   sim::MipLinkSettings{}, link),
                               error);
    if (!pty_) {
      ADD_FAILURE() << error;
      return;
    }
    thread_ =
        std::thread([this] { pty_->Serve([this] { return stop_.load(); }, lon::Micros(5'000)); });
  }
  ~PtyEmulator() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  PtyEmulator(const PtyEmulator&) = delete;
  PtyEmulator& operator=(const PtyEmulator&) = delete;

  const std::string& slavePath() const { return pty_->slavePath(); }
  // Only once the thread has stopped: the emulator is the thread's while it serves.
  sim::MipEmulator& StopAndInspect() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return pty_->emulator();
  }

 private:
  std::unique_ptr<sim::MipPty> pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ostrane::test
