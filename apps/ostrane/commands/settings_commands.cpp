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

}  // namespace

SettingsCommands::SettingsCommands(CLI::App& parent, CliEnvironment& environment)
    : environment_(environment),
      settings_(parent.add_subcommand("settings", "Show or create a settings document")) {
  settings_->require_subcommand(1);
  show_ = settings_->add_subcommand(
      "show", "Show the settings a document gives, the authentication key masked");
  show_->add_option("FILE", showPath_, "Settings document")->required()->type_name("");
  show_->add_flag("--json", json_, "One JSON object on stdout");
  init_ = settings_->add_subcommand(
      "init", "Write a new settings document holding the defaults, private to its owner");
  init_->add_option("FILE", initPath_, "Settings document to create")->required()->type_name("");
  init_->add_flag("--force", force_, "Replace an existing file");
}

bool SettingsCommands::Parsed() const {
  return settings_->parsed();
}

int SettingsCommands::Run() {
  return show_->parsed() ? Show() : Init();
}

int SettingsCommands::Show() {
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
  return kExitSuccess;
}

}  // namespace ostrane::cli
