// The command line of ostrane-device (docs/ip852.md, "Rehearsing with ostrane-device"):
//
//   ostrane-device --definition FILE [--bind ADDR] [--port N]
//                  (--peer ADDR[:PORT] ... | --peer-any-loopback | --config-server ADDR[:PORT])
//                  [--secret-file F] [--pcap FILE] [--dump-memory FILE]
//                  [--drop-share X [--seed N]] [--delay MS] [--escrow-time MS] [--quiet]
//   ostrane-device --definition FILE --usb-pty [--usb-link u50|u61] [--usb-fault NAME[=N] ...]
//                  [--dump-memory FILE] [--quiet]
//
// --delay holds every frame MS milliseconds each way (0 to 10000), so that one machine can stand
// for a long link: a round trip then takes twice MS more.
//
// --escrow-time is how long a packet that came early waits for the ones before it (0 to 5000,
// default 200; ip852_channel.h).
//
// --usb-pty puts the devices behind an emulated USB network interface on a pseudo-terminal
// instead of an IP-852 channel (docs/usb.md); --usb-fault gives that interface faults of its
// own: lose-byte=N, change-byte=N (index in its output), fail=N, reject=N (first N messages),
// slow-start=MS, reset-at=N (Nth transaction), layer2, refuse-switch. --usb-link chooses the
// interface's link: u50 (the default) or u61 (sim/mip_emulator.h).
//
// ParseDeviceOptions reads argv with CLI11; on --help it prints the help on `out` and on a usage
// error one line on `err`, and gives the exit status instead of options.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "driver/ip852_endpoint.h"
#include "lon/clock.h"
#include "sim/mip_emulator.h"

namespace ostrane::device {

inline constexpr int kExitSetupFailed = 1;
inline constexpr int kExitUsage = 64;

struct DeviceOptions {
  std::string definitionFile;
  driver::Ip852Endpoint local{0x7F000001, driver::kIp852DefaultPort};
  std::vector<driver::Ip852Endpoint> peers;
  bool peerAnyLoopback = false;
  // Join through this configuration server: the members it names become the peers, and only
  // they are heard.
  std::optional<driver::Ip852Endpoint> configServer;
  std::string secretFile;
  std::string pcapFile;
  std::string dumpMemoryFile;
  double dropShare = 0.0;
  std::uint32_t seed = 1;
  lon::Micros delay{0};
  std::uint32_t escrowTime = 200;
  bool quiet = false;
  bool usbPty = false;
  sim::MipFaults usbFaults;
  sim::InterfaceLink usbLink = sim::InterfaceLink::kU50;
};

// The options, or the exit status to end with at once.
std::variant<DeviceOptions, int> ParseDeviceOptions(int argc, const char* const* argv,
                                                    std::ostream& out, std::ostream& err);

}  // namespace ostrane::device
