/*
 * Runs the wire as one queue: Occupy starts each frame no earlier than the previous one ends and
 * returns when its last bit arrives, so pending_ stays in arrival order. Send reserves the wire
 * for the host frame, gives it to each device, and queues their answers a turnaround after it is
 * heard. Inject and service-pin presses queue frames through PutOnWire. Receive presses due pins,
 * then moves the clock to the next arrival or to the deadline.
 */
#include "sim/virtual_channel.h"

#include <algorithm>

namespace ostrane::sim {

lon::Micros ChannelTiming::FrameTime(std::size_t frameBytes) const {
  // For a 20-byte frame: 160 + 16 = 176 bits; 176 000 000 / 78 125 = 2252.8, rounded up to 2253
  // us.
  const std::uint64_t bits = 8ull * frameBytes + overheadBits;
  // Ceiling of bits / bitRate seconds in microseconds, in integers to keep it exact.
  return lon::Micros((bits * 1'000'000ull + bitRate - 1) / bitRate);
}

VirtualChannel::VirtualChannel(ChannelTiming timing) : timing_(timing) {}

DeviceNode& VirtualChannel::Attach(std::unique_ptr<DeviceNode> node) {
  const std::uint32_t every = node->device().definition().servicePinEvery;
  // servicePinEvery counts milliseconds; 0 parks the press at Micros::max().
  nextPress_.push_back(every == 0 ? lon::Micros::max()
                                  : clock_.Now() + lon::Micros(std::int64_t{every} * 1'000));
  devices_.push_back(std::move(node));
  return *devices_.back();
}

void VirtualChannel::PressServicePin(std::size_t index) {
  for (lon::Bytes& frame : devices_.at(index)->ServicePinFrames()) {
    PutOnWire(clock_.Now(), std::move(frame));
  }
}

void VirtualChannel::PressDuePins(lon::Micros horizon) {
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const lon::Micros period(std::int64_t{devices_[i]->device().definition().servicePinEvery} *
                             1'000);
    // One press per device and call: its frame then bounds the next call's horizon, so a short
    // period and a long wait do not put a pile of frames on the wire at once.
    if (nextPress_[i] > horizon) continue;
    for (lon::Bytes& frame : devices_[i]->ServicePinFrames()) {
      PutOnWire(std::max(nextPress_[i], clock_.Now()), std::move(frame));
    }
    // The next press moves one period on but not behind now, so a long gap gives one catch-up
    // press rather than one per missed period.
    nextPress_[i] = std::max(nextPress_[i] + period, clock_.Now());
  }
}

void VirtualChannel::PutOnWire(lon::Micros earliest, lon::Bytes frame) {
  const lon::Micros arrival = Occupy(earliest, frame.size());
  pending_.push_back({arrival, std::move(frame)});
}

DeviceNode* VirtualChannel::FindDevice(const lon::NeuronId& neuronId) {
  for (auto& device : devices_) {
    if (device->neuronId() == neuronId) return device.get();
  }
  return nullptr;
}

lon::Micros VirtualChannel::Occupy(lon::Micros earliest, std::size_t frameBytes) {
  const lon::Micros duration = timing_.FrameTime(frameBytes);
  const lon::Micros start = std::max(earliest, wireFreeAt_);
  wireFreeAt_ = start + duration;
  counters_.busyTime += duration;
  return wireFreeAt_;
}

void VirtualChannel::Send(std::span<const std::uint8_t> frame) {
  ++counters_.framesFromHost;
  counters_.bytesFromHost += frame.size();
  const lon::Micros heard = Occupy(clock_.Now(), frame.size());
  for (auto& device : devices_) {
    std::optional<lon::Bytes> answer = device->OnFrame(frame);
    if (!answer) continue;
    // Each answer waits a turnaround after the host frame's last bit and queues behind earlier
    // answers, in attach order.
    const lon::Micros arrival = Occupy(heard + timing_.turnaround, answer->size());
    pending_.push_back({arrival, std::move(*answer)});
  }
}

void VirtualChannel::Inject(lon::Bytes frame) {
  PutOnWire(clock_.Now(), std::move(frame));
}

std::optional<lon::Bytes> VirtualChannel::Receive(lon::Micros deadline) {
  // Pins are pressed only up to the next queued arrival, which bounds how far ahead pin frames are
  // scheduled.
  PressDuePins(pending_.empty() ? deadline : std::min(deadline, pending_.front().arrival));
  // When nothing arrives by the deadline, the clock moves to the deadline and queued frames stay
  // for a later call.
  if (pending_.empty() || pending_.front().arrival > deadline) {
    clock_.AdvanceTo(deadline);
    return std::nullopt;
  }
  InFlight next = std::move(pending_.front());
  pending_.pop_front();
  clock_.AdvanceTo(next.arrival);
  ++counters_.framesToHost;
  counters_.bytesToHost += next.frame.size();
  return std::move(next.frame);
}

}  // namespace ostrane::sim
