// The `sim` channel type: a VirtualChannel with the simulated devices a driver definition names.
//
// Settings (docs/driver-catalogue.md, "Driver definitions"):
//   devices = <file>         a device definition file (sim/device_definition.h), relative to the
//                            driver's key directory; may be given several times; every device of
//                            every file goes on the channel. None: the built-in demo device.
//   bit-rate = <bit/s>       the channel's bit rate, 1 to 10 000 000 (default 78125)
//   turnaround-us = <us>     a device's processing time before it answers, 0 to 10 000 000
//                            (default 1000)
//   state-file = <file>      where the devices' state is kept from one run to the next
//                            (sim_state_file.h), relative to the driver's key directory; at
//                            most once. None: every process starts from the definitions.
// Neuron IDs must be unique on the channel.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "driver/channel_factory.h"
#include "driver/driver_definition.h"
#include "sim/virtual_channel.h"

namespace ostrane::driver {

std::unique_ptr<sim::VirtualChannel> MakeSimChannel(const DriverDefinition& definition,
                                                    ChannelSetupError& error);

// The state file a sim definition names, made absolute; nothing when it names none.
std::optional<std::filesystem::path> SimStateFile(const DriverDefinition& definition);

}  // namespace ostrane::driver
