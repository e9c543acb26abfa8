#include "apps/ostrane/commands/settings_commands.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <ostream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/control_session.h"
#include "apps/ostrane/inputs/settings_document.h"
#include "apps/ostrane/inputs/text_util.h"
#include "apps/ostrane/output/json_line.h"

namespace ostrane::cli {

namespace {

// The control's defaults, as it saves them.
SettingsDocument Defaults(CliEnvironment& environment) {
  ControlSession session(environment, {environment.defaultRegistryRoot, {}, {}});
  session.control().InitNew();
  SettingsDocument defaults;
  session.control().Save(defaults);
  return defaults;
}

nlohmann::ordered_json JsonValue(SettingsDocument::Kind kind, const std::string& key,
                                 const std::string& value) {
  if (SettingsDocument::IsSecret(key)) return SettingsDocument::DisplayValue(key, value);
  switch (kind) {
    case SettingsDocument::Kind::kInteger:
      if (const auto number = ParseDecimalInt32(value)) return *number;
      break;
    case SettingsDocument::Kind::kBoolean:
      if (value == "true" || value == "1") return true;
      if (value == "false" || value == "0") return false;
      break;
    case SettingsDocument::Kind::kText:
      break;
  }
  return value;
}

// One key of `settings show`, so that the listing is itself a settings document: the remarks are
// comment lines of their own, and the secret key is shown (masked) only inside a comment, so
// that restoring the listing never takes the mask for a key.
void WriteShownLine(std::ostream& out, const std::string& key, const std::string& value,
                    bool isDefault) {
  if (SettingsDocument::IsSecret(key)) {
    out << "# " << key << '=' << SettingsDocument::DisplayValue(key, value)
        << (isDefault ? " (the default; never shown)" : " (never shown)") << '\n';
    return;
  }
  if (isDefault) out << "# default\n";
  out << key << '=' << value << '\n';
}

// The default document's path; a usage error when there is no user folder to hold it.
std::string RequireDefaultPath(const CliEnvironment& environment, const std::string& command) {
  if (environment.defaultSettingsPath.empty()) {
    throw UsageError(command +
                     ": no configuration folder for a default settings document (set "
                     "XDG_CONFIG_HOME or HOME)");
  }
  return environment.defaultSettingsPath;
}

}  // namespace

SettingsCommands::SettingsCommands(CLI::App& parent, CliEnvironment& environment)
    : environment_(environment),
      settings_(parent.add_subcommand("settings", "Show or create a settings document")) {
  settings_->require_subcommand(1);
  show_ = settings_->add_subcommand(
      "show", "Show the settings a document gives, the authentication key masked");
  show_->add_option("FILE", showPath_, "Settings document (default: the default settings document)")
      ->type_name("");
  show_->add_flag("--json", json_, "One JSON object on stdout");
  init_ = settings_->add_subcommand(
      "init", "Write a new settings document holding the defaults, private to its owner");
  init_->add_option("FILE", initPath_, "Settings document to create")->type_name("");
  init_->add_flag("--default", default_,
                  "Write the default settings document, read by every run without --settings");
  init_->add_flag("--force", force_, "Replace an existing file");
}

bool SettingsCommands::Parsed() const {
  return settings_->parsed();
}

int SettingsCommands::Run() {
  return show_->parsed() ? Show() : Init();
}

int SettingsCommands::Show() {
  if (showPath_.empty()) {
    showPath_ = RequireDefaultPath(environment_, "settings show");
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(showPath_, error))) {
      throw UsageError("settings show: no default settings document at " + showPath_ +
                       "; give FILE, or write one with: ostrane settings init --default");
    }
  }
  const SettingsDocument document = SettingsDocument::ReadFile(showPath_);
  const SettingsDocument defaults = Defaults(environment_);
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  nlohmann::ordered_json defaulted = nlohmann::ordered_json::array();
  for (const SettingsDocument::KeyInfo& info : SettingsDocument::Keys()) {
    const std::string key(info.key);
    const SettingsDocument::Entry* entry = document.Find(key);
    const bool isDefault = entry == nullptr;
    if (isDefault) entry = defaults.Find(key);
    const std::string value = entry != nullptr ? entry->value : std::string();
    if (json_) {
      values[key] = JsonValue(info.kind, key, value);
      if (isDefault) defaulted.push_back(key);
    } else {
      WriteShownLine(environment_.out, key, value, isDefault);
    }
  }
  if (json_) {
    nlohmann::ordered_json object;
    object["settings"] = values;
    object["defaults"] = defaulted;
    WriteJsonLine(environment_.out, object);
  }
  return kExitSuccess;
}

int SettingsCommands::Init() {
  if (default_ == !initPath_.empty()) {
    throw UsageError("settings init: give FILE or --default (not both)");
  }
  if (default_) {
    initPath_ = RequireDefaultPath(environment_, "settings init --default");
    // The folder is the user's own configuration: nobody else needs to look into it.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(initPath_).parent_path();
    if (!std::filesystem::is_directory(folder, error)) {
      std::filesystem::create_directories(folder, error);
      if (error) throw UsageError(folder.string() + ": cannot create: " + error.message());
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
  }
  const SettingsDocument defaults = Defaults(environment_);
  try {
    defaults.WriteFile(initPath_, force_);
  } catch (const UsageError&) {
    std::error_code error;
    if (!force_ && std::filesystem::exists(initPath_, error)) {
      throw UsageError(initPath_ + ": already exists; --force replaces it");
    }
    throw;
  }
  if (default_) {
    environment_.out << "default settings document: " << initPath_
                     << " (read by every run without --settings)\n";
  }
  return kExitSuccess;
}

}  // namespace ostrane::cli
