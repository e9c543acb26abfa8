/*
 * One class serves both the `xif` and `nxe` subcommands, chosen by kind at construction. Run
 * starts a fresh OstraneControl in a session on the default registry root, hands it the file path
 * and asks it to extract the model, firmware version and program ID (XIF) or the program ID alone
 * (NXE). The result code is also the exit status. Failures are explained by ExplainFailure, as a
 * download would explain them, and are printed on stderr or, with --json, folded into the object.
 */
#include "apps/ostrane/commands/file_info_commands.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "apps/ostrane/control_session.h"
#include "apps/ostrane/output/failure_causes.h"
#include "apps/ostrane/output/json_line.h"

namespace ostrane::cli {

FileInfoCommand::FileInfoCommand(CLI::App& parent, CliEnvironment& environment, FileKind kind)
    : environment_(environment),
      kind_(kind),
      command_(kind == FileKind::kXif
                   ? parent.add_subcommand("xif",
                                           "Show the Neuron Chip model, firmware version and "
                                           "program ID of a device's XIF file")
                   : parent.add_subcommand("nxe", "Show the program ID of an NXE image")) {
  command_->add_option("FILE", path_, kind == FileKind::kXif ? "XIF file" : "NXE file")->required();
  command_->add_flag("--json", json_, "One JSON object on stdout");
}

bool FileInfoCommand::Parsed() const {
  return command_->parsed();
}

int FileInfoCommand::Run() {
  ControlSession session(environment_, {environment_.defaultRegistryRoot, {}, {}});
  OstraneControl& control = session.control();
  // InitNew comes before the path is set; each extraction reads the path handed to the control
  // just before it.
  control.InitNew();

  std::int16_t modelNo = 0;
  std::int16_t firmwareVersion = 0;
  std::string programId;
  OstraneResult result = OstraneResult_succeed;
  if (kind_ == FileKind::kXif) {
    control.put_xifFullPathName(path_);
    result = control.ExtractXIFInformations(modelNo, firmwareVersion, programId);
  } else {
    control.put_nxeFullPathName(path_);
    result = control.ExtractNXEpid(programId);
  }
  const std::string message = control.get_extendedResultString(result);
  const bool xif = kind_ == FileKind::kXif;
  // Why the file could not be read, as a download says it: the system's reason for a file that
  // does not open, or what is missing from one that does.
  FailureContext context;
  (xif ? context.xifPath : context.nxePath) = path_;
  context.dryRun = true;
  const std::vector<std::string> causes = ExplainFailure(result, context);

  if (json_) {
    nlohmann::ordered_json object;
    object["file"] = path_;
    // Values are included only on success; file, result and message are always present.
    if (result == OstraneResult_succeed) {
      if (xif) {
        object["modelNo"] = modelNo;
        object["firmwareVersion"] = firmwareVersion;
      }
      object["programID"] = programId;
    }
    object["result"] = static_cast<std::int32_t>(result);
    object["message"] = message;
    // Only the cause part of the split goes into the JSON object.
    if (!causes.empty()) object["cause"] = SplitCauses(result, causes).cause;
    WriteJsonLine(environment_.out, object);
    // With --json the exit status is still the result, failure or not, and nothing goes to stderr.
    return result;
  }
  if (result != OstraneResult_succeed) {
    environment_.err << "ostrane: " << path_ << ": result " << result << ": " << message << '\n';
    for (const std::string& cause : causes) environment_.err << "  " << cause << '\n';
    return result;
  }
  if (xif) {
    environment_.out << "Neuron Chip model: " << modelNo << '\n'
                     << "Firmware version: " << firmwareVersion << '\n';
  }
  environment_.out << "Program ID: " << programId << '\n';
  return result;
}

}  // namespace ostrane::cli
