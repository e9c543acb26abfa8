/*
 * Builds the progress line's text from a ProgressMeter and fits it to a width. PartsOf formats
 * each piece once. Compose joins the pieces with a given bar width and with the rate and time left
 * on or off. FitProgressLine tries narrower bars, then fewer parts, until a line fits.
 */
#include "apps/ostrane/output/progress_line.h"

#include <cmath>
#include <vector>

#include "apps/ostrane/output/text_report.h"

namespace ostrane::cli {

namespace {

constexpr int kFullBar = 16;
constexpr int kNarrowestBar = 4;

struct Parts {
  std::string stage;  // "verify " while the image is read back, else empty
  std::optional<double> fraction;
  std::string amount;  // " 52%  16.0 KiB/30.7 KiB", or the bytes alone without a total
  std::string rate;
  std::string eta;
};

Parts PartsOf(const ProgressMeter& meter) {
  Parts parts;
  if (meter.verifying()) parts.stage = "verify ";
  const double written = static_cast<double>(meter.bytesDone());
  parts.fraction = meter.fraction();
  if (parts.fraction) {
    // The percent is floored and padded to three characters, so 0.995 becomes " 99%" and the
    // column keeps its width.
    const int percent = static_cast<int>(std::floor(*parts.fraction * 100));
    parts.amount = (percent < 10    ? "  "
                    : percent < 100 ? " "
                                    : "") +
                   std::to_string(percent) + "%  " + FormatBytes(written) + "/" +
                   FormatBytes(static_cast<double>(*meter.totalBytes()));
  } else {
    parts.amount = FormatBytes(written);
  }
  if (const auto rate = meter.bytesPerSecond()) parts.rate = FormatBytes(*rate) + "/s";
  if (const auto left = meter.secondsLeft()) parts.eta = "ETA " + FormatDuration(*left);
  return parts;
}

std::string Compose(const Parts& parts, int bar, bool rate, bool eta) {
  std::string text = parts.stage;
  if (parts.fraction && bar > 0) {
    // A fraction of 0.52 with a 16-cell bar gives floor(8.32) = 8 '#' followed by 8 '-'.
    const int filled = static_cast<int>(std::floor(*parts.fraction * bar));
    text += "[" + std::string(filled, '#') + std::string(bar - filled, '-') + "] ";
  }
  text += parts.amount;
  if (rate && !parts.rate.empty()) text += "  " + parts.rate;
  if (eta && !parts.eta.empty()) text += "  " + parts.eta;
  return text;
}

}  // namespace

std::string FitProgressLine(const ProgressMeter& meter, std::size_t width) {
  const Parts parts = PartsOf(meter);
  // Each part given up leaves room for the bar to widen again.
  for (const auto& [rate, eta] :
       std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, false}}) {
    // Every bar width from 16 down to 4 is tried before the next part is dropped, so the widest
    // bar that fits with the most parts wins.
    for (int bar = kFullBar; bar >= kNarrowestBar; --bar) {
      std::string text = Compose(parts, bar, rate, eta);
      if (text.size() <= width) return text;
    }
  }
  // If even the 4-cell bar without rate and time left is too wide, the bar goes and the remaining
  // text is cut at the width.
  std::string text = Compose(parts, 0, false, false);
  if (text.size() > width) text.resize(width);
  return text;
}

}  // namespace ostrane::cli
