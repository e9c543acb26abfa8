/*
 * Validates the control's final local-interface state, whatever source set it. Each integer
 * property is tested against an IntegerRule that pairs the option name, the settings key and an
 * inclusive range, and the domain goes through a hex-digit and length test. The first value that
 * fails throws a UsageError naming both the option and the key.
 */
#include "apps/ostrane/inputs/local_settings_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/output/quoted_prefix.h"
#include "control/ostrane_control.h"

namespace ostrane::cli {

namespace {

struct IntegerRule {
  const char* option;
  const char* key;
  std::int32_t least;
  std::int32_t most;
};

constexpr IntegerRule kSubnet{"--subnet", "subnetID", 1, 255};
constexpr IntegerRule kNode{"--node", "nodeID", 1, 127};
constexpr IntegerRule kNonGroupTimer{"--non-group-timer", "nonGroupTimer", 0, 15};
constexpr IntegerRule kAddressType{"--local-address-type", "localAddressType", 0, 1};

std::string Culprit(const char* option, const char* key) {
  return std::string(option) + " (settings key " + key + ")";
}

// Example: node 0 gives '--node (settings key nodeID): value 0 is out of range 1 to 127'.
void CheckInteger(const IntegerRule& rule, std::int32_t value) {
  if (value >= rule.least && value <= rule.most) return;
  throw UsageError(Culprit(rule.option, rule.key) + ": value " + std::to_string(value) +
                   " is out of range " + std::to_string(rule.least) + " to " +
                   std::to_string(rule.most));
}

void CheckDomain(const std::string& domain) {
  const bool hex = std::all_of(domain.begin(), domain.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  const std::size_t n = domain.size();
  // '1A2' is hexadecimal but is refused with 'has 3 digits'; 'zz' is refused as not hexadecimal,
  // whatever its length.
  if (hex && (n == 0 || n == 2 || n == 6 || n == 12)) return;
  const std::string culprit = Culprit("--domain", "domainID") + ": value " + QuotedPrefix(domain);
  const std::string allowed =
      ": give 0, 2, 6 or 12 hexadecimal digits (a domain of 0, 1, 3 or 6 bytes)";
  throw UsageError(
      culprit + (hex ? " has " + std::to_string(n) + " digits" : " is not hexadecimal") + allowed);
}

}  // namespace

void CheckLocalSettings(const OstraneControl& control) {
  // The driver is checked first, then the other properties in the order below, so only the first
  // fault is reported.
  if (control.get_driverName().empty()) {
    throw UsageError("missing --driver (give it, or a --settings document that holds it)");
  }
  CheckInteger(kAddressType, static_cast<std::int32_t>(control.get_localAddressType()));
  CheckDomain(control.get_DomainId());
  CheckInteger(kSubnet, control.get_subnetID());
  CheckInteger(kNode, control.get_nodeID());
  CheckInteger(kNonGroupTimer, control.get_NonGroupTimer());
}

}  // namespace ostrane::cli
