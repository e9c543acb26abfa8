#include "apps/ostrane/commands/drivers_command.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <vector>

#include "apps/ostrane/control_session.h"
#include "apps/ostrane/output/json_line.h"
#include "driver/driver_listing.h"

namespace ostrane::cli {

DriversCommand::DriversCommand(CLI::App& parent, CliEnvironment& environment)
    : environment_(environment),
      command_(parent.add_subcommand("drivers", "List the installed LonWorks drivers")) {
  registryRootOption_ =
      command_->add_option("--registry-root", registryRoot_, "Directory of the driver catalogue")
          ->type_name("DIR");
  command_->add_flag("--json", json_, "One JSON object on stdout");
}

bool DriversCommand::Parsed() const {
  return command_->parsed();
}

int DriversCommand::Run() {
  const std::string root =
      registryRootOption_->count() > 0 ? registryRoot_ : environment_.defaultRegistryRoot;
  ControlSession session(environment_, {root, {}, {}});
  const driver::DriverListing listing = driver::ListInstalledDrivers(session.registry());
  const std::vector<std::string>& names = listing.names;
  if (json_) {
    nlohmann::ordered_json object;
    object["drivers"] = names;
    if (listing.readOnly) object["readOnly"] = true;
    WriteJsonLine(environment_.out, object);
  } else {
    for (const std::string& name : names) environment_.out << name << '\n';
  }
  if (listing.readOnly) {
    environment_.err << "ostrane: note: the driver catalogue " << root
                     << " cannot be changed by this user: its drivers can be used, not added or "
                        "removed\n";
  }
  return 0;
}

}  // namespace ostrane::cli
