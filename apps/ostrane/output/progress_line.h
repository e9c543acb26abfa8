// ProgressLine: the text of the progress bar, fitted to a width. In full:
//   [########--------]  52%  16.0 KiB/30.7 KiB  4.1 KiB/s  ETA 0:04
// and while the image is read back (--verify), the same for the bytes found equal:
//   verify [########--------]  52%  16.0 KiB/30.7 KiB  4.1 KiB/s  ETA 0:04
// When the width is too small, the bar narrows first (down to four cells), then the time left
// goes (the bar as wide as then fits), then the rate, then the bar; the stage's word, the share
// and the bytes stay as long as anything fits, and only then is the text cut.
#pragma once

#include <cstddef>
#include <string>

#include "apps/ostrane/output/progress_meter.h"

namespace ostrane::cli {

std::string FitProgressLine(const ProgressMeter& meter, std::size_t width);

}  // namespace ostrane::cli
