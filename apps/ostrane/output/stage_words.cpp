#include "apps/ostrane/output/stage_words.h"

#include "engine/download_event.h"

namespace ostrane::cli {

std::string StageWords(std::int32_t code, const std::string& description) {
  switch (code) {
    case tDownloadCodeEvent_readinginfo:
      return "Reading the XIF and NXE files ...";
    case tDownloadCodeEvent_settingcnfg:
      return "Setting device in configured state ...";
    case tDownloadCodeEvent_reset:
      return "Resetting device ...";
    case tDownloadCodeEvent_downloadend:
      return "Download done.";
    default:
      return description;
  }
}

}  // namespace ostrane::cli
