// DeviceHost: the simulated devices of a definition file on an IP-852 channel, as the
// ostrane-device program runs them.
//
// Every frame the channel takes (from a peer, checked as ip852_channel.h describes) goes to
// every device, in definition order, each through its sim::DeviceNode (addressing, duplicates,
// faults); each answer goes back on the channel to every peer. With a log stream, one line per
// frame taken ("rx <sender> <frame>") and per answer ("tx <frame>"), as Frame::Describe gives
// them.
//
// Service pins: PressServicePins sends every device's service-pin frames
// (sim::DeviceNode::ServicePinFrames) to every peer at once; a device whose definition sets
// `service-pin-every` presses its own pin that often while Serve runs, the first time one period
// after Create. Pressed pins are logged as "tx" lines too.
//
// With a delay (--delay), every frame taken waits that long before the devices see it, and every
// answer that long before it is sent: a long link each way, without the kernel's help. Both
// waits are bounded queues in the serving loop (delay_line.h); the devices see the frames in the
// order they came, and answer in that order. A pressed pin is sent at once, not delayed.
//
// Another member's Device Configuration Request is answered (member_answers.h), so that a tool
// can prove its path to the devices' host.
//
// Life cycle: Create (reads the definitions, opens the channel), Serve until the stop test says
// so, then DumpMemory and Summary as wanted. Single-threaded.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "apps/ostrane-device/delay_line.h"
#include "apps/ostrane-device/device_options.h"
#include "apps/ostrane-device/member_answers.h"
#include "driver/ip852_channel.h"
#include "sim/device_definition.h"
#include "sim/device_node.h"

namespace ostrane::device {

class DeviceHost {
 public:
  // Nothing, with error set, when the definitions, the secret or the socket cannot be used.
  static std::unique_ptr<DeviceHost> Create(const DeviceOptions& options, std::string& error);

  const driver::Ip852Channel& channel() const { return *channel_; }

  // Serves frames until stopRequested() returns true; it is asked at least every pollPeriod.
  void Serve(const std::function<bool()>& stopRequested, std::ostream* log,
             lon::Micros pollPeriod = lon::Micros(50'000));

  void PressServicePins();

  // Every device answers from now on as if its definition had no faults: silence, drops and
  // failure responses end. The devices keep their state.
  void ClearFaults();

  // Each device's 64 KiB of memory, one after another in definition order. False, with error
  // set, when the file cannot be written.
  bool DumpMemory(const std::string& path, std::string& error) const;

  // "ip852 <counters>" then one "device <name> <Neuron ID> <counters>" line per device.
  void Summary(std::ostream& out) const;

 private:
  struct Arrival {
    lon::Bytes frame;
    driver::Ip852Endpoint sender;
  };

  DeviceHost(std::unique_ptr<driver::Ip852Channel> channel,
             std::vector<sim::DeviceDefinition> definitions, lon::Micros delay, bool authenticated);

  // The frames whose wait is over go to the devices, as long as their answers have room.
  void TakeDueFrames(std::ostream* log);
  void SendDueAnswers(std::ostream* log);
  // When the loop must next look at its queues, at the latest pollDeadline.
  lon::Micros NextWake(lon::Micros pollDeadline) const;
  void Take(const Arrival& arrival, std::ostream* log);
  void PressServicePin(std::size_t index);
  // Presses the pins whose period has run out; returns when the next one falls due.
  lon::Micros PressDuePins();

  std::unique_ptr<driver::Ip852Channel> channel_;
  MemberAnswers memberAnswers_;
  std::vector<sim::DeviceDefinition> definitions_;
  std::vector<std::unique_ptr<sim::DeviceNode>> nodes_;
  std::vector<lon::Micros> nextPress_;  // by device; Micros::max() for none
  std::ostream* log_ = nullptr;         // Serve's, while it runs
  DelayLine<Arrival> arrivals_;
  DelayLine<lon::Bytes> answers_;
};

}  // namespace ostrane::device
