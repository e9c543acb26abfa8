// StageWords: the words a progress line shows for a stage of the download. The events keep the
// control's own texts, faults included ("Reseting device ...", "... successfull."), since hosts
// match them; the line a person reads at the terminal says the stage in plain words. A stage
// without words of its own, or raised with another text, shows its event text.
#pragma once

#include <cstdint>
#include <string>

namespace ostrane::cli {

std::string StageWords(std::int32_t code, const std::string& description);

}  // namespace ostrane::cli
