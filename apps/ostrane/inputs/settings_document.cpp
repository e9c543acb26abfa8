/*
 * Implements the settings document as a list of key/value entries, kept in the order each key was
 * first set and checked against a fixed key table. Parse walks bounded input lines and refuses
 * malformed, unknown, repeated or ill-typed entries, naming the file and line. ReadFile then makes
 * relative XIF and NXE paths absolute against the document's folder. ReadProperty and
 * WriteProperty serve the control through PropertyStore, and Render writes every entry back with
 * quoting, so that Parse reads the same values.
 */
#include "apps/ostrane/inputs/settings_document.h"

#include "apps/ostrane/output/quoted_prefix.h"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <sstream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/input_file.h"
#include "apps/ostrane/inputs/settings_value_text.h"
#include "apps/ostrane/inputs/text_util.h"
#include "apps/ostrane/output/private_file.h"

namespace ostrane::cli {

namespace {

// Its kind is kText, which ValueProblem never faults, so its value never reaches an error text.
constexpr std::string_view kSecretKey = "authKey";
constexpr std::string_view kMask = "********";

// Only these four spellings are taken; "True" or "yes" is refused.
std::optional<bool> ParseBoolean(std::string_view text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

const SettingsDocument::KeyInfo* FindKey(std::string_view key) {
  const auto& keys = SettingsDocument::Keys();
  const auto it = std::find_if(keys.begin(), keys.end(),
                               [&](const SettingsDocument::KeyInfo& k) { return k.key == key; });
  return it == keys.end() ? nullptr : &*it;
}

// Why value does not fit kind, or the empty text when it does.
std::string ValueProblem(SettingsDocument::Kind kind, std::string_view value) {
  switch (kind) {
    case SettingsDocument::Kind::kText:
      return {};
    case SettingsDocument::Kind::kInteger:
      // Digits that fail to parse are told apart as out of range: "99999999999" is out of range,
      // while "12x" is not a number.
      if (ParseDecimalInt32(value)) return {};
      if (IsDecimalInteger(value)) return "value " + QuotedPrefix(value) + " is out of range";
      return "value " + QuotedPrefix(value) + " is not a number";
    case SettingsDocument::Kind::kBoolean:
      if (ParseBoolean(value)) return {};
      return "value " + QuotedPrefix(value) + " is not true or false";
  }
  return {};
}

// Integers print in decimal and Booleans as true or false, the forms ParseDecimalInt32 and
// ParseBoolean accept, so a written value reads back.
std::string ToText(const PropertyValue& value) {
  struct Visitor {
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(std::int32_t v) const { return std::to_string(v); }
    std::string operator()(std::int16_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace

const std::vector<SettingsDocument::KeyInfo>& SettingsDocument::Keys() {
  // Built once on the first call; FindKey searches it in order.
  static const std::vector<KeyInfo> keys = {
      {"driverName", Kind::kText},
      {"repeatTimer", Kind::kInteger},
      {"transmitTimer", Kind::kInteger},
      {"retries", Kind::kInteger},
      {"neuronID", Kind::kText},
      {"xifFullPathName", Kind::kText},
      {"nxeFullPathName", Kind::kText},
      {"errorIfNotCompliant", Kind::kBoolean},
      {"domainID", Kind::kText},
      {"authKey", Kind::kText},
      {"nodeID", Kind::kInteger},
      {"subnetID", Kind::kInteger},
      {"localAddressType", Kind::kInteger},
      {"nonGroupTimer", Kind::kInteger},
      {"firmwareForNoPatch", Kind::kInteger},
  };
  return keys;
}

bool SettingsDocument::IsSecret(std::string_view key) {
  return key == kSecretKey;
}

std::string SettingsDocument::DisplayValue(std::string_view key, const std::string& value) {
  return IsSecret(key) ? std::string(kMask) : value;
}

SettingsDocument SettingsDocument::Parse(std::istream& in, const std::string& sourceName) {
  SettingsDocument document(sourceName);
  InputLines lines(in, sourceName, kMostLineLength);
  std::string raw;
  while (lines.Next(raw)) {
    const long lineNumber = lines.lineNumber();
    const std::string_view line = Trim(raw);
    // '#' is tested after trimming, so an indented comment is skipped, but a '#' after a value
    // stays part of that value.
    if (line.empty() || line.front() == '#') continue;
    const std::string where = sourceName + ":" + std::to_string(lineNumber) + ": ";
    const auto equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    if (equals == std::string_view::npos || key.empty()) {
      throw UsageError(where + "expected key=value");
    }
    const KeyInfo* info = FindKey(key);
    if (info == nullptr) throw UsageError(where + "unknown key " + QuotedPrefix(key));
    // A repeat is refused, naming the earlier line, rather than letting the later line win.
    if (const Entry* earlier = document.Find(key)) {
      throw UsageError(where + "key " + QuotedPrefix(key) + " already set on line " +
                       std::to_string(earlier->line));
    }
    // An empty value is kept as it is; for an integer or Boolean key, ValueProblem then refuses
    // it.
    const std::string value = UnquoteSettingsValue(Trim(line.substr(equals + 1)));
    if (const std::string problem = ValueProblem(info->kind, value); !problem.empty()) {
      throw UsageError(where + std::string(key) + ": " + problem);
    }
    document.Set(std::string(key), value, lineNumber);
  }
  // Only a failed stream read becomes an error here; a last line without a line end reads
  // normally.
  if (in.bad()) throw UsageError(sourceName + ": cannot read");
  return document;
}

SettingsDocument SettingsDocument::ReadFile(const std::string& path) {
  std::istringstream in(ReadInputFile(path, kMostFileBytes));
  SettingsDocument document = Parse(in, path);
  // A document read as "cfg/s.txt" from /work resolves its relative paths against /work/cfg.
  document.ResolvePathsFrom(std::filesystem::absolute(path).parent_path());
  return document;
}

void SettingsDocument::ResolvePathsFrom(const std::filesystem::path& folder) {
  for (Entry& entry : entries_) {
    if (!IsPathKey(entry.key) || entry.value.empty()) continue;
    const std::filesystem::path value(entry.value);
    // With folder /home/u/.config/ostrane, "../images/app.nxe" becomes
    // /home/u/.config/images/app.nxe; absolute and empty values are left as written.
    if (value.is_relative()) entry.value = (folder / value).lexically_normal().string();
  }
}

bool SettingsDocument::IsPathKey(std::string_view key) {
  return key == "xifFullPathName" || key == "nxeFullPathName";
}

PropertyValue SettingsDocument::ReadProperty(const std::string& key,
                                             const PropertyValue& defaultValue) {
  // Set before any check, so when the throw below ends a Load, lastReadKey names the failing key.
  lastReadKey_ = key;
  const Entry* entry = Find(key);
  if (entry == nullptr) return defaultValue;
  const KeyInfo* info = FindKey(key);
  // A key outside the table is read back as text rather than refused.
  const Kind kind = info != nullptr ? info->kind : Kind::kText;
  // Entries stored by WriteProperty were never checked against their kind, so every read checks
  // again; failure here is a ControlFailure rather than a UsageError.
  if (const std::string problem = ValueProblem(kind, entry->value); !problem.empty()) {
    throw ControlFailure(key + ": " + problem);
  }
  switch (kind) {
    case Kind::kInteger:
      // The dereference holds: ValueProblem has just accepted this value for this kind.
      return *ParseDecimalInt32(entry->value);
    case Kind::kBoolean:
      return *ParseBoolean(entry->value);
    case Kind::kText:
      break;
  }
  return entry->value;
}

void SettingsDocument::WriteProperty(const std::string& key, const PropertyValue& value,
                                     const PropertyValue& /*defaultValue*/) {
  std::string text = ToText(value);
  // A line break would end the entry early and let the rest pass for further entries.
  if (text.find_first_of("\r\n") != std::string::npos) {
    throw ControlFailure(key + ": a value cannot hold a line break");
  }
  Set(key, std::move(text), 0);
}

const SettingsDocument::Entry* SettingsDocument::Find(std::string_view key) const {
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &*it;
}

std::string SettingsDocument::Where(std::string_view key) const {
  const Entry* entry = Find(key);
  if (entry == nullptr || entry->line == 0) return sourceName_;
  return sourceName_ + ":" + std::to_string(entry->line);
}

std::string SettingsDocument::Render() const {
  std::ostringstream text;
  text << "# Ostrane settings: one key=value per line.\n"
       << "# Holds the authentication key: keep this file private.\n";
  for (const Entry& entry : entries_) {
    // QuoteSettingsValue adds quotes only where trimming or unquoting on reading would change the
    // value.
    text << entry.key << '=' << QuoteSettingsValue(entry.value) << '\n';
  }
  return text.str();
}

void SettingsDocument::WriteFile(const std::string& path, bool overwrite) const {
  WritePrivateFile(path, Render(), overwrite);
}

// Keeps keys unique: an existing entry is updated in place and keeps its position; otherwise the
// entry is appended.
void SettingsDocument::Set(std::string key, std::string value, long line) {
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (it != entries_.end()) {
    it->value = std::move(value);
    it->line = line;
    return;
  }
  entries_.push_back(Entry{std::move(key), std::move(value), line});
}

}  // namespace ostrane::cli
