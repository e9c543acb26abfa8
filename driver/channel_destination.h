// Where a driver's channel goes, in a few words for a person choosing among drivers: the peers
// (or the configuration server) of an IP-852 channel, the tty of a USB interface, the network
// device of a lonN one, and for a simulated channel the devices it simulates.
//
// Only the settings that name a place are read, so no secret (nor the name of its file) ever
// shows; the definition is not checked: a value the channel would refuse is shown as written.
// Stateless.
#pragma once

#include <string>

#include "driver/driver_definition.h"

namespace ostrane::driver {

// "192.0.2.1:1628 192.0.2.2:1700", "config-server 192.0.2.5:1629", "/dev/ttyACM0", "lon0",
// "simulated (built-in demo device)"; "no peer" / "no device" where the setting is missing.
std::string ChannelDestination(const DriverDefinition& definition);

}  // namespace ostrane::driver
