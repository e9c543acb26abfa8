#include "apps/ostrane/output/utc_stamp.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace ostrane::cli {

std::string UtcStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  std::array<char, 48> full{};
  std::snprintf(full.data(), full.size(), "%.*s.%03dZ", static_cast<int>(n), text.data(),
                static_cast<int>(millis));
  return full.data();
}

}  // namespace ostrane::cli
