/*
 * Three subcommands, show, remove and test, each keep their own Command record of app, name and
 * registry root, and Run dispatches on whichever was parsed. Show prints a definition file line by
 * line with secret-looking values masked, then any members an IP-852 driver learnt. Remove deletes
 * the driver's directory, or only the link when the directory is one. Test opens the driver
 * through the driver library, reads six bytes of the interface's read-only data as its Neuron ID
 * and, where the library can, probes each IP-852 peer. RefuseOutsideRoot guards the paths of all
 * three and of add.
 */
#include "apps/ostrane/commands/drivers_manage_commands.h"

#include "apps/ostrane/output/quoted_prefix.h"

#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "apps/ostrane/cli_error.h"
#include "driver/driver_catalogue.h"
#include "driver/ip852_driver_state.h"
#include "driver/lon_driver_library.h"
#include "engine/ostrane_result.h"
#include "lon/hex_text.h"
#include "platform/directory_registry.h"
#include "platform/regular_file.h"
#include "sim/device_definition.h"
#include "sim/nm_codes.h"

namespace ostrane::cli {

namespace {

namespace fs = std::filesystem;

// A fixed mask, so the printed line does not reveal the secret's length.
constexpr char kMask[] = "********";

// The name is used as one path component; CheckName runs before every caller builds this path.
fs::path DriverDirectory(const std::string& root, const std::string& name) {
  return fs::path(root) / driver::kDriverCatalogueKey / name;
}

}  // namespace

void RefuseOutsideRoot(const std::string& root, const fs::path& path) {
  if (!DirectoryRegistry::LeadsInside(root, path)) {
    throw UsageError(path.string() +
                     ": a symbolic link on the way leads outside the registry root " + root);
  }
}

namespace {

// One key name: what the directory registry would take as a single key below the catalogue.
void CheckName(const std::string& name) {
  // The NUL is part of the refused set thanks to the explicit length of three.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    throw UsageError(QuotedPrefix(name) + " cannot name a driver");
  }
}

bool IsSecretSetting(std::string name) {
  // Lower-cased first, so "Secret", "KEY" and "AuthKey" all match.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.ends_with("-file")) return false;  // the name of the file, not its content
  // Example: "secret-file" is shown as it is, while "secret" and "session-key" are masked; any
  // name containing "key" matches.
  return name.find("secret") != std::string::npos || name.find("key") != std::string::npos;
}

std::string MaskedLine(const std::string& line) {
  const std::size_t equals = line.find('=');
  // A line without '=' or whose first non-blank character is '#' passes unchanged; for "  # key =
  // x" both finds give 2.
  if (equals == std::string::npos || line.find_first_not_of(" \t") == line.find('#')) return line;
  std::string name = line.substr(0, equals);
  // Blanks around the setting name are trimmed before the test, e.g. " key \t" becomes "key".
  name.erase(name.find_last_not_of(" \t") + 1);
  name.erase(0, name.find_first_not_of(" \t"));
  // Only the value is replaced: "key=abc" becomes "key= ********", keeping the text up to '=' as
  // it was.
  return IsSecretSetting(name) ? line.substr(0, equals + 1) + " " + kMask : line;
}

std::vector<std::string> DefinitionLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  // A CR directly followed by LF ends one line, not two; a lone CR or lone LF each end a line.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(std::move(line));
    line.clear();
  }
  // A last line without a terminator still counts, and a trailing terminator adds no empty line.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Tenths of a millisecond: enough to tell a loopback from a WAN.
std::string Milliseconds(lon::Micros span) {
  // Micros to milliseconds with one decimal: 1234 µs prints as "1.2".
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << static_cast<double>(span.count()) / 1000.0;
  return text.str();
}

// Reads exactly six bytes; each becomes two upper-case hex digits, twelve characters in all.
std::string HexId(const std::uint8_t* bytes) {
  std::ostringstream text;
  for (int i = 0; i < 6; ++i) {
    text << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << int{bytes[i]};
  }
  return text.str();
}

}  // namespace

DriversManageCommands::DriversManageCommands(CLI::App& drivers, CliEnvironment& environment)
    : environment_(environment) {
  show_.app = drivers.add_subcommand("show", "Show a driver's definition, secrets masked");
  remove_.app = drivers.add_subcommand("remove", "Remove a driver from the driver catalogue");
  test_.app = drivers.add_subcommand(
      "test", "Open a driver and read the network interface's own Neuron ID");
  // All three get the same NAME and --registry-root options, each into its own Command.
  for (Command* command : {&show_, &remove_, &test_}) AddOptions(*command);
}

void DriversManageCommands::AddOptions(Command& command) {
  command.app->add_option("NAME", command.name, "Name of the driver")->required()->type_name("");
  command.registryRootOption =
      command.app
          ->add_option("--registry-root", command.registryRoot, "Directory of the driver catalogue")
          ->type_name("DIR");
}

bool DriversManageCommands::Parsed() const {
  return show_.app->parsed() || remove_.app->parsed() || test_.app->parsed();
}

// Called only when Parsed is true, so when neither show nor remove was parsed, test was.
int DriversManageCommands::Run() {
  if (show_.app->parsed()) return Show();
  if (remove_.app->parsed()) return Remove();
  return Test();
}

std::string DriversManageCommands::RootOf(const Command& command) const {
  return command.registryRootOption->count() > 0 ? command.registryRoot
                                                 : environment_.defaultRegistryRoot;
}

int DriversManageCommands::Show() {
  CheckName(show_.name);
  const fs::path file = DriverDirectory(RootOf(show_), show_.name) / driver::kDefinitionValue;
  RefuseOutsideRoot(RootOf(show_), file);
  std::string error;
  // A driver definition is a short text; the bound of a device definition is generous for it.
  const std::optional<std::string> text =
      ReadRegularFile(file.string(), sim::kMostDefinitionBytes, error);
  std::error_code exists;
  // A file that exists but cannot be read is reported with the reader's error; only a missing file
  // leads to the built-in or no-driver cases.
  if (!text && fs::exists(file, exists)) throw UsageError(file.string() + ": " + error);
  if (!text) {
    // Only the sim driver has a built-in text; an installed sim definition, when present, is read
    // above instead.
    if (show_.name == driver::kSimDriverName) {
      environment_.out << "# built in: the demo device of examples/demo-devices.def\n"
                       << "channel = sim\n";
      return kExitSuccess;
    }
    throw UsageError("no driver " + QuotedPrefix(show_.name) + " in the catalogue");
  }
  // Lines end as the definition reader ends them: CR LF, a lone CR or a lone LF, so that no
  // secret hides behind a line end only this listing would miss.
  for (const std::string& line : DefinitionLines(*text)) {
    environment_.out << MaskedLine(line) << '\n';
  }
  // The learnt-members block follows the definition and is absent when there is no readable state
  // or no members.
  PrintMembersLearnt(file.parent_path());
  return kExitSuccess;
}

void DriversManageCommands::PrintMembersLearnt(const fs::path& directory) {
  std::string error;
  // A load failure prints nothing: the error text is not shown.
  const auto state = driver::LoadIp852DriverState(directory / driver::kIp852StateFile, error);
  if (!state || state->members.empty()) return;
  environment_.out << "# members learnt from the configuration server (ip852-state):\n";
  for (const driver::Ip852Member& member : state->members) {
    // learntAt is taken as seconds since the epoch and printed in UTC; the 32-byte buffer holds
    // the 20-character result and its terminator.
    const std::time_t at = static_cast<std::time_t>(member.learntAt);
    char when[32] = "";
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&at));
    environment_.out << "#   " << member.endpoint.ToString() << " learnt " << when << '\n';
  }
}

int DriversManageCommands::Remove() {
  CheckName(remove_.name);
  const fs::path directory = DriverDirectory(RootOf(remove_), remove_.name);
  RefuseOutsideRoot(RootOf(remove_), directory);
  std::error_code error;
  // A missing directory and one that cannot be examined both count as no driver; for sim that
  // leaves only the built-in.
  if (!fs::is_directory(directory, error)) {
    if (remove_.name == driver::kSimDriverName) {
      throw UsageError("'sim' is built in and cannot be removed");
    }
    throw UsageError("no driver " + QuotedPrefix(remove_.name) + " in the catalogue");
  }
  // A driver folder that is a link (leading inside the root) loses the link, not what it names.
  if (fs::is_symlink(directory, error)) {
    // is_symlink checks the path itself rather than its target, so only the link is removed.
    fs::remove(directory, error);
  } else {
    fs::remove_all(directory, error);
  }
  // A removal failure becomes a usage error naming the directory, after which nothing is printed
  // on stdout.
  if (error) throw UsageError(directory.string() + ": cannot remove: " + error.message());
  environment_.out << "removed " << directory.string() << '\n';
  return kExitSuccess;
}

std::string DriversManageCommands::ReportPeers(
    const std::vector<driver::Ip852PeerAnswer>& answers) {
  // No answers at all counts as a failure, since the returned text is not empty.
  if (answers.empty()) return "the channel has no member to reach (no peer, none learnt)";
  int silent = 0;
  int misfit = 0;
  for (const driver::Ip852PeerAnswer& answer : answers) {
    environment_.out << test_.name << ": peer " << answer.peer.ToString();
    if (!answer.answered) {
      ++silent;
      environment_.out << " does not answer within " << kPeerWaitMs << " ms\n";
      continue;
    }
    environment_.out << " answers in " << Milliseconds(answer.roundTrip) << " ms";
    // An answer that fails authentication still proves the path, but is counted as a secret
    // mismatch.
    if (!answer.authentic) {
      ++misfit;
      environment_.out << ", but not with this driver's secret";
    }
    environment_.out << '\n';
  }
  std::string why;
  // Both causes can appear, joined by "; ": one silent peer of three plus one mismatch gives "1 of
  // 3 peers did not answer ...; 1 peers answered with another secret ...".
  if (silent > 0) {
    why = std::to_string(silent) + " of " + std::to_string(answers.size()) +
          " peers did not answer a Device Configuration Request: is the router on, does the "
          "address and port match, does a firewall let UDP through?";
  }
  if (misfit > 0) {
    if (!why.empty()) why += "; ";
    why += std::to_string(misfit) +
           " peers answered with another secret: the channel's members must share one secret "
           "(--secret-file)";
  }
  return why;
}

int DriversManageCommands::Test() {
  CheckName(test_.name);
  // Services are built for this root, so the library resolves the name in the same catalogue as
  // show and remove.
  ControlServices services = environment_.makeServices({.registryRoot = RootOf(test_)});
  DriverLibrary& library = *services.library;
  // Every failure path prints one line on stderr and returns the cannot-open-driver result.
  const auto fail = [&](const std::string& why) {
    environment_.err << "ostrane: drivers test " << test_.name << ": " << why << '\n';
    return static_cast<int>(OstraneResult_cannotopendriver);
  };
  // The library's last open error is added only when the library is a LonDriverLibrary; any other
  // gives the bare status.
  const auto cause = [&](std::int16_t status) {
    const auto* ours = dynamic_cast<const driver::LonDriverLibrary*>(&library);
    const std::string text = ours != nullptr ? ours->lastOpenError() : std::string();
    return "status " + std::to_string(status) + (text.empty() ? "" : ": " + text);
  };

  library.VkSetLdvDllName("");
  library.VkInitMemoryInternal();
  if (const std::int16_t status = library.VkDrvOpen(test_.name); status != kVkSuccess) {
    return fail("cannot open: " + cause(status));
  }
  // A read-memory request for six bytes from offset 0 of the read-only data, where the interface
  // keeps its Neuron ID; the 16-byte response buffer has room to spare.
  const std::array<std::uint8_t, 4> request = {sim::kAddressReadOnlyRelative, 0, 0, 6};
  std::array<std::uint8_t, 16> response{};
  std::uint8_t code = 0;
  std::int32_t length = 0;
  const std::int16_t status = library.VkMsgSendLocal(kVkServiceRequestResponse, sim::kReadMemory,
                                                     request, 200, code, length, response);
  // Interface status and the peer probe are taken while the driver is still open; the probe runs
  // only after a successful read.
  auto* ours = dynamic_cast<driver::LonDriverLibrary*>(&library);
  const auto interface = ours != nullptr ? ours->interfaceStatus() : std::nullopt;
  const auto answers = status == kVkSuccess && ours != nullptr
                           ? ours->ProbeIp852Peers(std::chrono::milliseconds(kPeerWaitMs))
                           : std::nullopt;
  // Closed before any result is printed, on every path past a successful open.
  library.VkDrvClose();
  if (status != kVkSuccess) {
    return fail("the network interface does not answer: status " + std::to_string(status));
  }
  // A reply must carry the read-memory success code and at least the six ID bytes.
  if (code != sim::SuccessCode(sim::kReadMemory) || length < 6) {
    return fail("the network interface refused to give its Neuron ID");
  }
  environment_.out << test_.name << ": ok, network interface Neuron ID " << HexId(response.data());
  // Link, layer and MIP version are appended only when the library reports an interface status.
  if (interface) {
    if (!interface->link.empty()) environment_.out << ", link " << interface->link;
    environment_.out << ", " << (interface->layer5 ? "Layer 5" : "Layer 2");
    if (interface->mipVersion) {
      // The single MIP version byte is shown as hex text.
      environment_.out << ", MIP version " << lon::HexText(std::span(&*interface->mipVersion, 1));
    }
  }
  environment_.out << '\n';
  if (answers) {
    // The ID line is already printed; a failed peer check still turns the exit status into
    // cannot-open-driver.
    if (const std::string why = ReportPeers(*answers); !why.empty()) return fail(why);
  }
  // Learnt members are printed only when every peer check passed or there was no probe.
  PrintMembersLearnt(DriverDirectory(RootOf(test_), test_.name));
  return kExitSuccess;
}

}  // namespace ostrane::cli
