#include "apps/ostrane/commands/drivers_command.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <vector>

#include "apps/ostrane/control_session.h"
#include "apps/ostrane/output/json_line.h"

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
  OstraneControl& control = session.control();
  control.InitNew();

  std::vector<std::string> names;
  const std::int32_t count = control.get_availableDriverCount();
  for (std::int32_t rank = 1; rank <= count; ++rank) {
    names.push_back(control.get_availableDriverName(rank));
  }
  if (json_) {
    nlohmann::ordered_json object;
    object["drivers"] = names;
    WriteJsonLine(environment_.out, object);
  } else {
    for (const std::string& name : names) environment_.out << name << '\n';
  }
  return 0;
}

}  // namespace ostrane::cli
