// Channel factory: the channel types the driver library can open, by the name a driver
// definition gives in its `channel` line.
//
//   sim     the virtual channel with simulated devices (sim_channel.h)
//   ip852   LonTalk over CN/IP on UDP (ip852_definition.h)
//   usb     a USB network interface in Layer 5 mode on its tty (usb_definition.h)
//   lonnet  the vendor kernel driver's lonN network device (lonnet_interface.h)
//
// Adding a channel type is adding one row to the table in channel_factory.cpp: its name, a
// maker and whether it is persistent. A maker reads the definition's settings (refusing names it
// does not know, with kVkStatusBadDefinition) and builds the channel, or fails with
// kVkStatusChannelFailed when the environment refuses (a file missing, a socket in use).
//
// Layer 5 channel types (usb, lonnet) have a Layer5Maker instead of a ChannelMaker: the interface
// runs the transactions, so the library hands it whole messages (layer5_session.h), not frames.
//
// Persistent channel types stand for a network that outlives a driver session: the library
// builds one per driver name on first use and keeps it until the library ends, so simulated
// devices keep their memory and state across VkDrvClose and VkDrvOpen, as real devices do when
// the host closes its interface. Other channel types are built by each VkDrvOpen and destroyed by
// VkDrvClose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "driver/driver_definition.h"
#include "driver/lon_driver_library.h"
#include "lon/channel.h"

namespace ostrane::driver {

struct ChannelSetupError {
  std::int16_t status = 0;  // kVkStatusBadDefinition or kVkStatusChannelFailed
  std::string text;
};

using ChannelMaker = std::unique_ptr<lon::Channel> (*)(const DriverDefinition& definition,
                                                       const DriverOptions& options,
                                                       ChannelSetupError& error);

class Layer5Link;
using Layer5Maker = std::unique_ptr<Layer5Link> (*)(const DriverDefinition& definition,
                                                    const DriverOptions& options,
                                                    ChannelSetupError& error);

struct ChannelType {
  std::string_view name;
  ChannelMaker make = nullptr;
  bool persistent = false;
  Layer5Maker makeLayer5 = nullptr;  // instead of make, for Layer 5 interfaces
};

// The row of the channel type, or nullptr when the library has none of that name.
const ChannelType* FindChannelType(std::string_view name);

// A setting name the maker does not know: the error for it.
ChannelSetupError UnknownSetting(const DriverSetting& setting, std::string_view channelType);

}  // namespace ostrane::driver
