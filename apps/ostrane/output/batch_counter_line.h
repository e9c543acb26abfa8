// The overall line of a batch on a terminal: how many devices are done, failed, running and
// left, and the time left at the pace of the devices ended so far. Serial and parallel batches
// show the same line under their status lines:
//   batch: 3 done, 1 failed, 2 running, 6 left, ETA 0:16
#pragma once

#include <cstddef>
#include <string>

namespace ostrane::cli {

struct BatchCounts {
  std::size_t done = 0;
  std::size_t failed = 0;
  std::size_t running = 0;
  std::size_t total = 0;
  // Time the batch has taken for the devices ended so far; no ETA while none has ended.
  double secondsForEnded = 0;
};

std::string BatchCounterLine(const BatchCounts& counts);

}  // namespace ostrane::cli
