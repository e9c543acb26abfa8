// VirtualChannel: an in-process LonTalk channel between the host and simulated devices, on a
// clock of its own that only the channel's timing model moves.
//
// Timing model of a 78 kbit/s twisted-pair channel (TP/FT-10), ChannelTiming below:
//   - a frame occupies the wire for (8 x bytes + overheadBits) bit times, bytes counting the
//     whole frame with its CRC; overheadBits = 16 covers the bit-sync preamble (8 bit times),
//     the byte-sync bit and the end-of-frame code violation, rounded up to two byte times. At
//     78 125 bit/s a bit time is 12.8 us; each frame's time is rounded up to a whole microsecond.
//   - a device starts to answer `turnaround` (1 ms) after the end of the frame it answers.
//   - the wire carries one frame at a time, in the order frames were put on it: a frame waits
//     for the wire to be free. There are no collisions, no priority slots and no beta1/beta2
//     idle times: the model is the busy time of the wire plus the devices' processing.
//
// Send puts a host frame on the wire (starting now, or when the wire frees up) and hands it at
// once to every attached device; their answers are scheduled behind it on the wire and queued
// with the time their last bit arrives. The host's clock does not move on Send: the transmit
// timer of the host's transaction runs from the moment it hands over the frame, as it does with
// a network interface. Receive(deadline) moves the clock to the next arrival, or to the
// deadline if nothing arrives by then, and never sleeps. Devices hear only the host; the host
// hears only answers (a device's answer is not delivered to the other devices).
//
// Service pins: a device whose definition sets servicePinEvery presses its pin every that many
// milliseconds of channel time, counted from when it was attached; PressServicePin presses one
// at once. Either way its service-pin frames (DeviceNode::ServicePinFrames) go on the wire at
// that time and reach the host as any frame does.
//
// Life cycle: construct, Attach the devices (owned by the channel), then Send/Receive from one
// thread. DropPending discards frames still in flight, for a host that detaches; the devices,
// the clock and the counters stay.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "lon/channel.h"
#include "lon/clock.h"
#include "sim/device_node.h"

namespace ostrane::sim {

struct ChannelTiming {
  std::uint32_t bitRate = 78'125;  // bit/s
  std::uint32_t overheadBits = 16;
  lon::Micros turnaround{1'000};

  // Wire time of a frame of the given size (CRC included), rounded up to a whole microsecond.
  lon::Micros FrameTime(std::size_t frameBytes) const;
};

struct ChannelCounters {
  std::uint64_t framesFromHost = 0;
  std::uint64_t framesToHost = 0;
  std::uint64_t bytesFromHost = 0;
  std::uint64_t bytesToHost = 0;
  lon::Micros busyTime{0};  // sum of the wire times of every frame put on the wire
};

class VirtualChannel final : public lon::Channel {
 public:
  explicit VirtualChannel(ChannelTiming timing = {});

  // The node must have been built over this channel's clock().
  DeviceNode& Attach(std::unique_ptr<DeviceNode> node);
  std::size_t deviceCount() const { return devices_.size(); }
  DeviceNode& device(std::size_t index) { return *devices_.at(index); }
  // The attached device with this Neuron ID, or nullptr.
  DeviceNode* FindDevice(const lon::NeuronId& neuronId);

  void Send(std::span<const std::uint8_t> frame) override;
  std::optional<lon::Bytes> Receive(lon::Micros deadline) override;
  const lon::Clock& clock() const override { return clock_; }

  // Puts a frame on the wire now, as a device sending of its own accord (a service-pin message)
  // would; the host receives it when its last bit arrives. No device hears it.
  void Inject(lon::Bytes frame);
  void PressServicePin(std::size_t index);
  // Lets channel time pass while the host does something else: frames due by then are waiting
  // for the next Receive.
  void Idle(lon::Micros duration) { clock_.Advance(duration); }
  void DropPending() { pending_.clear(); }
  std::size_t pendingFrames() const { return pending_.size(); }

  const ChannelTiming& timing() const { return timing_; }
  void SetTiming(const ChannelTiming& timing) { timing_ = timing; }
  const ChannelCounters& counters() const { return counters_; }
  void ResetCounters() { counters_ = {}; }

 private:
  struct InFlight {
    lon::Micros arrival;
    lon::Bytes frame;
  };

  // Reserves the wire for a frame that may start at `earliest`; returns when its last bit is on.
  lon::Micros Occupy(lon::Micros earliest, std::size_t frameBytes);
  // Presses the pins whose periodic press falls due by horizon, each at its due time, once.
  void PressDuePins(lon::Micros horizon);
  void PutOnWire(lon::Micros earliest, lon::Bytes frame);

  ChannelTiming timing_;
  lon::ManualClock clock_;
  lon::Micros wireFreeAt_{0};
  std::vector<std::unique_ptr<DeviceNode>> devices_;
  std::vector<lon::Micros> nextPress_;  // by device; Micros::max() for none
  std::deque<InFlight> pending_;        // arrival order is wire order
  ChannelCounters counters_;
};

}  // namespace ostrane::sim
