/*
 * Parses each channel definition text with ParseDriverDefinition, which fills `error` when it
 * fails, and checks the one-line summary that ChannelDestination builds from the parsed
 * definition. Each case gives the type's place: peers or a configuration server, a device, an
 * interface or the simulated devices.
 */
#include "driver/channel_destination.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/driver_definition.h"

namespace ostrane::driver {
namespace {

// A definition text of each channel type against the words a listing shows for it; secrets and
// the other settings never appear.
TEST(ChannelDestination, NamesThePlaceOfEachChannelTypeAndNoSecret) {
  // The expected strings show the rules. An ip852 peer without a port gets 1628. A configuration
  // server gets 1629 and is listed first after the word "config-server". A peer that is not an
  // address is kept as written. Simulated device files are joined with ", ".
  const struct {
    const char* what;
    const char* text;
    const char* shown;
  } cases[] = {
      {"ip852 peers, default port added",
       "channel = ip852\nlocal = 0.0.0.0:1628\npeer = 192.0.2.1\npeer = 192.0.2.2:1700\n"
       "secret-file = /keys/site.key\n",
       "192.0.2.1:1628 192.0.2.2:1700"},
      {"ip852 configuration server, then its peers",
       "channel = ip852\nlocal = 192.0.2.9:1628\nconfig-server = 192.0.2.5\npeer = 192.0.2.7\n",
       "config-server 192.0.2.5:1629 192.0.2.7:1628"},
      {"ip852 peer that is no address, as written", "channel = ip852\npeer = router.lan\n",
       "router.lan"},
      {"ip852 without a peer", "channel = ip852\nsecret-file = k\n", "no peer"},
      {"usb tty", "channel = usb\ndevice = /dev/ttyACM0\nlink = u61\nraw-log = raw.txt\n",
       "/dev/ttyACM0"},
      {"usb without device", "channel = usb\nlink = u50\n", "no device"},
      {"lonN device", "channel = lonnet\ninterface = lon0\n", "lon0"},
      {"sim built in", "channel = sim\n", "simulated (built-in demo device)"},
      {"sim devices as written", "channel = sim\ndevices = bench.def\ndevices = /x/more.def\n",
       "simulated (devices bench.def, /x/more.def)"},
      {"unknown type", "channel = carrier-pigeon\nkey = 0011\n", "unknown channel type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto definition = ParseDriverDefinition(c.text, "/drivers/x", error);
    ASSERT_TRUE(definition) << error;
    const std::string shown = ChannelDestination(*definition);
    EXPECT_EQ(shown, c.shown);
    // Several cases carry a "secret-file" path or a "key" line, and "/keys/site.key" itself
    // contains "key". So the summary must drop those settings entirely, not just shorten them.
    EXPECT_EQ(shown.find("key"), std::string::npos);
  }
}

}  // namespace
}  // namespace ostrane::driver
