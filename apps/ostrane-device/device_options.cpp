#include "apps/ostrane-device/device_options.h"

#include <CLI/CLI.hpp>
#include <map>
#include <ostream>

#include "apps/version/version.h"
#include "driver/ip852_channel.h"

namespace ostrane::device {

namespace {

driver::Ip852Endpoint EndpointOrThrow(const std::string& text, std::uint16_t defaultPort,
                                      const std::string& option) {
  const auto endpoint = driver::ParseIp852Endpoint(text, defaultPort);
  if (!endpoint) {
    throw CLI::ValidationError(option, "'" + text + "' is not an IPv4 address[:port]");
  }
  return *endpoint;
}

// One --usb-fault value into the faults of the emulated interface.
void AddUsbFault(const std::string& text, sim::MipFaults& faults) {
  const auto equals = text.find('=');
  const std::string name = text.substr(0, equals);
  long long number = -1;
  if (equals != std::string::npos) {
    try {
      std::size_t used = 0;
      number = std::stoll(text.substr(equals + 1), &used);
      if (used != text.size() - equals - 1 || number < 0) number = -1;
    } catch (const std::exception&) {
      number = -1;
    }
  }
  const bool hasNumber = number >= 0;
  if (name == "layer2" && !hasNumber) {
    faults.startInLayer2 = true;
  } else if (name == "refuse-switch" && !hasNumber) {
    faults.refuseLayerSwitch = true;
  } else if (name == "reset-message" && !hasNumber) {
    faults.resetAsMessage = true;
  } else if (name == "old-firmware" && !hasNumber) {
    faults.oldFirmware = true;
  } else if (name == "unsolicited" && hasNumber) {
    faults.unsolicited = static_cast<int>(number);
  } else if (name == "lose-byte" && hasNumber) {
    faults.loseOutputByte = static_cast<std::size_t>(number);
  } else if (name == "change-byte" && hasNumber) {
    faults.changeOutputByte = static_cast<std::size_t>(number);
  } else if (name == "fail" && hasNumber) {
    faults.failMessages = static_cast<int>(number);
  } else if (name == "reject" && hasNumber) {
    faults.rejectRequests = static_cast<int>(number);
  } else if (name == "slow-start" && hasNumber) {
    faults.slowStart = lon::Micros(number * 1000);
  } else if (name == "reset-at" && hasNumber) {
    faults.resetAtTransaction = static_cast<std::uint64_t>(number);
  } else {
    throw CLI::ValidationError("--usb-fault", "'" + text + "' is not a fault of the interface");
  }
}

}  // namespace

std::variant<DeviceOptions, int> ParseDeviceOptions(int argc, const char* const* argv,
                                                    std::ostream& out, std::ostream& err) {
  CLI::App app("Simulated LonWorks devices answering on an IP-852 (CN/IP over UDP) channel.",
               "ostrane-device");
  app.set_version_flag("--version", std::string("ostrane-device ") + VersionText(),
                       "Print the version and exit");
  DeviceOptions options;
  std::string bind = "127.0.0.1";
  std::uint16_t port = driver::kIp852DefaultPort;
  std::vector<std::string> peers;
  app.add_option("--definition", options.definitionFile,
                 "Device definition file (docs/device-definition.md)")
      ->required()
      ->type_name("FILE");
  app.add_option("--bind", bind, "IPv4 address to listen on")
      ->type_name("ADDR")
      ->capture_default_str();
  app.add_option("--port", port, "UDP port to listen on; 0 picks a free one")
      ->type_name("N")
      ->capture_default_str();
  auto* peerOption = app.add_option("--peer", peers, "A member of the channel (port 1628 if none)")
                         ->type_name("ADDR[:PORT]")
                         ->take_all();
  auto* anyOption =
      app.add_flag("--peer-any-loopback", options.peerAnyLoopback,
                   "Take any sender on 127.0.0.0/8 as a member (rehearsals on one machine)");
  std::string configServer;
  auto* serverOption =
      app.add_option("--config-server", configServer,
                     "Join through this configuration server; its members become the peers")
          ->type_name("ADDR[:PORT]");
  app.add_option("--secret-file", options.secretFile,
                 "Authenticate with the secret in this file (32 hex digits, mode 0600)")
      ->type_name("FILE");
  app.add_option("--pcap", options.pcapFile, "Trace every datagram into this pcap file")
      ->type_name("FILE");
  app.add_option("--dump-memory", options.dumpMemoryFile,
                 "On exit, write each device's 64 KiB, in definition order, to this file")
      ->type_name("FILE");
  auto* dropOption = app.add_option("--drop-share", options.dropShare,
                                    "Lose this share of the datagrams, both ways (0 to 1)")
                         ->type_name("X")
                         ->check(CLI::Range(0.0, 1.0));
  app.add_option("--seed", options.seed, "Seed of the losses")->type_name("N")->needs(dropOption);
  int delayMs = 0;
  auto* delayOption =
      app.add_option("--delay", delayMs,
                     "Hold every frame this many milliseconds each way, as a long link would")
          ->type_name("MS")
          ->check(CLI::Range(0, 10000));
  app.add_option("--escrow-time", options.escrowTime,
                 "Milliseconds a packet that came early waits for the ones before it")
      ->type_name("MS")
      ->capture_default_str()
      ->check(CLI::Range(0u, driver::Ip852Channel::kMostEscrowTime));
  app.add_flag("--quiet", options.quiet, "Log no frames, only the start and the summary");
  auto* usbOption = app.add_flag(
      "--usb-pty", options.usbPty,
      "Serve the devices behind an emulated USB network interface on a pseudo-terminal");
  std::vector<std::string> usbFaults;
  app.add_option("--usb-fault", usbFaults,
                 "A fault of the emulated interface: lose-byte=N, change-byte=N, fail=N, "
                 "reject=N, slow-start=MS, reset-at=N, unsolicited=N, layer2, refuse-switch, "
                 "reset-message, old-firmware")
      ->type_name("NAME[=N]")
      ->needs(usbOption);
  app.add_option("--usb-link", options.usbLink, "The emulated interface's link: u50 or u61")
      ->type_name("u50|u61")
      ->transform(CLI::CheckedTransformer(std::map<std::string, sim::InterfaceLink>{
          {"u50", sim::InterfaceLink::kU50}, {"u61", sim::InterfaceLink::kU61}}))
      ->needs(usbOption);
  delayOption->excludes(usbOption);

  try {
    app.parse(argc, argv);
    options.local = EndpointOrThrow(bind + ":" + std::to_string(port), port, "--bind");
    for (const std::string& peer : peers) {
      options.peers.push_back(EndpointOrThrow(peer, driver::kIp852DefaultPort, "--peer"));
    }
    if (!configServer.empty()) {
      options.configServer =
          EndpointOrThrow(configServer, driver::kIp852ConfigServerPort, "--config-server");
    }
    for (const std::string& fault : usbFaults) AddUsbFault(fault, options.usbFaults);
    options.delay = lon::Micros(std::int64_t{delayMs} * 1000);
    if (peerOption->count() == 0 && anyOption->count() == 0 && serverOption->count() == 0 &&
        !options.usbPty) {
      throw CLI::RequiredError("--peer, --peer-any-loopback or --config-server");
    }
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help, out, err);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version, out, err);
  } catch (const CLI::ParseError& error) {
    err << "ostrane-device: " << error.what() << '\n';
    return kExitUsage;
  }
  return options;
}

}  // namespace ostrane::device
