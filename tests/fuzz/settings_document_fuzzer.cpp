// The command-line host's settings document on arbitrary text. A document it accepts must
// restore every property without a fault (what Parse lets through, ReadProperty must take), and
// must read back unchanged from its own rendering.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/settings_document.h"

namespace {

using ostrane::cli::SettingsDocument;

ostrane::PropertyValue DefaultFor(SettingsDocument::Kind kind) {
  switch (kind) {
    case SettingsDocument::Kind::kInteger:
      return std::int32_t{0};
    case SettingsDocument::Kind::kBoolean:
      return false;
    case SettingsDocument::Kind::kText:
      break;
  }
  return std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  SettingsDocument document;
  try {
    document = SettingsDocument::Parse(in, "fuzz");
  } catch (const ostrane::cli::UsageError&) {
    return 0;
  }
  for (const auto& info : SettingsDocument::Keys()) {
    static_cast<void>(document.ReadProperty(std::string(info.key), DefaultFor(info.kind)));
  }
  std::istringstream rendered(document.Render());
  const SettingsDocument again = SettingsDocument::Parse(rendered, "rendered");
  if (again.entries().size() != document.entries().size()) __builtin_trap();
  for (std::size_t i = 0; i < again.entries().size(); ++i) {
    if (again.entries()[i].key != document.entries()[i].key ||
        again.entries()[i].value != document.entries()[i].value) {
      __builtin_trap();
    }
  }
  return 0;
}
