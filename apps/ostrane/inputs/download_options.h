// The options of `ostrane download`: every property of the control, the Neuron IDs, and what
// the tool itself needs (settings documents, registry root, capture file, output mode).
//
// Life cycle: DownloadOptionParser registers the options on the command's CLI11 App before
// parsing; after parsing, Resolve() turns what was given into DownloadOptions, converting
// numbers and reading the Neuron ID file and the key file. Nothing reaches the control until
// ApplyDownloadOptions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/ostrane/inputs/neuron_id_list.h"
#include "engine/ostrane_result.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace ostrane {
class OstraneControl;
}

namespace ostrane::cli {

class SettingsDocument;

struct DownloadOptions {
  // Control properties; an empty optional leaves the property as the settings set it.
  std::optional<std::string> driverName;
  std::optional<std::int32_t> repeatTimer;
  std::optional<std::int32_t> transmitTimer;
  std::optional<std::int32_t> retries;
  std::optional<std::string> xifFullPathName;  // absolute: the document keeps full path names
  std::optional<std::string> nxeFullPathName;
  std::optional<bool> errorIfNotCompliant;
  std::optional<std::string> domainId;
  std::optional<std::string> authKey;  // from --auth-key-file only; never shown
  std::optional<std::int32_t> nodeId;
  std::optional<std::int32_t> subnetId;
  std::optional<OstraneLocalAddressType> localAddressType;
  std::optional<std::int32_t> nonGroupTimer;
  std::optional<std::int32_t> firmwareForNoPatch;
  bool clearPatchFirmwares = false;
  std::vector<std::int32_t> patchFirmwares;
  bool coalesceWrites = false;  // extension: not saved in the settings document
  bool verifyImage = false;     // extension: not saved in the settings document

  // Parallel batches: every --driver given, when more than one (the first is driverName too),
  // and the most devices loading at once.
  std::vector<std::string> batchDrivers;
  int jobs = 1;

  // --neuron-id in the order given, then the IDs of --neuron-ids-file.
  std::vector<NeuronIdEntry> neuronIds;

  std::optional<std::string> settingsPath;
  std::optional<std::string> saveSettingsPath;
  std::optional<std::string> registryRoot;
  std::string pcapPath;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  std::string logPath;
  bool logAppend = false;  // --log keeps what earlier runs wrote

  // Commissioning: a Neuron ID listed twice is loaded twice only when allowed; the record of
  // every device goes to reportPath (.csv or .json); resumePath names a previous report whose
  // unfinished devices are the ones to load; a device already running the image is left alone.
  bool allowDuplicates = false;
  std::string reportPath;
  std::string resumePath;
  bool skipCurrent = false;
};

class DownloadOptionParser {
 public:
  // Registers the options on command; the parser must outlive the parsing.
  explicit DownloadOptionParser(CLI::App& command);

  // For a command that shares these options with download but has no use for some of them:
  // they leave its --help, and Resolve refuses them with "NAME is taken by download, not
  // COMMAND" instead of ignoring them.
  void LeaveToDownload(const std::string& commandName, const std::vector<std::string>& names);

  // Throws UsageError naming the option (or FILE:LINE) and the value that does not fit.
  DownloadOptions Resolve() const;

 private:
  struct Raw {
    std::vector<std::string> drivers;
    std::string jobs;
    std::string xif, nxe, domain, localAddressType;
    std::string retries, repeatTimer, transmitTimer, nonGroupTimer, subnet, node;
    std::string firmwareForNoPatch;
    std::vector<std::string> neuronIds, patchFirmwares;
    std::string neuronIdsFile, authKeyFile, settings, saveSettings, registryRoot, pcap;
    std::string refusedAuthKey;
    bool checkProgramId = false, noCheckProgramId = false, clearPatchFirmwares = false;
    bool json = false, quiet = false, coalesce = false, verbose = false, verify = false;
    std::string log, report, resume;
    bool logAppend = false, allowDuplicates = false, skipCurrent = false;
  };

  bool Given(const CLI::Option* option) const;

  Raw raw_;
  CLI::App& command_;
  std::string commandName_;
  std::vector<std::pair<const CLI::Option*, std::string>> downloadOnly_;
  CLI::Option* driver_ = nullptr;
  CLI::Option* jobs_ = nullptr;
  CLI::Option* xif_ = nullptr;
  CLI::Option* nxe_ = nullptr;
  CLI::Option* domain_ = nullptr;
  CLI::Option* localAddressType_ = nullptr;
  CLI::Option* retries_ = nullptr;
  CLI::Option* repeatTimer_ = nullptr;
  CLI::Option* transmitTimer_ = nullptr;
  CLI::Option* nonGroupTimer_ = nullptr;
  CLI::Option* subnet_ = nullptr;
  CLI::Option* node_ = nullptr;
  CLI::Option* firmwareForNoPatch_ = nullptr;
  CLI::Option* neuronIdsFile_ = nullptr;
  CLI::Option* authKeyFile_ = nullptr;
  CLI::Option* refusedAuthKey_ = nullptr;
  CLI::Option* settings_ = nullptr;
  CLI::Option* saveSettings_ = nullptr;
  CLI::Option* registryRoot_ = nullptr;
};

// "--retries: value 'x' is not a number": the whole text must be a decimal 32-bit integer.
std::int32_t ParseIntegerOption(const std::string& option, const std::string& text);
// keep|set or 0|1.
OstraneLocalAddressType ParseLocalAddressType(const std::string& text);

// Writes every property the options give into the control through its put_ accessor, in the
// order the control saves them; the firmware list is cleared before versions are added. The
// Neuron IDs are left to the caller, which writes them one download at a time.
void ApplyDownloadOptions(const DownloadOptions& options, OstraneControl& control);

// Starts the control from the settings document when there is one, from its defaults
// otherwise, then applies the options over it. A row the control refuses is a usage error that
// names its line.
void ConfigureControl(const DownloadOptions& options, std::optional<SettingsDocument>& settings,
                      OstraneControl& control);

}  // namespace ostrane::cli
