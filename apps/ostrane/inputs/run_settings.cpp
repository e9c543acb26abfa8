#include "apps/ostrane/inputs/run_settings.h"

#include <filesystem>
#include <system_error>

#include "apps/ostrane/output/run_log.h"

namespace ostrane::cli {

std::optional<SettingsDocument> ReadRunSettings(const std::optional<std::string>& settingsPath,
                                                const std::string& defaultPath, RunLog& log) {
  if (settingsPath) return SettingsDocument::ReadFile(*settingsPath);
  if (defaultPath.empty()) return std::nullopt;
  // Anything at the path, a dangling link or a folder included, is the user's document: reading
  // it says what is wrong with it.
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(defaultPath, error))) {
    return std::nullopt;
  }
  SettingsDocument document = SettingsDocument::ReadFile(defaultPath);
  log.Remark("ostrane: settings from the default document " + defaultPath +
             " (--settings FILE uses another)");
  return document;
}

}  // namespace ostrane::cli
