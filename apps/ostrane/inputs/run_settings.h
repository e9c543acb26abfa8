// The settings document a run starts from: the one --settings names, else the user's default
// document (user_config_folder.h) when it exists, else none (the control's defaults).
//
// A default document that exists but cannot be read or holds a bad line stops the run like a
// named one: a setting the user wrote is never passed over in silence. A run that used the
// default says so under -v (and in the --log file), naming it.
#pragma once

#include <optional>
#include <string>

#include "apps/ostrane/inputs/settings_document.h"

namespace ostrane::cli {

class RunLog;

// Throws UsageError as SettingsDocument::ReadFile does.
std::optional<SettingsDocument> ReadRunSettings(const std::optional<std::string>& settingsPath,
                                                const std::string& defaultPath, RunLog& log);

}  // namespace ostrane::cli
