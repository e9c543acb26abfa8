#include "apps/ostrane/commands/discover_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iomanip>
#include <ostream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/commands/device_search.h"
#include "apps/ostrane/commands/info_command.h"
#include "apps/ostrane/control_session.h"
#include "apps/ostrane/inputs/local_settings_check.h"
#include "apps/ostrane/inputs/run_settings.h"
#include "apps/ostrane/inputs/settings_document.h"
#include "apps/ostrane/output/failure_causes.h"
#include "apps/ostrane/output/json_line.h"
#include "apps/ostrane/output/quoted_prefix.h"
#include "apps/ostrane/output/run_log.h"
#include "driver/driver_catalogue.h"
#include "driver/driver_definition.h"

namespace ostrane::cli {

namespace {

// More would hold the whole of a large site in memory for nothing a terminal can show.
constexpr std::int32_t kMostMostDevices = 1'000'000;

// Lines on stderr for the limits that cut the run short.
void ReportLimits(std::ostream& err, const DiscoveryLimits& limits,
                  const DiscoveryOptions& discovery) {
  if (limits.mostDevicesReached) {
    err << "ostrane: discover: stopped listing at " << discovery.mostDevices
        << " devices (--most-devices); more answered\n";
  }
  if (limits.statusNotAsked > 0) {
    err << "ostrane: discover: the time limit of " << discovery.timeoutMs
        << " ms (--timeout) was reached; " << limits.statusNotAsked
        << " devices were not asked for their status\n";
  }
}

std::string StateText(const DiscoveredDevice& device) {
  if (device.statusNotAsked) return "not asked (time limit)";
  if (!device.statusAnswered) return "no answer to Query Status";
  std::string text =
      NodeStateName(device.nodeState) + " (" + std::to_string(device.nodeState) + ")";
  if (IsIncomplete(device.nodeState)) text += std::string(", ") + kIncompleteText;
  return text;
}

void WriteTable(std::ostream& out, const std::vector<DiscoveredDevice>& devices) {
  out << "Neuron ID     Program ID        State\n";
  for (const DiscoveredDevice& device : devices) {
    out << device.neuronId << "  " << device.programId << "  " << StateText(device) << '\n';
  }
}

nlohmann::ordered_json Json(const DiscoveredDevice& device) {
  nlohmann::ordered_json object;
  object["device"] = device.neuronId;
  object["programID"] = device.programId;
  object["state"] = device.statusAnswered ? nlohmann::ordered_json(NodeStateName(device.nodeState))
                                          : nlohmann::ordered_json(nullptr);
  object["nodeState"] = device.statusAnswered ? nlohmann::ordered_json(device.nodeState)
                                              : nlohmann::ordered_json(nullptr);
  object["incomplete"] = device.statusAnswered && IsIncomplete(device.nodeState);
  return object;
}

bool IsIp852Driver(Registry& registry, const std::string& driverName) {
  driver::DriverDefinition definition;
  std::string error;
  return driver::ResolveDriver(registry, driverName, definition, error) == kVkSuccess &&
         definition.channel == "ip852";
}

// Over IP-852 a router that does not list this machine, or holds another secret, drops every
// frame in silence: from here that looks like an empty channel.
void AddIp852Hints(std::vector<std::string>& hints, const std::string& driverName,
                   const std::vector<std::string>& channelNotes) {
  for (const std::string& note : channelNotes) hints.push_back(note);
  hints.push_back(
      "check: this machine and the devices' router are members of the same IP-852 channel (the "
      "configuration server's member list, the definition's peer lines); `ostrane drivers test " +
      driverName + "` shows which peers answer");
  hints.push_back(
      "check: with authentication, every member holds the same secret (the driver's "
      "secret-file) and keeps its clock within the timestamp window (keep all on NTP)");
}

}  // namespace

std::vector<std::string> NothingFoundHints(ControlSession& session, bool servicePin) {
  const OstraneControl& control = session.control();
  const bool ip852 = IsIp852Driver(session.registry(), control.get_driverName());
  if (servicePin) {
    std::vector<std::string> hints = {
        "check: the service pin was pressed while the tool was listening",
        "check: the device is powered and on the channel of driver '" + control.get_driverName() +
            "'"};
    if (ip852) AddIp852Hints(hints, control.get_driverName(), session.DriverChannelNotes());
    return hints;
  }
  std::vector<std::string> hints = {
      "check: the devices are powered and on the channel of driver '" + control.get_driverName() +
      "'"};
  if (ip852) AddIp852Hints(hints, control.get_driverName(), session.DriverChannelNotes());
  if (control.get_localAddressType() == OstraneLocalAddressType_mustbeset) {
    hints.push_back(
        "check: configured devices answer only in their own domain; this search used domain " +
        (control.get_DomainId().empty() ? std::string("(none)") : control.get_DomainId()) +
        " (--domain), or press a device's service pin (--service-pin)");
  }
  return hints;
}

DiscoverCommand::DiscoverCommand(CLI::App& parent, CliEnvironment& environment)
    : environment_(environment),
      command_(parent.add_subcommand(
          "discover",
          "List the devices on a driver's channel (broadcast Query ID, or a pressed service "
          "pin), with each one's program ID and state")),
      parser_(std::make_unique<DownloadOptionParser>(*command_)) {
  parser_->LeaveToDownload(
      "discover",
      {"--jobs", "--neuron-id", "--neuron-ids-file", "--xif", "--nxe", "--check-program-id",
       "--no-check-program-id", "--firmware-for-no-patch", "--patch-firmware",
       "--clear-patch-firmwares", "--save-settings", "--quiet", "--coalesce", "--verify",
       "--allow-duplicates", "--report", "--resume", "--skip-current"});
  command_
      ->add_option("--wait", wait_,
                   "Milliseconds to collect answers (default 2000) or to listen for a service "
                   "pin (default 60000)")
      ->type_name("MS");
  command_
      ->add_option("--timeout", timeout_,
                   "Milliseconds for the whole run, status queries included (default: the waits "
                   "plus 30000)")
      ->type_name("MS");
  command_
      ->add_option("--most-devices", mostDevices_, "List at most this many devices (default 4096)")
      ->type_name("N");
  command_->add_flag("--service-pin", servicePin_,
                     "Wait for a device's service-pin message instead of asking every device");
}

DiscoverCommand::~DiscoverCommand() = default;

bool DiscoverCommand::Parsed() const {
  return command_->parsed();
}

int DiscoverCommand::Run() {
  const DownloadOptions options = parser_->Resolve();
  DiscoveryOptions discovery;
  discovery.servicePin = servicePin_;
  discovery.waitMs = servicePin_ ? kDefaultServicePinWaitMs : kDefaultWaitMs;
  if (!wait_.empty()) discovery.waitMs = BoundedOption("--wait", wait_, 0, kLongestWaitMs);
  // Query ID collects twice; a service pin is listened for once.
  const std::uint64_t waits = std::uint64_t{discovery.waitMs} * (servicePin_ ? 1 : 2);
  discovery.timeoutMs = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(waits + kDefaultStatusTimeMs, std::uint64_t{2} * kLongestWaitMs));
  if (!timeout_.empty()) {
    discovery.timeoutMs = BoundedOption("--timeout", timeout_, 1, kLongestWaitMs);
  }
  discovery.mostDevices = kDefaultMostDevices;
  if (!mostDevices_.empty()) {
    discovery.mostDevices = BoundedOption("--most-devices", mostDevices_, 1, kMostMostDevices);
  }
  RunLog log(environment_.err, options.verbose, options.logPath);
  std::optional<SettingsDocument> settings =
      ReadRunSettings(options.settingsPath, environment_.defaultSettingsPath, log);
  ControlSession session(environment_,
                         {options.registryRoot.value_or(environment_.defaultRegistryRoot),
                          options.pcapPath, LogFrames(log), LogLinkMessages(log)});
  OstraneControl& control = session.control();
  ConfigureControl(options, settings, control);
  CheckLocalSettings(control);

  const OstraneResult result = SearchDevices(session, environment_, discovery, "discover");
  if (result != OstraneResult_succeed) return result;
  const std::vector<DiscoveredDevice>& devices = control.get_discoveredDevices();
  ReportLimits(environment_.err, control.get_discoveryLimits(), discovery);
  if (devices.empty()) {
    ReportNothingFound(environment_.err, session, discovery, "discover");
    return kExitNothingFound;
  }
  if (options.json) {
    std::size_t incomplete = 0;
    for (const DiscoveredDevice& device : devices) {
      WriteJsonLine(environment_.out, Json(device));
      if (device.statusAnswered && IsIncomplete(device.nodeState)) ++incomplete;
    }
    nlohmann::ordered_json summary;
    summary["devices"] = devices.size();
    summary["incomplete"] = incomplete;
    WriteJsonLine(environment_.out, nlohmann::ordered_json{{"summary", summary}});
  } else {
    WriteTable(environment_.out, devices);
  }
  environment_.out << std::flush;
  return kExitSuccess;
}

}  // namespace ostrane::cli
