#include "sim/fault_plan.h"

namespace ostrane::sim {

namespace {

// A different but fixed seed for the frame-loss generator, so that frame losses do not shift the
// drops of the same plan and vice versa.
constexpr std::uint32_t kFrameSeedSalt = 0x9E3779B9u;

}  // namespace

FaultInjector::FaultInjector(const FaultPlan& plan)
    : plan_(plan),
      dropGenerator_(plan.seed),
      frameGenerator_(plan.seed ^ kFrameSeedSalt),
      silenceLeft_(plan.silentFor) {}

FaultVerdict FaultInjector::Judge(std::uint8_t code) {
  ++requests_;
  if (plan_.silentAfter && requests_ > *plan_.silentAfter) return FaultVerdict::kSilent;
  if (silenceLeft_ > 0) {
    --silenceLeft_;
    return FaultVerdict::kSilent;
  }
  if (plan_.failCode && *plan_.failCode == code) {
    ++failCodeSeen_;
    if (plan_.failOccurrence == 0 || plan_.failOccurrence == failCodeSeen_) {
      return FaultVerdict::kFailure;
    }
  }
  return FaultVerdict::kCarryOut;
}

bool FaultInjector::DropFrame() {
  return Draw(dropGenerator_, plan_.dropShare);
}

bool FaultInjector::LoseFrame() {
  return Draw(frameGenerator_, plan_.frameLossShare);
}

bool FaultInjector::Draw(std::mt19937& generator, double share) {
  if (share <= 0.0) return false;
  // mt19937's raw output is fixed by the standard; distributions are not, so scale by hand.
  const double sample = static_cast<double>(generator()) / 4294967296.0;
  return sample < share;
}

}  // namespace ostrane::sim
