// OstraneControl's part in the host's documents: a new instance's defaults, restore and save of
// the fifteen saved settings, always in the same row order.
//
// Values are written straight into the engine (no change notices: the host is the one loading or
// saving). A restored value of another type than its row's is converted when nothing is lost:
// 16-bit to 32-bit integers, decimal text to an integer, integers to decimal text, 0 and 1 (and
// -1, a host's "true") or the words true and false to a Boolean. Anything else, such as a
// Boolean where text or a number is expected, fails the restore at that row.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "control/ostrane_control.h"
#include "control/persistence_keys.h"

namespace ostrane {

namespace {

enum class RowType { kString, kBoolean, kInteger };

struct Row {
  const char* key;
  RowType type;
  PropertyValue defaultValue;  // with the type hosts have always been handed
  void (*apply)(cNetwork& network, const PropertyValue& converted);
  PropertyValue (*read)(const cNetwork& network);
};

const std::string& AsString(const PropertyValue& v) {
  return std::get<std::string>(v);
}
std::int32_t AsInteger(const PropertyValue& v) {
  return std::get<std::int32_t>(v);
}
bool AsBoolean(const PropertyValue& v) {
  return std::get<bool>(v);
}

const std::array<Row, 15>& Rows() {
  namespace key = persistence_key;
  static const std::array<Row, 15> rows{{
      {key::kDriverName, RowType::kString, std::string(),
       [](cNetwork& n, const PropertyValue& v) { n.put_driverName(AsString(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_driverName(); }},
      {key::kRepeatTimer, RowType::kInteger, std::int16_t{4},
       [](cNetwork& n, const PropertyValue& v) { n.put_repeatTimer(AsInteger(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_repeatTimer(); }},
      {key::kTransmitTimer, RowType::kInteger, std::int16_t{4},
       [](cNetwork& n, const PropertyValue& v) { n.put_transmitTimer(AsInteger(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_transmitTimer(); }},
      {key::kRetries, RowType::kInteger, std::int16_t{3},
       [](cNetwork& n, const PropertyValue& v) { n.put_retries(AsInteger(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_retries(); }},
      {key::kNeuronId, RowType::kString, std::string(),
       [](cNetwork& n, const PropertyValue& v) { n.put_NeuronId(AsString(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_NeuronId(); }},
      {key::kXifFullPathName, RowType::kString, std::string(),
       [](cNetwork& n, const PropertyValue& v) { n.put_xifFile(AsString(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_xifFile(); }},
      {key::kNxeFullPathName, RowType::kString, std::string(),
       [](cNetwork& n, const PropertyValue& v) { n.put_nxeFile(AsString(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_nxeFile(); }},
      {key::kErrorIfNotCompliant, RowType::kBoolean, false,
       [](cNetwork& n, const PropertyValue& v) { n.put_errorIfNotCompliant(AsBoolean(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_errorIfNotCompliant(); }},
      {key::kDomainId, RowType::kString, std::string("00"),
       [](cNetwork& n, const PropertyValue& v) { n.put_DomainId(AsString(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_DomainId(); }},
      {key::kAuthKey, RowType::kString, std::string("A7C3A7C3A7C3"),
       [](cNetwork& n, const PropertyValue& v) { n.put_authKey(AsString(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_authKey(); }},
      {key::kNodeId, RowType::kInteger, std::int16_t{127},
       [](cNetwork& n, const PropertyValue& v) { n.put_nodeID(AsInteger(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_nodeID(); }},
      {key::kSubnetId, RowType::kInteger, std::int16_t{1},
       [](cNetwork& n, const PropertyValue& v) { n.put_subnetID(AsInteger(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_subnetID(); }},
      {key::kLocalAddressType, RowType::kInteger, std::int32_t{OstraneLocalAddressType_mustbeset},
       [](cNetwork& n, const PropertyValue& v) { n.put_localAddressType(AsInteger(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_localAddressType(); }},
      {key::kNonGroupTimer, RowType::kInteger, std::int16_t{4},
       [](cNetwork& n, const PropertyValue& v) { n.put_NonGroupTimer(AsInteger(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_NonGroupTimer(); }},
      {key::kFirmwareForNoPatch, RowType::kInteger, std::int16_t{8},
       [](cNetwork& n, const PropertyValue& v) { n.put_firmwareForNoPatch(AsInteger(v)); },
       [](const cNetwork& n) -> PropertyValue { return n.get_firmwareForNoPatch(); }},
  }};
  return rows;
}

// Every failure of a restore or save reaches the host as ControlFailure naming the key.
[[noreturn]] void FailAt(const char* request, const char* key, const std::string& reason) {
  throw ControlFailure(std::string(request) + " of \"" + key + "\" failed: " + reason);
}

std::optional<std::int32_t> ParseInteger(const std::string& text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<bool> ParseBoolean(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

std::optional<bool> IntegerAsBoolean(std::int32_t v) {
  if (v == 0) return false;
  if (v == 1 || v == -1) return true;
  return std::nullopt;
}

std::optional<PropertyValue> ConvertToString(const PropertyValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
  if (const auto* i = std::get_if<std::int16_t>(&v)) return std::to_string(*i);
  return std::nullopt;
}

std::optional<PropertyValue> ConvertToInteger(const PropertyValue& v) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (const auto* i = std::get_if<std::int16_t>(&v)) return std::int32_t{*i};
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (const auto parsed = ParseInteger(*s)) return *parsed;
  }
  return std::nullopt;
}

std::optional<PropertyValue> ConvertToBoolean(const PropertyValue& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  std::optional<bool> result;
  if (const auto* i = std::get_if<std::int32_t>(&v)) result = IntegerAsBoolean(*i);
  if (const auto* i = std::get_if<std::int16_t>(&v)) result = IntegerAsBoolean(*i);
  if (const auto* s = std::get_if<std::string>(&v)) {
    result = ParseBoolean(*s);
    if (!result) {
      if (const auto parsed = ParseInteger(*s)) result = IntegerAsBoolean(*parsed);
    }
  }
  if (result) return *result;
  return std::nullopt;
}

std::string Describe(const PropertyValue& v) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return "the text \"" + value + "\"";
        } else if constexpr (std::is_same_v<T, bool>) {
          return value ? "the Boolean true" : "the Boolean false";
        } else {
          return "the number " + std::to_string(value);
        }
      },
      v);
}

PropertyValue ConvertForRow(const Row& row, const PropertyValue& v) {
  std::optional<PropertyValue> converted;
  const char* wanted = "";
  switch (row.type) {
    case RowType::kString:
      converted = ConvertToString(v);
      wanted = "a text";
      break;
    case RowType::kInteger:
      converted = ConvertToInteger(v);
      wanted = "a 32-bit integer";
      break;
    case RowType::kBoolean:
      converted = ConvertToBoolean(v);
      wanted = "a Boolean";
      break;
  }
  if (!converted) FailAt("restore", row.key, Describe(v) + " is not " + wanted);
  return *converted;
}

}  // namespace

void OstraneControl::InitNew() {
  RefuseWhileDownloading("InitNew");
  for (const Row& row : Rows()) row.apply(network_, ConvertForRow(row, row.defaultValue));
}

void OstraneControl::Load(PropertyStore& store) {
  RefuseWhileDownloading("Load");
  for (const Row& row : Rows()) {
    PropertyValue stored;
    try {
      stored = store.ReadProperty(row.key, row.defaultValue);
    } catch (const std::exception& e) {
      FailAt("restore", row.key, e.what());
    }
    const PropertyValue converted = ConvertForRow(row, stored);
    try {
      row.apply(network_, converted);
    } catch (const ControlFailure& e) {
      FailAt("restore", row.key, e.what());
    }
  }
}

void OstraneControl::Save(PropertyStore& store) {
  for (const Row& row : Rows()) {
    try {
      store.WriteProperty(row.key, row.read(network_), row.defaultValue);
    } catch (const std::exception& e) {
      FailAt("save", row.key, e.what());
    }
  }
}

}  // namespace ostrane
