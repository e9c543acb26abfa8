// The `usb` channel type of the driver catalogue: a USB network interface on its tty, in Layer 5
// mode, over its MIP/U50 or MIP/U61 link (docs/usb.md).
//
//   channel = usb
//   device = /dev/ttyACM0     the interface's tty (required)
//   link = u50 | u61          the interface's link (`family` is taken as an older name of it);
//                             guessed from the name when absent: ttyUSB* (an FTDI part) is u61,
//                             anything else u50
//   baud = N                  line speed; default 115200 (u50) or 460800 (u61)
//   raw-log = PATH            log every byte read from and written to the tty, with times;
//                             key bytes masked as "**" (lon/key_bytes.h); a private file,
//                             replaced on every opening (platform/output_file.h)
//   raw-log-append = yes|no   append to the raw log instead of replacing it; default no
// Relative paths resolve against the driver's key directory.
#pragma once

#include <memory>

#include "driver/channel_factory.h"
#include "driver/driver_definition.h"
#include "driver/layer5_link.h"

namespace ostrane::driver {

// The Layer5Maker of the channel type: opens the tty and resynchronises the link.
std::unique_ptr<Layer5Link> MakeUsbInterface(const DriverDefinition& definition,
                                             const DriverOptions& options,
                                             ChannelSetupError& error);

}  // namespace ostrane::driver
