#include "apps/ostrane/output/batch_counter_line.h"

#include <algorithm>

#include "apps/ostrane/output/text_report.h"

namespace ostrane::cli {

std::string BatchCounterLine(const BatchCounts& counts) {
  const std::size_t ended = counts.done + counts.failed;
  const std::size_t left = counts.total - std::min(counts.total, ended + counts.running);
  std::string line = "batch: " + std::to_string(counts.done) + " done, " +
                     std::to_string(counts.failed) + " failed, " + std::to_string(counts.running) +
                     " running, " + std::to_string(left) + " left";
  if (ended > 0 && ended < counts.total) {
    const double perDevice = counts.secondsForEnded / static_cast<double>(ended);
    line += ", ETA " + FormatDuration(perDevice * static_cast<double>(counts.total - ended));
  }
  return line;
}

}  // namespace ostrane::cli
