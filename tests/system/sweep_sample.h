// The sample of request indices the sweeps against the ostrane-device program try, and the
// fault lines a device definition needs for a point: shared by the IP-852 and usb sweeps.
#pragma once

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "system/fault_sweep.h"

namespace ostrane::test::sweep {

// The first request of each stage, the first Update Address of the address-table stage (its
// size read is the first), and a write in the middle of the image.
inline std::vector<Point> Sample(const std::vector<Point>& points) {
  std::set<int> stagesSeen;
  std::vector<Point> writes;
  std::vector<Point> sample;
  for (const Point& p : points) {
    if (p.stage == tDownloadCodeEvent_writememory) writes.push_back(p);
    if (p.stage == tDownloadCodeEvent_setappless || p.afterConfigured) continue;
    const bool addressUpdate = p.stage == tDownloadCodeEvent_clearaddr && p.code == 0x66;
    const int key = addressUpdate ? 1000 : p.stage;
    if (stagesSeen.insert(key).second) sample.push_back(p);
  }
  if (!writes.empty()) sample.push_back(writes[writes.size() / 2]);
  return sample;
}

// The fault lines a device definition needs for the point.
inline std::string FaultLines(Fault fault, const Point& p, const std::vector<Point>& points) {
  const sim::FaultPlan plan = PlanFor(fault, p, points);
  std::ostringstream lines;
  if (plan.silentAfter) lines << "fault.silent-after = " << *plan.silentAfter << '\n';
  if (plan.failCode) {
    lines << "fault.fail-code = " << int{*plan.failCode} << '\n'
          << "fault.fail-occurrence = " << plan.failOccurrence << '\n';
  }
  return lines.str();
}

}  // namespace ostrane::test::sweep
