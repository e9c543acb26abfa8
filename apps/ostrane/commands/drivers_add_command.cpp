/*
 * Registers the `add` subcommand's options with CLI11. Once they are parsed, Run checks how the
 * options combine, builds the exact definition text to be written, and parses it with the
 * driver-definition readers before anything touches the disk. USB and IP-852 drivers take separate
 * paths: CheckUsb refuses IP-852-only options, while an IP-852 definition is read through
 * ReadIp852Definition and its local address is checked against this machine's addresses. Only
 * after these checks does Run refuse paths that leave the registry root, create the driver's key
 * directory, write the definition as a private file and print its path.
 */
#include "apps/ostrane/commands/drivers_add_command.h"

#include "apps/ostrane/commands/drivers_manage_commands.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <ostream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/machine_addresses.h"
#include "apps/ostrane/output/private_file.h"
#include "driver/driver_catalogue.h"
#include "driver/driver_definition.h"
#include "driver/ip852_definition.h"
#include "driver/ip852_endpoint.h"

namespace ostrane::cli {

namespace {

namespace fs = std::filesystem;

// A name the directory registry accepts as one key: not empty, not "." or "..", no separator,
// no NUL, no blank at its start (the catalogue would list it without).
bool ValidKeyName(const std::string& name) {
  // The separator set is built with an explicit length of three so that the NUL character is part
  // of the set searched; a plain literal would end at it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos && name.front() != ' ' &&
         name.front() != '\t';
}

std::string AbsolutePath(const std::string& path) {
  // Makes a user-given file name independent of the working directory: "../x/./s.key" given in
  // /home/u/a becomes /home/u/x/s.key. lexically_normal resolves the dots without touching the
  // file system, so links are not followed and the file need not exist yet.
  return fs::absolute(fs::path(path)).lexically_normal().string();
}

}  // namespace

DriversAddCommand::DriversAddCommand(CLI::App& drivers, CliEnvironment& environment)
    : environment_(environment),
      command_(drivers.add_subcommand(
          "add", "Install an IP-852 or USB-interface driver in the driver catalogue")) {
  // NAME becomes the last component of the key directory; its validity is checked only in Run, so
  // a bad name is a usage error raised there, not a parse error.
  command_->add_option("NAME", name_, "Name of the driver, as --driver gives it")
      ->required()
      ->type_name("");
  auto* ip852 = command_->add_flag("--ip852", ip852_, "LonTalk over IP-852 (CN/IP on UDP)");
  auto* usb =
      command_->add_option("--usb", usb_, "A USB network interface on this tty")->type_name("TTY");
  // --ip852 and --usb cannot both be given; Run refuses the case where neither is given.
  ip852->excludes(usb);
  // --link is accepted only together with --usb and only as u50 or u61; CLI11 refuses any other
  // value while parsing.
  command_->add_option("--link", link_, "The interface's link: u50 (U60 FT, U10 rev C) or u61")
      ->type_name("u50|u61")
      ->check(CLI::IsMember({"u50", "u61"}))
      ->needs(usb);
  // Values of repeated --peer options accumulate in peers_ in the order given, and each becomes
  // one peer line of the definition.
  command_
      ->add_option("--peer", peers_, "A member of the channel: router, device (port 1628 if none)")
      ->type_name("ADDR[:PORT]")
      ->take_all();
  command_
      ->add_option("--config-server", configServer_,
                   "Join through the channel's configuration server (port 1629 if none); needs "
                   "--local with this machine's address")
      ->type_name("ADDR[:PORT]");
  command_->add_option("--local", local_, "Address and port to bind (default 0.0.0.0:1628)")
      ->type_name("ADDR:PORT");
  command_
      ->add_option("--secret-file", secretFile_,
                   "Authentication secret: 32 hex digits in a file of mode 0600")
      ->type_name("FILE");
  command_->add_option("--pcap", pcap_, "Trace every datagram into this pcap file")
      ->type_name("FILE");
  // The option pointer is kept so that Run can tell whether --registry-root was given at all,
  // falling back to the environment's default root otherwise.
  registryRootOption_ =
      command_->add_option("--registry-root", registryRoot_, "Directory of the driver catalogue")
          ->type_name("DIR");
  command_->add_flag("--force", force_, "Replace a driver of the same name");
}

bool DriversAddCommand::Parsed() const {
  return command_->parsed();
}

// The tty path is written absolute; the link line appears only when --link was given, otherwise
// the driver chooses the link when it opens.
std::string DriversAddCommand::UsbDefinitionText() const {
  std::string text = "# Written by ostrane drivers add; docs/usb.md describes the settings.\n";
  text += "channel = usb\n";
  text += "device = " + AbsolutePath(usb_) + "\n";
  if (!link_.empty()) text += "link = " + link_ + "\n";
  return text;
}

void DriversAddCommand::CheckUsb() const {
  // A line break in the value would start a new setting in the written definition, so it is
  // refused before any other check.
  if (usb_.find_first_of("\r\n") != std::string::npos) throw UsageError("--usb: bad value");
  if (usb_.empty()) throw UsageError("--usb needs the interface's tty, such as /dev/ttyACM0");
  // These settings belong only to an IP-852 definition; they are refused here rather than dropped,
  // since UsbDefinitionText writes none of them.
  if (!peers_.empty() || !configServer_.empty() || !local_.empty() || !secretFile_.empty() ||
      !pcap_.empty()) {
    throw UsageError("--peer, --config-server, --local, --secret-file and --pcap go with --ip852");
  }
}

// A local address no interface has makes a driver that never opens (the bind fails): refused
// now, with the addresses that would do.
void DriversAddCommand::CheckLocalAddress(std::uint32_t address) const {
  // A lister set in the environment takes precedence, so tests choose the machine's addresses;
  // otherwise MachineAddresses reads them.
  const std::optional<AddressList> machine =
      environment_.machineAddresses ? environment_.machineAddresses() : MachineAddresses();
  if (IsAddressOfThisMachine(address, machine)) return;
  const std::string shown = driver::Ip852Endpoint{address, 0}.ToString();
  throw UsageError("--local " + local_ + ": " + shown.substr(0, shown.rfind(':')) +
                   " is not an address of this machine (its addresses: " + AddressesText(*machine) +
                   ")" + (configServer_.empty() ? "; 0.0.0.0 takes any of them" : ""));
}

std::string DriversAddCommand::DefinitionText() const {
  // Settings follow in a fixed order, each only when given, peers one line apiece; the secret and
  // pcap file names are made absolute, while local, config-server and peers are written as typed.
  if (!usb_.empty()) return UsbDefinitionText();
  std::string text = "# Written by ostrane drivers add; docs/ip852.md describes the settings.\n";
  text += "channel = ip852\n";
  if (!local_.empty()) text += "local = " + local_ + "\n";
  if (!configServer_.empty()) text += "config-server = " + configServer_ + "\n";
  for (const std::string& peer : peers_) text += "peer = " + peer + "\n";
  if (!secretFile_.empty()) text += "secret-file = " + AbsolutePath(secretFile_) + "\n";
  if (!pcap_.empty()) text += "pcap = " + AbsolutePath(pcap_) + "\n";
  return text;
}

int DriversAddCommand::Run() {
  if (!ValidKeyName(name_)) throw UsageError("'" + name_ + "' cannot name a driver");
  // The --usb option's count decides the channel, not whether usb_ is empty, so `--usb ""` still
  // reaches CheckUsb and gets its own message.
  const bool usb = command_->get_option("--usb")->count() > 0;
  if (!ip852_ && !usb) throw UsageError("--ip852 or --usb is required");
  if (usb) CheckUsb();
  for (const std::string& value : peers_) {
    if (value.find_first_of("\r\n") != std::string::npos) throw UsageError("--peer: bad value");
  }
  // An IP-852 driver needs some way to find members: static peers or a configuration server.
  if (ip852_ && peers_.empty() && configServer_.empty()) {
    throw UsageError("give --peer (the channel's members) or --config-server");
  }
  if (!configServer_.empty() && (local_.empty() || local_.starts_with("0.0.0.0"))) {
    throw UsageError(
        "--config-server needs --local with this machine's address: the server lists its "
        "members by address");
  }
  // The remaining free-text values are checked for line breaks together; NAME, the peers and the
  // tty were checked above.
  for (const std::string* value : {&local_, &secretFile_, &pcap_, &configServer_}) {
    if (value->find_first_of("\r\n") != std::string::npos) {
      throw UsageError("a value holds a line break");
    }
  }
  const std::string root =
      registryRootOption_->count() > 0 ? registryRoot_ : environment_.defaultRegistryRoot;
  const fs::path directory = fs::path(root) / driver::kDriverCatalogueKey / name_;
  // The text is built once and used for both checking and writing, so what is written is exactly
  // what was checked.
  const std::string text = DefinitionText();

  std::string error;
  // Parsing against the final directory checks the text as the catalogue will later read it; on
  // failure nothing has been written yet.
  const auto definition = driver::ParseDriverDefinition(text, directory, error);
  if (!definition) throw UsageError("definition: " + error);
  driver::ChannelSetupError setup;
  if (ip852_) {
    const auto config = driver::ReadIp852Definition(*definition, {}, setup);
    if (!config) {
      // The line numbers of the written text mean nothing to the user: name the setting instead.
      std::string why = setup.text;
      if (why.rfind("line ", 0) == 0 && why.find(": ") != std::string::npos) {
        why = why.substr(why.find(": ") + 2);
      }
      throw UsageError(why);
    }
    // Only IP-852 drivers get this check, using the local address as the parsed configuration
    // holds it.
    CheckLocalAddress(config->local.address);
  }

  // Refused before create_directories, so no directory is created through a link that leads
  // outside the root.
  RefuseOutsideRoot(root, directory / driver::kDefinitionValue);
  std::error_code failure;
  fs::create_directories(directory, failure);
  if (failure) throw UsageError(directory.string() + ": cannot create: " + failure.message());
  const fs::path file = directory / driver::kDefinitionValue;
  // The error_code overload of exists returns false instead of throwing when the file cannot be
  // examined; without --force an existing definition stops the command.
  if (!force_ && fs::exists(file, failure)) {
    throw UsageError("driver '" + name_ + "' already exists; --force replaces it");
  }
  WritePrivateFile(file.string(), text, force_);
  // Only the definition's path goes to stdout, so scripts can capture it.
  environment_.out << file.string() << '\n';
  return kExitSuccess;
}

}  // namespace ostrane::cli
