#include "sim/device_definition.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <span>

#include "platform/regular_file.h"

namespace ostrane::sim {

namespace {

constexpr std::size_t kMaxNameLength = 64;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal digits, or 0x followed by hexadecimal digits; nothing else, no sign.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    if (value > (max - static_cast<std::uint64_t>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// An exact run of hexadecimal digits, two per byte.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// A share from 0 to 1: digits, optionally a point and up to nine more digits.
std::optional<double> ParseShare(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() || whole.size() > 1 || fraction.size() > 9) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  double value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  double scale = 0.1;
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  if (value > 1.0) return std::nullopt;
  return value;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseFixedHex(std::string_view text) {
  std::string digits;
  // 8 groups of two digits separated by ':' (as XIF files write program IDs) are also accepted.
  if (text.size() == 3 * N - 1 && text.find(':') != std::string_view::npos) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i % 3 == 2) {
        if (text[i] != ':') return std::nullopt;
      } else {
        digits.push_back(text[i]);
      }
    }
  } else {
    digits = std::string(text);
  }
  if (digits.size() != 2 * N) return std::nullopt;
  auto bytes = ParseHexBytes(digits);
  if (!bytes) return std::nullopt;
  std::array<std::uint8_t, N> result{};
  std::copy(bytes->begin(), bytes->end(), result.begin());
  return result;
}

std::optional<std::uint8_t> ParseState(std::string_view text) {
  if (text == "unconfigured") return kStateUnconfigured;
  if (text == "applicationless") return kStateApplicationless;
  if (text == "configured") return kStateConfigured;
  if (text == "hard-offline") return kStateHardOffline;
  return std::nullopt;
}

// "0x22" or "22": one hexadecimal byte.
std::optional<std::uint8_t> ParseHexByte(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 2) return std::nullopt;
  auto value = ParseUnsigned(std::string("0x") + std::string(text), 0xFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<DomainSetting> ParseDomain(std::string_view text) {
  const auto words = Words(text);
  if (words.size() != 3) return std::nullopt;
  DomainSetting domain;
  if (words[0] != "-") {
    auto id = ParseHexBytes(words[0]);
    if (!id || (id->size() != 1 && id->size() != 3 && id->size() != 6)) return std::nullopt;
    domain.id = *id;
  }
  auto subnet = ParseUnsigned(words[1], 255);
  auto node = ParseUnsigned(words[2], 127);
  if (!subnet || *subnet == 0 || !node || *node == 0) return std::nullopt;
  domain.subnet = static_cast<std::uint8_t>(*subnet);
  domain.node = static_cast<std::uint8_t>(*node);
  return domain;
}

// One key's parser: writes into the definition, or returns the complaint.
using KeyParser = std::function<std::optional<std::string>(std::string_view, DeviceDefinition&)>;

template <typename T>
KeyParser Number(T DeviceDefinition::*field, std::uint64_t min, std::uint64_t max) {
  return [=](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
    auto number = ParseUnsigned(value, max);
    if (!number || *number < min) {
      return "must be a number from " + std::to_string(min) + " to " + std::to_string(max);
    }
    d.*field = static_cast<T>(*number);
    return std::nullopt;
  };
}

template <typename T>
KeyParser FaultNumber(T FaultPlan::*field, std::uint64_t min, std::uint64_t max) {
  return [=](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
    auto number = ParseUnsigned(value, max);
    if (!number || *number < min) {
      return "must be a number from " + std::to_string(min) + " to " + std::to_string(max);
    }
    d.faults.*field = static_cast<T>(*number);
    return std::nullopt;
  };
}

KeyParser FaultShare(double FaultPlan::*field) {
  return [=](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
    auto share = ParseShare(value);
    if (!share) return "must be a decimal share from 0 to 1, such as 0.25";
    d.faults.*field = *share;
    return std::nullopt;
  };
}

const std::map<std::string, KeyParser, std::less<>>& KeyParsers() {
  static const std::map<std::string, KeyParser, std::less<>> parsers = {
      {"name",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         const bool printable =
             std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
         if (value.size() > kMaxNameLength || !printable) {
           return "must be printable text of at most 64 characters";
         }
         d.name = std::string(value);
         return std::nullopt;
       }},
      {"neuron-id",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         auto id = ParseFixedHex<kNeuronIdSize>(value);
         if (!id) return "must be 12 hexadecimal digits";
         d.neuronId = *id;
         return std::nullopt;
       }},
      {"program-id",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         auto id = ParseFixedHex<kProgramIdSize>(value);
         if (!id) return "must be 16 hexadecimal digits, or 8 pairs separated by ':'";
         d.programId = *id;
         return std::nullopt;
       }},
      {"state",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         auto state = ParseState(value);
         if (!state) return "must be unconfigured, applicationless, configured or hard-offline";
         d.state = *state;
         return std::nullopt;
       }},
      {"buffer-codes",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         const auto words = Words(value);
         if (words.size() < 2 || words.size() > kBufferCodeBytes) {
           return "must be 2 to 5 hexadecimal bytes (read-only bytes 24 to 28)";
         }
         for (std::size_t i = 0; i < words.size(); ++i) {
           auto byte = ParseHexByte(words[i]);
           if (!byte) return "must be 2 to 5 hexadecimal bytes (read-only bytes 24 to 28)";
           d.bufferCodes[i] = *byte;
         }
         return std::nullopt;
       }},
      {"domain",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         auto domain = ParseDomain(value);
         if (!domain) {
           return "must be '<id> <subnet> <node>': an ID of 1, 3 or 6 hexadecimal bytes (or "
                  "'-' for none), subnet 1 to 255, node 1 to 127";
         }
         d.domain = *domain;
         return std::nullopt;
       }},
      {"model", Number(&DeviceDefinition::model, 0, 255)},
      {"firmware", Number(&DeviceDefinition::firmware, 0, 255)},
      {"address-table-size", Number(&DeviceDefinition::addressTableSize, 0, kMaxAddressEntries)},
      {"nv-capacity", Number(&DeviceDefinition::nvCapacity, 0, kMaxNvEntries)},
      {"alias-capacity", Number(&DeviceDefinition::aliasCapacity, 0, kMaxAliasEntries)},
      {"nv-count", Number(&DeviceDefinition::nvCount, 0, 255)},
      {"alias-count", Number(&DeviceDefinition::aliasCount, 0, 255)},
      {"service-pin-every", Number(&DeviceDefinition::servicePinEvery, 0, 86'400'000)},
      {"fault.seed", FaultNumber(&FaultPlan::seed, 0, 0xFFFFFFFFu)},
      {"fault.silent-for", FaultNumber(&FaultPlan::silentFor, 0, 1'000'000'000)},
      {"fault.silent-after",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         auto number = ParseUnsigned(value, 1'000'000'000);
         if (!number) return "must be a number from 0 to 1000000000";
         d.faults.silentAfter = *number;
         return std::nullopt;
       }},
      {"fault.drop-share", FaultShare(&FaultPlan::dropShare)},
      {"fault.frame-loss-share", FaultShare(&FaultPlan::frameLossShare)},
      {"fault.fail-code",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         auto code = ParseUnsigned(value, 0xFF);
         if (!code || !(IsDiagnosticCode(static_cast<std::uint8_t>(*code)) ||
                        IsManagementCode(static_cast<std::uint8_t>(*code)))) {
           return "must be a request code from 0x50 to 0x7F";
         }
         d.faults.failCode = static_cast<std::uint8_t>(*code);
         return std::nullopt;
       }},
      {"fault.fail-occurrence", FaultNumber(&FaultPlan::failOccurrence, 1, 1'000'000'000)},
      {"fault.corrupt-write",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         auto address = ParseUnsigned(value, 0xFFFF);
         if (!address) return "must be an address from 0 to 0xFFFF";
         d.faults.corruptWrite = static_cast<std::uint16_t>(*address);
         return std::nullopt;
       }},
      {"fault.corrupt-crc",
       [](std::string_view value, DeviceDefinition& d) -> std::optional<std::string> {
         if (value == "true") {
           d.faults.corruptCrc = true;
         } else if (value == "false") {
           d.faults.corruptCrc = false;
         } else {
           return "must be true or false";
         }
         return std::nullopt;
       }},
  };
  return parsers;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

// Splits at LF, CR LF or a lone CR.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

class Parser {
 public:
  explicit Parser(std::string_view fileName) : fileName_(fileName) {}

  DefinitionFile Run(std::string_view text) {
    const auto lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (auto message = Line(lines[i], static_cast<int>(i + 1))) {
        return Fail(static_cast<int>(i + 1), *message);
      }
    }
    if (auto message = CloseSection()) return Fail(sectionLine_, *message);
    if (result_.devices.empty()) return Fail(0, "no [device] section");
    return std::move(result_);
  }

 private:
  std::optional<std::string> Line(std::string_view line, int number) {
    if (line.find('\0') != std::string_view::npos) return "NUL character in line";
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) return std::nullopt;
    if (line.front() == '[') {
      if (line != "[device]") return "unknown section '" + std::string(line) + "'";
      if (auto message = CloseSection()) {
        // The previous section is incomplete; report it where it began.
        errorLine_ = sectionLine_;
        return message;
      }
      current_.emplace();
      keysSeen_.clear();
      sectionLine_ = number;
      return std::nullopt;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return "expected 'key = value'";
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (key.empty()) return "expected 'key = value'";
    const auto& parsers = KeyParsers();
    const auto parser = parsers.find(key);
    if (parser == parsers.end()) return "unknown key '" + std::string(key) + "'";
    if (!current_) return "'" + std::string(key) + "' outside a [device] section";
    if (!keysSeen_.insert(std::string(key)).second) {
      return "'" + std::string(key) + "' given twice in one section";
    }
    if (value.empty()) return "'" + std::string(key) + "' has no value";
    if (auto complaint = parser->second(value, *current_)) {
      return "'" + std::string(key) + "' " + *complaint;
    }
    return std::nullopt;
  }

  std::optional<std::string> CloseSection() {
    if (!current_) return std::nullopt;
    DeviceDefinition definition = std::move(*current_);
    current_.reset();
    if (!keysSeen_.count("neuron-id")) return "device without neuron-id";
    if (auto problem = CheckDefinition(definition)) return *problem;
    for (const DeviceDefinition& other : result_.devices) {
      if (other.neuronId == definition.neuronId) {
        return "Neuron ID " + HexText(definition.neuronId) + " defined twice";
      }
    }
    result_.devices.push_back(std::move(definition));
    return std::nullopt;
  }

  DefinitionFile Fail(int line, const std::string& message) {
    DefinitionFile failed;
    failed.error = DefinitionError{std::string(fileName_), errorLine_ ? errorLine_ : line, message};
    return failed;
  }

  std::string_view fileName_;
  DefinitionFile result_;
  std::optional<DeviceDefinition> current_;
  std::set<std::string, std::less<>> keysSeen_;
  int sectionLine_ = 0;
  int errorLine_ = 0;
};

}  // namespace

DeviceDefinition BuiltInDemoDevice() {
  DeviceDefinition d;
  d.name = "demo";
  d.neuronId = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
  d.model = 14;
  d.firmware = 16;
  d.state = kStateConfigured;
  d.programId = {0x9F, 0xFF, 0xFF, 0x05, 0x01, 0x09, 0x04, 0x01};
  d.bufferCodes = {0xBB, 0xBB, 0x22, 0x35, 0x35};
  d.addressTableSize = 15;
  d.nvCapacity = 62;
  d.aliasCapacity = 30;
  d.nvCount = 6;
  d.aliasCount = 1;
  d.domain = DomainSetting{{0x2A}, 1, 5};
  return d;
}

std::optional<std::string> CheckDefinition(const DeviceDefinition& d) {
  if (!IsValidNodeState(d.state)) return "state must be 2, 3, 4 or 6";
  if (!TableLayout::For(d.addressTableSize, d.nvCapacity, d.aliasCapacity)) {
    return "tables do not fit the configuration area (address-table-size at most 15, "
           "3 x nv-capacity + 4 x alias-capacity at most " +
           std::to_string(kConfigAreaSize - kConfigStructSize - kDomainEntries * kDomainEntrySize -
                          d.addressTableSize * kAddressEntrySize) +
           ")";
  }
  if (d.nvCount > d.nvCapacity) return "nv-count exceeds nv-capacity";
  if (d.aliasCount > d.aliasCapacity) return "alias-count exceeds alias-capacity";
  if (d.firmware <= kLastFirmwareWithLegacyCounts &&
      (d.nvCount > kLegacyCountMask || d.aliasCount > kLegacyCountMask)) {
    return "nv-count and alias-count at most 63 with firmware 15 or older";
  }
  if (d.domain) {
    const std::size_t length = d.domain->id.size();
    if (length != 0 && length != 1 && length != 3 && length != 6) {
      return "domain ID must be 0, 1, 3 or 6 bytes";
    }
    if (d.domain->subnet == 0 || d.domain->node == 0 || d.domain->node > 127) {
      return "domain subnet must be 1 to 255 and node 1 to 127";
    }
  }
  if (d.faults.dropShare < 0 || d.faults.dropShare > 1 || d.faults.frameLossShare < 0 ||
      d.faults.frameLossShare > 1) {
    return "fault shares must be from 0 to 1";
  }
  return std::nullopt;
}

std::string DefinitionError::Describe() const {
  if (line == 0) return file + ": " + message;
  return file + ":" + std::to_string(line) + ": " + message;
}

DefinitionFile ParseDeviceDefinitions(std::string_view text, std::string_view fileName) {
  return Parser(fileName).Run(text);
}

DefinitionFile ReadDeviceDefinitions(const std::string& path) {
  std::string error;
  const std::optional<std::string> contents = ReadRegularFile(path, kMostDefinitionBytes, error);
  if (!contents) {
    DefinitionFile failed;
    failed.error = DefinitionError{path, 0, "cannot be read: " + error};
    return failed;
  }
  return ParseDeviceDefinitions(*contents, path);
}

}  // namespace ostrane::sim
