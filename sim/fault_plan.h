// FaultPlan and FaultInjector: deterministic misbehaviour of a simulated device, so that tests
// and rehearsals can show how a loader copes with a device that goes silent, loses requests or
// refuses one command.
//
// FaultPlan is the description (from a device definition, or set by a test). FaultInjector is its
// running state: one per device, consulted once for every request the device receives, in order.
// Everything random comes from std::mt19937 seeded with plan.seed, whose output sequence is fixed
// by the standard, so the same seed gives the same faults on every platform and run.
//
// Message-level faults (applied by NeuronDevice::Handle, in this order for request number n,
// counted from 1 over every request received):
//   1. silentAfter = K: requests after the K-th get no answer and have no effect;
//   2. silence: the next `silentFor` requests (plus any SilenceNext adds) get no answer;
//   3. failCode: requests with this code get their failure response instead of being carried out,
//      every one of them, or only the failOccurrence-th one (counted among the requests with that
//      code that reach this step).
// Frame-level faults (for the layer that puts the device on a channel; Handle does not apply
// them): DropFrame() draws, afresh for every frame addressed to the device, whether the device
// does not hear it, at dropShare; LoseFrame() draws frame losses at frameLossShare from a second
// generator seeded from the same seed; corruptCrc marks every answer to go out with a damaged
// CRC. corruptWrite is applied by NeuronDevice when it stores a Write Memory. A frame the device
// does not hear leaves no trace in it, so a retry of the same request is drawn again, as on a lossy
// channel.
//
// Single-threaded, like the device that owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

namespace ostrane::sim {

struct FaultPlan {
  std::uint32_t seed = 1;
  std::uint64_t silentFor = 0;
  std::optional<std::uint64_t> silentAfter;
  double dropShare = 0.0;       // 0 to 1, per frame addressed to the device
  double frameLossShare = 0.0;  // 0 to 1
  std::optional<std::uint8_t> failCode;
  std::uint64_t failOccurrence = 0;  // 0: every request with failCode
  bool corruptCrc = false;
  // A Write Memory covering this absolute address is acknowledged, but the byte stored there is
  // the written one inverted: a device whose memory takes writes wrongly, which only reading
  // back reveals.
  std::optional<std::uint16_t> corruptWrite;

  bool operator==(const FaultPlan&) const = default;
};

enum class FaultVerdict : std::uint8_t {
  kCarryOut,  // no fault: handle the request
  kSilent,    // silenced (silentAfter or silence): no answer, no effect
  kFailure,   // answer with the failure response, no effect
};

class FaultInjector {
 public:
  explicit FaultInjector(const FaultPlan& plan = {});

  const FaultPlan& plan() const { return plan_; }

  // Judges the next request; call exactly once per request received.
  FaultVerdict Judge(std::uint8_t code);

  // The next n requests (after those already silenced) get no answer.
  void SilenceNext(std::uint64_t n) { silenceLeft_ += n; }
  void SetCorruptCrc(bool on) { plan_.corruptCrc = on; }
  bool corruptCrc() const { return plan_.corruptCrc; }

  // For the frame layer, once per frame addressed to the device: whether the device does not
  // hear it (dropShare), and whether the channel loses it (frameLossShare).
  bool DropFrame();
  bool LoseFrame();

  std::uint64_t requestsJudged() const { return requests_; }

 private:
  static bool Draw(std::mt19937& generator, double share);

  FaultPlan plan_;
  std::mt19937 dropGenerator_;
  std::mt19937 frameGenerator_;
  std::uint64_t requests_ = 0;
  std::uint64_t silenceLeft_ = 0;
  std::uint64_t failCodeSeen_ = 0;
};

}  // namespace ostrane::sim
