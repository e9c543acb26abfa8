/*
 * When the parser is built, it binds every download option to a text or flag field of raw_ and
 * keeps the CLI11 Option pointers, so that Resolve can tell given options from untouched ones.
 * After CLI11 has parsed, Resolve refuses forbidden options, converts and range-checks the
 * numbers, makes the image paths absolute and reads the Neuron ID and key files, throwing
 * UsageError at the first bad value. ConfigureControl then starts the control from a settings
 * document or from its defaults, and ApplyDownloadOptions writes only the values that were given,
 * so options override the document. LeaveToDownload must run before Resolve for its refusals to
 * take effect.
 */
#include "apps/ostrane/inputs/download_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "apps/ostrane/batch/batch_plan.h"
#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/auth_key_file.h"
#include "apps/ostrane/inputs/neuron_id_text.h"
#include "apps/ostrane/inputs/settings_document.h"
#include "apps/ostrane/inputs/text_util.h"
#include "apps/ostrane/output/quoted_prefix.h"
#include "control/ostrane_control.h"

namespace ostrane::cli {

namespace {

// One value per occurrence: a repeated option collects one value each time it is given.
CLI::Option* AddRepeatable(CLI::App& command, const std::string& name,
                           std::vector<std::string>& values, const std::string& help,
                           const std::string& typeName) {
  // expected(1) makes each occurrence take exactly one value and TakeAll keeps them all, so
  // '--neuron-id A --neuron-id B' fills values with A then B instead of keeping only the last.
  return command.add_option(name, values, help)
      ->type_name(typeName)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The range the control keeps retries and the two timers in.
constexpr std::int32_t kTransportMin = 0;
constexpr std::int32_t kTransportMax = 15;

// Resolves a relative path against the current directory and folds '.' and '..' lexically, without
// touching the file system: with the directory /w, 'img/../a.nxe' becomes '/w/a.nxe'. An empty
// path comes back as is.
std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  return std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

// Each option writes into a field of raw_ during parsing. Pointers are kept only for the options
// whose presence Resolve must test; flags and the pcap, log, report and resume paths are read
// straight from raw_, where false or an empty text counts as not given.
DownloadOptionParser::DownloadOptionParser(CLI::App& command) : command_(command) {
  // Values are taken as text and converted by Resolve, which words its errors the same way for
  // every option.
  driver_ = AddRepeatable(command, "--driver", raw_.drivers,
                          "LonWorks driver to use (driverName); with several, a batch's devices "
                          "go to them in turn",
                          "NAME");
  // Taken as text so that Resolve can check it against 1 to kMaxJobs with its own message.
  jobs_ = command.add_option("--jobs", raw_.jobs, "Load up to N devices of a batch at once")
              ->type_name("N");
  AddRepeatable(
      command, "--neuron-id", raw_.neuronIds,
      "Neuron ID of a device to load: 12 hexadecimal digits, byte pairs may be separated by "
      ": - or blanks; repeat for several devices",
      "ID");
  neuronIdsFile_ =
      command
          .add_option("--neuron-ids-file", raw_.neuronIdsFile,
                      "File of Neuron IDs, one per line ('#' comments, blank lines skipped)")
          ->type_name("FILE");
  xif_ = command.add_option("--xif", raw_.xif, "The device's XIF file (xifFullPathName)")
             ->type_name("FILE");
  nxe_ = command.add_option("--nxe", raw_.nxe, "The image to load, NXE file (nxeFullPathName)")
             ->type_name("FILE");
  retries_ =
      command.add_option("--retries", raw_.retries, "Number of retries, 0 to 15")->type_name("N");
  repeatTimer_ = command.add_option("--repeat-timer", raw_.repeatTimer, "Repeat timer, 0 to 15")
                     ->type_name("N");
  transmitTimer_ =
      command.add_option("--transmit-timer", raw_.transmitTimer, "Transmit timer, 0 to 15")
          ->type_name("N");
  nonGroupTimer_ = command
                       .add_option("--non-group-timer", raw_.nonGroupTimer,
                                   "Non-group timer of the network interface")
                       ->type_name("N");
  domain_ = command
                .add_option("--domain", raw_.domain,
                            "Domain ID of the local interface, hexadecimal (DomainId)")
                ->type_name("HEX");
  subnet_ = command.add_option("--subnet", raw_.subnet, "Subnet ID of the local interface")
                ->type_name("N");
  node_ = command.add_option("--node", raw_.node, "Node ID of the local interface")->type_name("N");
  localAddressType_ =
      command
          .add_option("--local-address-type", raw_.localAddressType,
                      "keep (0): leave the local interface's address; set (1): write domain, "
                      "subnet, node and key")
          ->type_name("keep|set");
  // Both flags are plain booleans; Resolve refuses the two together and leaves errorIfNotCompliant
  // unset when neither is given.
  command.add_flag("--check-program-id", raw_.checkProgramId,
                   "Fail when the device holds another program ID (errorIfNotCompliant)");
  command.add_flag("--no-check-program-id", raw_.noCheckProgramId,
                   "Load whatever program the device holds");
  firmwareForNoPatch_ = command
                            .add_option("--firmware-for-no-patch", raw_.firmwareForNoPatch,
                                        "Lowest firmware version that needs no patch")
                            ->type_name("V");
  AddRepeatable(command, "--patch-firmware", raw_.patchFirmwares,
                "Firmware version that needs the patch; repeatable", "V");
  command.add_flag("--clear-patch-firmwares", raw_.clearPatchFirmwares,
                   "Empty the list of firmware versions to patch before adding any");
  authKeyFile_ = command
                     .add_option("--auth-key-file", raw_.authKeyFile,
                                 "File holding the local interface's authentication key")
                     ->type_name("FILE");
  // Known only to be refused with a hint, instead of being echoed back as an unknown argument.
  refusedAuthKey_ = command.add_option("--auth-key", raw_.refusedAuthKey)->group("");
  settings_ = command
                  .add_option("--settings", raw_.settings,
                              "Settings document to restore before the options apply")
                  ->type_name("FILE");
  saveSettings_ = command
                      .add_option("--save-settings", raw_.saveSettings,
                                  "Save the settings to this document (private to its owner)")
                      ->type_name("FILE");
  registryRoot_ =
      command.add_option("--registry-root", raw_.registryRoot, "Directory of the driver catalogue")
          ->type_name("DIR");
  command
      .add_option(
          "--pcap", raw_.pcap,
          "Capture the traffic (IP-852, or the simulated channel as IP-852) into this pcap file")
      ->type_name("FILE");
  command.add_flag("--json", raw_.json, "One JSON object per event on stdout");
  command.add_flag("--quiet", raw_.quiet, "No progress and no event lines");
  command.add_flag("--coalesce", raw_.coalesce,
                   "Merge image records whose addresses follow each other into full requests");
  command.add_flag("--verify", raw_.verify,
                   "Read back every byte the image wrote and fail on the first that differs");
  command.add_flag("-v,--verbose", raw_.verbose, "Print every LonTalk frame sent and received");
  command.add_option("--log", raw_.log, "Write a time-stamped log of events and frames")
      ->type_name("FILE");
  command.add_flag("--log-append", raw_.logAppend, "Add to the --log file instead of replacing it");
  command.add_flag("--allow-duplicates", raw_.allowDuplicates,
                   "Load a Neuron ID as often as it is listed");
  command
      .add_option("--report", raw_.report,
                  "Write a commissioning report, one row per device (FILE.csv or FILE.json)")
      ->type_name("FILE");
  command
      .add_option("--resume", raw_.resume,
                  "Load the devices of a previous report that failed or were not started")
      ->type_name("REPORT");
  command.add_flag("--skip-current", raw_.skipCurrent,
                   "Leave alone a configured device that already holds the image's program ID");
}

// Hides each named option from help by moving it to the empty group, and records it with its name
// so that Resolve can refuse it for commandName. Every name must be registered, since CLI11's
// get_option throws for an unknown one.
void DownloadOptionParser::LeaveToDownload(const std::string& commandName,
                                           const std::vector<std::string>& names) {
  commandName_ = commandName;
  for (const std::string& name : names) {
    CLI::Option* option = command_.get_option(name);
    option->group("");
    downloadOnly_.emplace_back(option, name);
  }
}

// An option counts as given when CLI11 saw it at least once; a null pointer is never given.
bool DownloadOptionParser::Given(const CLI::Option* option) const {
  return option != nullptr && option->count() > 0;
}

// The checks run in a fixed order and the first failure throws, so a command line with --auth-key
// reports that before any other fault. The lambdas below fill their optional target only when the
// option was given and leave the rest empty, so the settings document keeps those properties.
DownloadOptions DownloadOptionParser::Resolve() const {
  if (Given(refusedAuthKey_)) {
    throw UsageError(
        "--auth-key: the key is never taken from the command line; give --auth-key-file or a "
        "settings document");
  }
  for (const auto& [option, name] : downloadOnly_) {
    if (Given(option)) {
      throw UsageError(name + " is taken by download, not " + commandName_);
    }
  }
  DownloadOptions options;
  const auto integer = [&](const CLI::Option* option, const std::string& text,
                           std::optional<std::int32_t>& target) {
    if (Given(option)) target = ParseIntegerOption(option->get_name(), text);
  };
  const auto text = [&](const CLI::Option* option, const std::string& value,
                        std::optional<std::string>& target) {
    if (Given(option)) target = value;
  };

  // The control clamps these silently (hosts rely on that); a user who typed 20 is told instead.
  const auto transport = [&](const CLI::Option* option, const std::string& value,
                             std::optional<std::int32_t>& target) {
    integer(option, value, target);
    // Example: '--retries 20' parses to 20 and then fails the 0 to 15 test here. The target is
    // engaged only when the option was given, so an absent option is never checked.
    if (target && (*target < kTransportMin || *target > kTransportMax)) {
      throw UsageError(option->get_name() + ": value " + QuotedPrefix(value) + " is out of range " +
                       std::to_string(kTransportMin) + " to " + std::to_string(kTransportMax));
    }
  };

  // '--driver a --driver b' gives driverName a and batchDrivers {a, b}; a single driver leaves
  // batchDrivers empty.
  if (!raw_.drivers.empty()) options.driverName = raw_.drivers.front();
  if (raw_.drivers.size() > 1) options.batchDrivers = raw_.drivers;
  if (Given(jobs_)) {
    options.jobs = ParseIntegerOption("--jobs", raw_.jobs);
    // jobs stays 1 when --jobs is absent; 0, negatives and anything above kMaxJobs are refused
    // after a successful parse.
    if (options.jobs < 1 || options.jobs > kMaxJobs) {
      throw UsageError("--jobs: value " + QuotedPrefix(raw_.jobs) + " is not between 1 and " +
                       std::to_string(kMaxJobs));
    }
  }
  transport(repeatTimer_, raw_.repeatTimer, options.repeatTimer);
  transport(transmitTimer_, raw_.transmitTimer, options.transmitTimer);
  transport(retries_, raw_.retries, options.retries);
  // Only xif and nxe are made absolute; the settings, registry, pcap, log and report paths are
  // kept as typed.
  if (Given(xif_)) options.xifFullPathName = Absolute(raw_.xif);
  if (Given(nxe_)) options.nxeFullPathName = Absolute(raw_.nxe);
  if (raw_.checkProgramId && raw_.noCheckProgramId) {
    throw UsageError("--check-program-id and --no-check-program-id exclude each other");
  }
  // With neither flag, errorIfNotCompliant stays empty and the control keeps the value it already
  // holds.
  if (raw_.checkProgramId) options.errorIfNotCompliant = true;
  if (raw_.noCheckProgramId) options.errorIfNotCompliant = false;
  text(domain_, raw_.domain, options.domainId);
  // The key file is read here, during Resolve, so an unreadable or keyless file fails before the
  // control is touched.
  if (Given(authKeyFile_)) options.authKey = ReadAuthKeyFile(raw_.authKeyFile);
  integer(node_, raw_.node, options.nodeId);
  integer(subnet_, raw_.subnet, options.subnetId);
  if (Given(localAddressType_)) {
    options.localAddressType = ParseLocalAddressType(raw_.localAddressType);
  }
  integer(nonGroupTimer_, raw_.nonGroupTimer, options.nonGroupTimer);
  integer(firmwareForNoPatch_, raw_.firmwareForNoPatch, options.firmwareForNoPatch);
  // Copied whether set or not; ApplyDownloadOptions clears the control's list before adding these
  // versions, whatever order the two options came in.
  options.clearPatchFirmwares = raw_.clearPatchFirmwares;
  for (const std::string& version : raw_.patchFirmwares) {
    options.patchFirmwares.push_back(ParseIntegerOption("--patch-firmware", version));
  }

  // Command-line IDs keep their order and come before those of the file; each carries
  // '--neuron-id' as its source, and duplicates are not removed at this point.
  for (const std::string& id : raw_.neuronIds) {
    options.neuronIds.push_back(NeuronIdEntry{RequireNeuronId(id, "--neuron-id"), "--neuron-id"});
  }
  if (Given(neuronIdsFile_)) {
    for (NeuronIdEntry& entry : ReadNeuronIdsFile(raw_.neuronIdsFile)) {
      options.neuronIds.push_back(std::move(entry));
    }
  }

  options.allowDuplicates = raw_.allowDuplicates;

  text(settings_, raw_.settings, options.settingsPath);
  text(saveSettings_, raw_.saveSettings, options.saveSettingsPath);
  text(registryRoot_, raw_.registryRoot, options.registryRoot);
  options.pcapPath = raw_.pcap;
  options.json = raw_.json;
  options.quiet = raw_.quiet;
  options.coalesceWrites = raw_.coalesce;
  options.verifyImage = raw_.verify;
  options.verbose = raw_.verbose;
  options.logPath = raw_.log;
  options.logAppend = raw_.logAppend;
  // --log-append without --log, or with an empty --log, is refused rather than ignored.
  if (options.logAppend && options.logPath.empty()) {
    throw UsageError("--log-append: give --log FILE too");
  }
  options.reportPath = raw_.report;
  options.resumePath = raw_.resume;
  options.skipCurrent = raw_.skipCurrent;
  return options;
}

// ParseDecimalInt32 gives the value when the whole text fits. Otherwise IsDecimalInteger decides
// the message, telling a decimal that overflows 32 bits apart from text that is no number at all.
std::int32_t ParseIntegerOption(const std::string& option, const std::string& text) {
  if (const auto value = ParseDecimalInt32(text)) return *value;
  if (IsDecimalInteger(text)) {
    throw UsageError(option + ": value '" + text + "' is out of range");
  }
  throw UsageError(option + ": value '" + text + "' is not a number");
}

// The comparison is exact: 'Keep', ' set' or '01' are refused.
OstraneLocalAddressType ParseLocalAddressType(const std::string& text) {
  if (text == "keep" || text == "0") return OstraneLocalAddressType_keepunchanged;
  if (text == "set" || text == "1") return OstraneLocalAddressType_mustbeset;
  throw UsageError("--local-address-type: value '" + text + "' is not keep, set, 0 or 1");
}

// Writes only engaged optionals, so an absent option keeps what the settings document or the
// defaults put in the control. coalesceWrites and verifyImage are only ever set to true here,
// never to false. batchDrivers, jobs, the Neuron IDs and the tool's own paths and output settings
// stay with the caller.
void ApplyDownloadOptions(const DownloadOptions& options, OstraneControl& control) {
  if (options.driverName) control.put_driverName(*options.driverName);
  if (options.repeatTimer) control.put_repeatTimer(*options.repeatTimer);
  if (options.transmitTimer) control.put_transmitTimer(*options.transmitTimer);
  if (options.retries) control.put_retries(*options.retries);
  if (options.xifFullPathName) control.put_xifFullPathName(*options.xifFullPathName);
  if (options.nxeFullPathName) control.put_nxeFullPathName(*options.nxeFullPathName);
  if (options.errorIfNotCompliant) control.put_errorIfNotCompliant(*options.errorIfNotCompliant);
  if (options.domainId) control.put_DomainId(*options.domainId);
  if (options.authKey) control.put_authKey(*options.authKey);
  if (options.nodeId) control.put_nodeID(*options.nodeId);
  if (options.subnetId) control.put_subnetID(*options.subnetId);
  if (options.localAddressType) control.put_localAddressType(*options.localAddressType);
  if (options.nonGroupTimer) control.put_NonGroupTimer(*options.nonGroupTimer);
  if (options.firmwareForNoPatch) control.put_firmwareForNoPatch(*options.firmwareForNoPatch);
  // Clearing first means '--clear-patch-firmwares --patch-firmware 5' ends with exactly {5} in the
  // list.
  if (options.clearPatchFirmwares) control.ClearFirmwaresForPatch();
  for (const std::int32_t version : options.patchFirmwares) control.AddFirmwareForPatch(version);
  if (options.coalesceWrites) control.put_coalesceWrites(true);
  if (options.verifyImage) control.put_verifyImage(true);
}

// Load and InitNew are alternatives; the options are applied after either one, so each given
// option overrides the document's row.
void ConfigureControl(const DownloadOptions& options, std::optional<SettingsDocument>& settings,
                      OstraneControl& control) {
  if (settings) {
    try {
      control.Load(*settings);
    } catch (const ControlFailure& failure) {
      // The failing row is the last one read: point at its line.
      throw UsageError(settings->Where(settings->lastReadKey()) + ": " + failure.what());
    }
  } else {
    control.InitNew();
  }
  ApplyDownloadOptions(options, control);
}

}  // namespace ostrane::cli
