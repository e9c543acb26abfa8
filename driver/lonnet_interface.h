// The `lonnet` channel type: the lonN network device that the vendor's Linux kernel driver makes
// of a USB interface (docs/usb.md, "The vendor's lonN device"). LDV frames go over an AF_PACKET
// datagram socket of protocol 0x8950 bound to the device; the interface runs in Layer 5 mode.
//
//   channel = lonnet
//   interface = lon0          the network device (required)
//
// The socket needs root or CAP_NET_RAW. Frames are sent to the link's broadcast address, which a
// device without a link header (lonN) ignores and an Ethernet device (a veth pair in tests)
// needs; frames that come back longer than their length byte says (Ethernet pads to 60 bytes)
// are cut to it. Copies of our own outgoing frames are skipped. The kernel driver puts the
// interface in Layer 2 at every start and reset unless a client sends niLAYER with data 0
// (docs/usb.md, "The vendor's lonN device"): the session sends it at open and after every
// interface reset (Layer5Link::hostSetsMode is false here).
#pragma once

#include <memory>

#include "driver/channel_factory.h"
#include "driver/driver_definition.h"
#include "driver/layer5_link.h"

namespace ostrane::driver {

inline constexpr std::uint16_t kLonnetProtocol = 0x8950;

// The Layer5Maker of the channel type.
std::unique_ptr<Layer5Link> MakeLonnetInterface(const DriverDefinition& definition,
                                                const DriverOptions& options,
                                                ChannelSetupError& error);

}  // namespace ostrane::driver
