// SettingsDocument: the command-line host's property store, a text file the user can read and
// edit. The control restores from it (Load) and saves into it (Save).
//
// Format: one "key=value" line per saved property (LF, CR LF or a lone CR ending a line), keys
// spelled as the control saves them (driverName, repeatTimer, ..., firmwareForNoPatch); blanks
// around key and value are dropped, and a value between double quotes is taken as it stands
// inside them (settings_value_text.h); lines whose first non-blank character is '#' and blank
// lines are ignored. Integers are decimal, Booleans "true" or "false" ("1" and "0" are read too).
// Every line is checked when the document is read: an unknown key, a repeated key, a line without
// '=' or a value that does not fit its key's type is a UsageError "FILE:LINE: ...". Error texts
// name keys, never values of the secret key "authKey".
//
// The file names (xifFullPathName, nxeFullPathName) of a document read from a file may be
// relative: they name files beside the document, wherever the tool runs, and are made full path
// names against the document's folder when it is read.
//
// A key absent from the document reads as the default the control passes. Writes keep every
// value, defaults included, so that a saved document shows the whole configuration. Written
// files are private to their owner (WritePrivateFile): they hold the authentication key.
//
// Life cycle: ReadFile or Parse (or default construction, for saving), then any number of
// ReadProperty/WriteProperty calls, then Render or WriteFile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/control_host.h"

namespace ostrane::cli {

class SettingsDocument final : public PropertyStore {
 public:
  enum class Kind { kText, kInteger, kBoolean };
  struct KeyInfo {
    std::string_view key;
    Kind kind;
  };
  struct Entry {
    std::string key;
    std::string value;
    long line = 0;  // line of the document it was read from; 0 when written in memory
  };

  // The keys a document may hold, in the order the control saves them.
  static const std::vector<KeyInfo>& Keys();
  // True for the keys whose values name files.
  static bool IsPathKey(std::string_view key);
  // True for the key whose value is never shown.
  static bool IsSecret(std::string_view key);
  // What a listing shows for a value: the value, or a mask for the secret key.
  static std::string DisplayValue(std::string_view key, const std::string& value);

  SettingsDocument() = default;
  explicit SettingsDocument(std::string sourceName) : sourceName_(std::move(sourceName)) {}

  // Bounds of a document: a line holds one key and its value (a path at most), and a file a few
  // dozen such lines, with room to spare.
  static constexpr std::size_t kMostLineLength = 8192;
  static constexpr std::size_t kMostFileBytes = 1 << 20;

  // sourceName names the document in error texts. Throws UsageError.
  static SettingsDocument Parse(std::istream& in, const std::string& sourceName);
  // Reads the file; relative file names become full path names against its folder.
  static SettingsDocument ReadFile(const std::string& path);
  // Makes the relative file names full path names against folder.
  void ResolvePathsFrom(const std::filesystem::path& folder);

  PropertyValue ReadProperty(const std::string& key, const PropertyValue& defaultValue) override;
  void WriteProperty(const std::string& key, const PropertyValue& value,
                     const PropertyValue& defaultValue) override;

  // The entry stored under key, or nullptr.
  const Entry* Find(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entries_; }
  // The key ReadProperty was last asked for: after a failed Load, the row that failed.
  const std::string& lastReadKey() const { return lastReadKey_; }
  // "FILE:LINE" of the key's line, or "FILE" when the key was not read from the document.
  std::string Where(std::string_view key) const;

  // The document as text, a short header comment first.
  std::string Render() const;
  // Render into a private file; see WritePrivateFile for overwrite.
  void WriteFile(const std::string& path, bool overwrite) const;

 private:
  void Set(std::string key, std::string value, long line);

  std::string sourceName_;
  std::vector<Entry> entries_;
  std::string lastReadKey_;
};

}  // namespace ostrane::cli
