/*
 * Lists the drivers of a registry root opened through a ControlSession. ListInstalledDrivers gives
 * the names and whether the catalogue is read-only, and unless --names is given each name is then
 * resolved into a row of name, channel and destination. Run prints the rows as aligned columns or
 * as one JSON object, or with --names prints the bare names without resolving anything. A
 * read-only catalogue adds a note on stderr in every output form, and the exit status is 0
 * whatever the rows contain.
 */
#include "apps/ostrane/commands/drivers_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>
#include <vector>

#include "apps/ostrane/control_session.h"
#include "apps/ostrane/output/json_line.h"
#include "driver/channel_destination.h"
#include "driver/driver_catalogue.h"
#include "driver/driver_listing.h"
#include "driver/vk_status.h"

namespace ostrane::cli {

namespace {

// Shared by the text and JSON forms, so both show the same values.
struct DriverRow {
  std::string name;
  std::string channel;  // "-" when the definition cannot be used
  std::string destination;
};

// Each driver with what its definition says, read as a download would resolve it (read rights
// only); a driver whose definition cannot be used says why in place of its destination.
std::vector<DriverRow> DriverRows(Registry& registry, const std::vector<std::string>& names) {
  std::vector<DriverRow> rows;
  for (const std::string& name : names) {
    driver::DriverDefinition definition;
    std::string error;
    // A failing driver still yields a row, so one broken definition does not hide the others.
    if (driver::ResolveDriver(registry, name, definition, error) != kVkSuccess) {
      rows.push_back({name, "-", "(" + error + ")"});
    } else {
      rows.push_back({name, definition.channel, driver::ChannelDestination(definition)});
    }
  }
  return rows;
}

// Name, channel type and destination in aligned columns: the name first, so that `awk '{print
// $1}'` still gives the names.
void PrintRows(std::ostream& out, const std::vector<DriverRow>& rows) {
  // Widths are the longest name and channel over all rows; with no rows nothing is printed.
  std::size_t nameWidth = 0;
  std::size_t channelWidth = 0;
  for (const DriverRow& row : rows) {
    nameWidth = std::max(nameWidth, row.name.size());
    channelWidth = std::max(channelWidth, row.channel.size());
  }
  for (const DriverRow& row : rows) {
    // Each column is padded to its widest entry plus two spaces: names "sim" and "lab-1" give
    // width 5, so "sim" is followed by four spaces.
    out << row.name << std::string(nameWidth - row.name.size() + 2, ' ') << row.channel
        << std::string(channelWidth - row.channel.size() + 2, ' ') << row.destination << '\n';
  }
}

nlohmann::ordered_json JsonRows(const std::vector<DriverRow>& rows) {
  nlohmann::ordered_json details = nlohmann::ordered_json::array();
  for (const DriverRow& row : rows) {
    // The JSON form calls the destination "where".
    details.push_back({{"name", row.name}, {"channel", row.channel}, {"where", row.destination}});
  }
  return details;
}

}  // namespace

DriversCommand::DriversCommand(CLI::App& parent, CliEnvironment& environment)
    : environment_(environment),
      command_(parent.add_subcommand("drivers", "List the installed LonWorks drivers")) {
  registryRootOption_ =
      command_->add_option("--registry-root", registryRoot_, "Directory of the driver catalogue")
          ->type_name("DIR");
  auto* json = command_->add_flag("--json", json_, "One JSON object on stdout");
  // --names cannot be combined with --json; in Run it also skips resolving each definition.
  command_->add_flag("--names", names_, "Names only, one per line (for scripts)")->excludes(json);
}

bool DriversCommand::Parsed() const {
  return command_->parsed();
}

int DriversCommand::Run() {
  const std::string root =
      registryRootOption_->count() > 0 ? registryRoot_ : environment_.defaultRegistryRoot;
  // Only the registry root is handed to the session; the listing and each resolve read through its
  // registry.
  ControlSession session(environment_, {root, {}, {}});
  const driver::DriverListing listing = driver::ListInstalledDrivers(session.registry());
  const std::vector<std::string>& names = listing.names;
  if (names_) {
    for (const std::string& name : names) environment_.out << name << '\n';
  } else {
    const std::vector<DriverRow> rows = DriverRows(session.registry(), names);
    if (json_) {
      nlohmann::ordered_json object;
      // Both the plain name list and the resolved rows are present; readOnly appears only when
      // true.
      object["drivers"] = names;
      object["details"] = JsonRows(rows);
      if (listing.readOnly) object["readOnly"] = true;
      WriteJsonLine(environment_.out, object);
    } else {
      PrintRows(environment_.out, rows);
    }
  }
  // The note goes to stderr so stdout stays parseable in every form.
  if (listing.readOnly) {
    environment_.err << "ostrane: note: the driver catalogue " << root
                     << " cannot be changed by this user: its drivers can be used, not added or "
                        "removed\n";
  }
  return 0;
}

}  // namespace ostrane::cli
