#include "apps/ostrane/commands/info_command.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/control_session.h"
#include "apps/ostrane/inputs/local_settings_check.h"
#include "apps/ostrane/inputs/run_settings.h"
#include "apps/ostrane/inputs/settings_document.h"
#include "apps/ostrane/output/failure_causes.h"
#include "apps/ostrane/output/json_line.h"
#include "apps/ostrane/output/run_log.h"

namespace ostrane::cli {

namespace {

std::string Known(std::int32_t value) {
  return value < 0 ? std::string("unknown") : std::to_string(value);
}

void WriteText(std::ostream& out, const std::string& neuronId, const DownloadFacts& facts,
               bool withFiles, OstraneResult result, const std::string& message) {
  out << "Neuron ID:          " << neuronId << '\n';
  if (facts.statusAnswered) {
    out << "State:              " << NodeStateName(facts.nodeState) << " (" << facts.nodeState
        << ")" << (IsIncomplete(facts.nodeState) ? std::string(", ") + kIncompleteText : "") << "\n"
        << "Firmware version:   " << facts.deviceFirmware << '\n'
        << "Neuron Chip model:  "
        << (facts.modelAnswered ? std::to_string(facts.deviceModel) : "no answer") << '\n'
        << "Program ID:         "
        << (facts.deviceProgramId.empty() ? "no answer" : facts.deviceProgramId) << '\n'
        << "Buffers:            application in " << Known(facts.appInBuffer) << ", out "
        << Known(facts.appOutBuffer) << "; network in " << Known(facts.netInBuffer) << ", out "
        << Known(facts.netOutBuffer) << '\n'
        << "Image block size:   " << facts.blockSize
        << (facts.bufferSizesRead ? "" : " (default: the buffer sizes could not be read)") << '\n';
  }
  if (withFiles || result != OstraneResult_succeed) {
    out << "Download checks:    "
        << (result == OstraneResult_succeed
                ? std::string("pass")
                : "fail, result " + std::to_string(result) + ": " + message)
        << '\n';
  }
}

nlohmann::ordered_json Json(const std::string& neuronId, const DownloadFacts& facts, bool withFiles,
                            OstraneResult result, const std::string& message) {
  nlohmann::ordered_json object;
  object["device"] = neuronId;
  object["result"] = static_cast<std::int32_t>(result);
  object["message"] = message;
  if (facts.statusAnswered) {
    object["state"] = NodeStateName(facts.nodeState);
    object["nodeState"] = facts.nodeState;
    object["incomplete"] = IsIncomplete(facts.nodeState);
    object["firmwareVersion"] = facts.deviceFirmware;
    object["modelNo"] = facts.modelAnswered ? nlohmann::ordered_json(facts.deviceModel) : nullptr;
    object["programID"] = facts.deviceProgramId.empty()
                              ? nlohmann::ordered_json(nullptr)
                              : nlohmann::ordered_json(facts.deviceProgramId);
    nlohmann::ordered_json buffers;
    buffers["applicationIn"] = facts.appInBuffer;
    buffers["applicationOut"] = facts.appOutBuffer;
    buffers["networkIn"] = facts.netInBuffer;
    buffers["networkOut"] = facts.netOutBuffer;
    object["buffers"] = buffers;
    object["blockSize"] = facts.blockSize;
  }
  if (withFiles) {
    object["xifProgramID"] = facts.xifProgramId;
    object["nxeProgramID"] = facts.nxeProgramId;
    object["xifModelNo"] = facts.xifModel;
    object["xifFirmwareVersion"] = facts.xifFirmware;
  }
  return object;
}

}  // namespace

std::string NodeStateName(std::int32_t nodeState) {
  switch (nodeState) {
    case 2:
      return "unconfigured";
    case 3:
      return "application-less";
    case 0:
    case 4:
      return "configured";
    case 6:
      return "hard off-line";
    case 11:
      return "application-less, soft off-line";
    case 12:
      return "configured, soft off-line";
    case 140:
      return "bypass off-line";
    default:
      return "state " + std::to_string(nodeState);
  }
}

bool IsIncomplete(std::int32_t nodeState) {
  return nodeState == 3 || nodeState == 11 || nodeState == 12;
}

InfoCommand::InfoCommand(CLI::App& parent, CliEnvironment& environment)
    : environment_(environment),
      command_(parent.add_subcommand(
          "info",
          "Show what a download would check on a device, and with --xif and --nxe make "
          "its checks; nothing is written")),
      parser_(std::make_unique<DownloadOptionParser>(*command_)) {
  parser_->LeaveToDownload("info",
                           {"--jobs", "--save-settings", "--quiet", "--coalesce", "--verify",
                            "--allow-duplicates", "--report", "--resume", "--skip-current"});
}

InfoCommand::~InfoCommand() = default;

bool InfoCommand::Parsed() const {
  return command_->parsed();
}

int InfoCommand::Run() {
  const DownloadOptions options = parser_->Resolve();
  RunLog log(environment_.err, options.verbose, options.logPath);
  std::optional<SettingsDocument> settings =
      ReadRunSettings(options.settingsPath, environment_.defaultSettingsPath, log);
  ControlSession session(environment_,
                         {options.registryRoot.value_or(environment_.defaultRegistryRoot),
                          options.pcapPath, LogFrames(log), LogLinkMessages(log)});
  OstraneControl& control = session.control();
  ConfigureControl(options, settings, control);
  CheckLocalSettings(control);
  std::vector<std::string> ids;
  for (const NeuronIdEntry& entry : options.neuronIds) ids.push_back(entry.id);
  if (ids.empty() && !control.get_NeuronId().empty()) ids.push_back(control.get_NeuronId());
  if (ids.empty()) throw UsageError("missing --neuron-id (or --neuron-ids-file)");
  const bool withFiles =
      !control.get_xifFullPathName().empty() && !control.get_nxeFullPathName().empty();

  OstraneResult first = OstraneResult_succeed;
  std::size_t failed = 0;
  std::size_t incomplete = 0;
  for (const std::string& id : ids) {
    control.put_NeuronId(id);
    const OstraneResult result = control.InspectDevice();
    const std::string message = result == OstraneResult_genericdownloaderror
                                    ? control.get_inspectionErrorString()
                                    : control.get_extendedResultString(result);
    const DownloadFacts& facts = control.get_lastDownloadFacts();
    if (options.json) {
      WriteJsonLine(environment_.out, Json(id, facts, withFiles, result, message));
    } else {
      if (ids.size() > 1 && id != ids.front()) environment_.out << '\n';
      WriteText(environment_.out, id, facts, withFiles, result, message);
      FailureContext context = FailureContextOf(session);
      context.dryRun = true;
      for (const std::string& cause : ExplainFailure(result, context)) {
        environment_.err << "  " << cause << '\n';
      }
    }
    if (first == OstraneResult_succeed) first = result;
    if (result != OstraneResult_succeed) ++failed;
    if (facts.statusAnswered && IsIncomplete(facts.nodeState)) ++incomplete;
  }
  if (options.json) {
    nlohmann::ordered_json summary;
    summary["devices"] = ids.size();
    summary["passed"] = ids.size() - failed;
    summary["failed"] = failed;
    summary["incomplete"] = incomplete;
    nlohmann::ordered_json last;
    last["result"] = static_cast<std::int32_t>(first);
    last["summary"] = summary;
    WriteJsonLine(environment_.out, last);
  }
  environment_.out << std::flush;
  return first;
}

}  // namespace ostrane::cli
