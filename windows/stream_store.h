// StreamStore: the control's PropertyStore in a host's stream, for IPersistStreamInit::Load and
// Save. The settings are the same key=value lines as the command-line tool's settings files,
// behind a small header, so that a stream holding several objects one after another can be read
// back object by object:
//
//   bytes 0-3    "OSTS"
//   bytes 4-7    format version, 1 (unsigned, little-endian)
//   bytes 8-11   N, the size of the text in bytes (unsigned, little-endian), at most kMostText
//   N bytes      UTF-8 lines "key=value\n", one per saved setting, in the control's row order;
//                integers decimal, Booleans "true" or "false", texts as they are
//
// Reading takes the header and exactly N bytes, then checks the text: every line ends with "\n"
// (a "\r\n" line is refused by that name), holds '=' and is well-formed UTF-8, no key comes
// twice. A stream that ends early, a wrong header or a text that
// fails those checks throws ControlFailure before any setting is handed out. A key the text does
// not hold reads as its default; a key the control does not know is passed over. Each value is
// handed out as text and the control decides whether its row takes it.
//
// A text setting holding a line end cannot be written: Save throws ControlFailure naming the key.
// Lives for one request.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <cstddef>
#include <map>
#include <string>

#include "platform/control_host.h"

namespace ostrane::windows {

class StreamStore final : public PropertyStore {
 public:
  static constexpr std::size_t kHeaderSize = 12;
  static constexpr std::size_t kMostText = 256 * 1024;

  // An empty store, to save into.
  StreamStore() = default;
  // The settings read from the stream's current position; throws ControlFailure.
  static StreamStore ReadFrom(IStream& stream);

  PropertyValue ReadProperty(const std::string& key, const PropertyValue& defaultValue) override;
  void WriteProperty(const std::string& key, const PropertyValue& value,
                     const PropertyValue& defaultValue) override;

  // The header and the lines written so far.
  std::string Encode() const;
  // Writes Encode() at the stream's current position; throws ControlFailure.
  void WriteTo(IStream& stream) const;

 private:
  std::map<std::string, std::string> values_;
  std::string text_;
};

}  // namespace ostrane::windows
