#include "driver/driver_definition.h"
#include "platform/utf8_path.h"

#include <cctype>

namespace ostrane::driver {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits text into lines at LF, CR LF or a lone CR.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

std::optional<lon::NeuronId> ParseNeuronId(std::string_view text) {
  if (text.size() != 12) return std::nullopt;
  lon::NeuronId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return id;
}

std::filesystem::path DriverDefinition::ResolvePath(const std::string& value) const {
  std::filesystem::path path = PathFromUtf8(value);
  if (path.is_absolute() || baseDirectory.empty()) return path;
  return baseDirectory / path;
}

std::optional<DriverDefinition> ParseDriverDefinition(std::string_view text,
                                                      const std::filesystem::path& baseDirectory,
                                                      std::string& error) {
  DriverDefinition definition;
  definition.baseDirectory = baseDirectory;
  bool hostIdSeen = false;
  int lineNumber = 0;
  for (std::string_view raw : Lines(text)) {
    ++lineNumber;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      error = where + "expected 'name = value'";
      return std::nullopt;
    }
    const std::string name(Trim(line.substr(0, equals)));
    const std::string value(Trim(line.substr(equals + 1)));
    if (name.empty() || value.empty()) {
      error = where + "a setting needs a name and a value";
      return std::nullopt;
    }
    if (name == "channel") {
      if (!definition.channel.empty()) {
        error = where + "'channel' given twice";
        return std::nullopt;
      }
      definition.channel = value;
    } else if (name == "host-neuron-id") {
      const auto id = ParseNeuronId(value);
      if (hostIdSeen || !id) {
        error = where + (hostIdSeen ? "'host-neuron-id' given twice"
                                    : "'host-neuron-id' needs 12 hexadecimal digits");
        return std::nullopt;
      }
      hostIdSeen = true;
      definition.hostNeuronId = *id;
    } else {
      definition.settings.push_back({name, value, lineNumber});
    }
  }
  if (definition.channel.empty()) {
    error = "no 'channel' line";
    return std::nullopt;
  }
  return definition;
}

}  // namespace ostrane::driver
