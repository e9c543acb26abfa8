// The `ip852` channel type of the driver catalogue: a driver definition's settings turned into an
// Ip852Channel (docs/ip852.md).
//
//   channel = ip852
//   local = ADDR[:PORT]        the address and UDP port to bind; default 0.0.0.0:1628. Port 0
//                              takes any free port (then no router can list us: tests only).
//   peer = ADDR[:PORT]         a member of the channel (router, device, another tool); port 1628
//                              when none is given. At least one; may be repeated.
//   secret-file = PATH         the authentication secret (ip852_secret.h); the file must be
//                              private to its owner. None: packets go unauthenticated.
//   pcap = PATH                trace every datagram into this pcap file; DriverOptions::pcapPath
//                              takes precedence when set.
//   timestamp-window = MS      with a secret, how far a packet's timestamp may lie from our
//                              clock; default 1000, from 10 to 60000 (ip852_channel.h).
//   escrow-time = MS           how long a packet that came early waits for the ones before it;
//                              default 200, from 0 to 5000 (ip852_channel.h).
//   config-server = ADDR[:PORT] join the channel through its configuration server (port 1629
//                              when none is given); then 'local' must name an address, and
//                              'peer' lines are optional.
//   join-wait = MS             how long an open waits for the server's membership; default 3000.
//   timestamps = clock|none    clock (default): packets carry the wall clock's milliseconds;
//                              none: they carry 0, for channels whose members keep no time.
// The peers' replay state is kept in the file ip852-state of the driver's key directory
// (ip852_driver_state.h).
// Relative paths resolve against the driver's key directory. Addresses are IPv4 literals.
// The secret is only ever read from its own file, never from the definition: a definition is a
// registry value that listings and backups treat as harmless.
#pragma once

#include <memory>
#include <optional>

#include "driver/channel_factory.h"
#include "driver/driver_definition.h"
#include "driver/ip852_channel.h"

namespace ostrane::driver {

// The channel configuration a definition describes; errors name the line
// (kVkStatusBadDefinition), or the secret file that cannot be used (kVkStatusChannelFailed).
std::optional<Ip852ChannelConfig> ReadIp852Definition(const DriverDefinition& definition,
                                                      const DriverOptions& options,
                                                      ChannelSetupError& error);

// The channel a definition describes, opened; nothing, with error set, when it cannot be.
std::unique_ptr<Ip852Channel> OpenIp852Channel(const DriverDefinition& definition,
                                               const DriverOptions& options,
                                               ChannelSetupError& error);

// The ChannelMaker of the channel type: OpenIp852Channel.
std::unique_ptr<lon::Channel> MakeIp852Channel(const DriverDefinition& definition,
                                               const DriverOptions& options,
                                               ChannelSetupError& error);

}  // namespace ostrane::driver
