/*
 * Drives CheckLocalSettings through a table of one-setting changes to an OstraneControl and
 * compares what it refuses with the exact UsageError text. Each row starts from a fresh
 * SilentControl whose driver is set to "sim", applies its own change, and expects either no
 * exception (an empty error) or the message naming the option, the settings key, the value and the
 * allowed range or digit counts.
 */
#include "apps/ostrane/inputs/local_settings_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/cli_host.h"
#include "cli_test_support.h"
#include "control/ostrane_control.h"
#include "platform/directory_registry.h"

namespace ostrane::cli {
namespace {

// The control's defaults (driver set) pass; each setting out of its range is refused with the
// option, the settings key, the value and the range. The LonTalk address ranges: subnet 1..255,
// node 1..127 (docs/cli.md "Local settings").
TEST(LocalSettingsCheckTest, EachSettingOutsideItsRangeIsNamedWithTheRange) {
  // name is printed with a failing expectation so the row can be found; set makes the one change
  // the row tests.
  const struct {
    const char* name;
    std::function<void(OstraneControl&)> set;
    std::string error;  // empty: accepted
  } cases[] = {
      {"Defaults", [](OstraneControl&) {}, ""},
      {"NoDriver", [](OstraneControl& c) { c.put_driverName(""); },
       "missing --driver (give it, or a --settings document that holds it)"},
      {"Subnet255", [](OstraneControl& c) { c.put_subnetID(255); }, ""},
      {"Subnet0", [](OstraneControl& c) { c.put_subnetID(0); },
       "--subnet (settings key subnetID): value 0 is out of range 1 to 255"},
      {"Subnet300", [](OstraneControl& c) { c.put_subnetID(300); },
       "--subnet (settings key subnetID): value 300 is out of range 1 to 255"},
      {"Node1", [](OstraneControl& c) { c.put_nodeID(1); }, ""},
      {"Node0", [](OstraneControl& c) { c.put_nodeID(0); },
       "--node (settings key nodeID): value 0 is out of range 1 to 127"},
      {"Node128", [](OstraneControl& c) { c.put_nodeID(128); },
       "--node (settings key nodeID): value 128 is out of range 1 to 127"},
      {"DomainEmpty", [](OstraneControl& c) { c.put_DomainId(""); }, ""},
      {"DomainThreeBytes", [](OstraneControl& c) { c.put_DomainId("a1b2c3"); }, ""},
      {"DomainSixBytes", [](OstraneControl& c) { c.put_DomainId("0123456789AB"); }, ""},
      {"DomainNotHex", [](OstraneControl& c) { c.put_DomainId("XYZ"); },
       "--domain (settings key domainID): value 'XYZ' is not hexadecimal: give 0, 2, 6 or 12 "
       "hexadecimal digits (a domain of 0, 1, 3 or 6 bytes)"},
      {"DomainTwoBytes", [](OstraneControl& c) { c.put_DomainId("1234"); },
       "--domain (settings key domainID): value '1234' has 4 digits: give 0, 2, 6 or 12 "
       "hexadecimal digits (a domain of 0, 1, 3 or 6 bytes)"},
      {"DomainOdd", [](OstraneControl& c) { c.put_DomainId("A"); },
       "--domain (settings key domainID): value 'A' has 1 digits: give 0, 2, 6 or 12 "
       "hexadecimal digits (a domain of 0, 1, 3 or 6 bytes)"},
      {"NonGroupTimer15", [](OstraneControl& c) { c.put_NonGroupTimer(15); }, ""},
      {"NonGroupTimer99", [](OstraneControl& c) { c.put_NonGroupTimer(99); },
       "--non-group-timer (settings key nonGroupTimer): value 99 is out of range 0 to 15"},
      {"NonGroupTimerNegative", [](OstraneControl& c) { c.put_NonGroupTimer(-1); },
       "--non-group-timer (settings key nonGroupTimer): value -1 is out of range 0 to 15"},
      {"AddressType2",
       [](OstraneControl& c) { c.put_localAddressType(static_cast<OstraneLocalAddressType>(2)); },
       "--local-address-type (settings key localAddressType): value 2 is out of range 0 to 1"},
      // Checked whatever the address type: a document that keeps today may set tomorrow.
      {"KeepStillChecks",
       [](OstraneControl& c) {
         // The address type is set before the node, so the only out-of-range value left is node 0,
         // and the refusal must name it.
         c.put_localAddressType(OstraneLocalAddressType_keepunchanged);
         c.put_nodeID(0);
       },
       "--node (settings key nodeID): value 0 is out of range 1 to 127"},
  };
  for (const auto& c : cases) {
    // A new control for each row, so a change made by one row never carries into the next.
    testing::SilentControl silent;
    OstraneControl& control = silent.control;
    // The driver is set before the row's change: the defaults pass with it, and the NoDriver row
    // clears it again to reach the missing-driver refusal.
    control.put_driverName("sim");
    c.set(control);
    // Stays empty when CheckLocalSettings returns; only a UsageError is caught, so any other
    // exception fails the whole test rather than one row.
    std::string error;
    try {
      CheckLocalSettings(control);
    } catch (const UsageError& refused) {
      error = refused.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace ostrane::cli
