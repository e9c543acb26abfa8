// LonDriverLibrary: our LonWorks driver library. It implements the DriverLibrary calls over the
// host's own software LonWorks node and a channel, which VkDrvOpen chooses by resolving the
// driver name through the driver catalogue (the registry's
// HKEY_LOCAL_MACHINE\SOFTWARE\LonWorks\DeviceDrivers keys):
//   sim    the in-process virtual channel with the simulated devices of the driver's definition
//          (built in: listed and usable without any set-up);
//   ip852  LonTalk over CN/IP data packets on UDP to a static list of peers.
//
// Life cycle: construct with the registry (which must outlive it); VkDrvOpen opens a channel,
// VkDrvClose closes it; the destructor closes an open channel. Single-threaded.
#pragma once

#include <memory>
#include <string>

#include "platform/driver_library.h"
#include "platform/registry.h"

namespace ostrane::driver {

struct DriverOptions {
  // When not empty, every datagram an IP-852 channel sends or receives is written to this pcap
  // file.
  std::string pcapPath;
};

std::unique_ptr<DriverLibrary> MakeLonDriverLibrary(Registry& registry,
                                                    const DriverOptions& options = {});

}  // namespace ostrane::driver
