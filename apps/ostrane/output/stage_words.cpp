#include "apps/ostrane/output/stage_words.h"

#include "engine/download_event.h"

namespace ostrane::cli {

std::string StageWords(std::int32_t code, const std::string& description) {
  // Matched on the text too: a host that raises its own texts under these codes keeps them.
  const auto is = [&](std::int32_t stage, const char* text) {
    return code == stage && description == text;
  };
  if (is(tDownloadCodeEvent_readinginfo, event_text::kReadingInfo)) {
    return "Reading the XIF and NXE files ...";
  }
  if (is(tDownloadCodeEvent_settingcnfg, event_text::kSettingCnfg)) {
    return "Setting device in configured state ...";
  }
  if (is(tDownloadCodeEvent_reset, event_text::kReset)) return "Resetting device ...";
  const std::string ending = event_text::kDownloadEndEnd;
  if (code == tDownloadCodeEvent_downloadend && description.ends_with(ending)) {
    return description.substr(0, description.size() - ending.size()) + "] done.";
  }
  return description;
}

}  // namespace ostrane::cli
