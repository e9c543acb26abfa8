#include "apps/ostrane/cli_app.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <ostream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/commands/discover_command.h"
#include "apps/ostrane/commands/download_command.h"
#include "apps/ostrane/commands/drivers_add_command.h"
#include "apps/ostrane/commands/drivers_command.h"
#include "apps/ostrane/commands/drivers_manage_commands.h"
#include "apps/ostrane/commands/file_info_commands.h"
#include "apps/ostrane/commands/info_command.h"
#include "apps/ostrane/commands/settings_commands.h"
#include "apps/version/version.h"
#include "platform/control_host.h"

namespace ostrane::cli {

namespace {

std::string CommandNames(CLI::App& app) {
  std::string names;
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

// The words naming the command (and its sub-command) come first; CLI11 would report a misspelt
// one only as a missing command, and a missing one without naming those there are. Both are
// said with the commands to choose from.
void CheckCommandWords(CLI::App& app, int argc, const char* const* argv) {
  CLI::App* current = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const auto commands = current->get_subcommands([](CLI::App*) { return true; });
    if (commands.empty() || word.starts_with("-")) return;
    CLI::App* next = nullptr;
    for (CLI::App* command : commands) {
      if (command->get_name() == word) next = command;
    }
    if (next == nullptr) {
      throw UsageError("unknown command '" + word + "' (commands: " + CommandNames(*current) + ")");
    }
    current = next;
  }
  if (current->get_require_subcommand_min() == 0) return;
  if (current == &app) {
    throw UsageError("a command is required (commands: " + CommandNames(app) +
                     "); ostrane --help describes them");
  }
  throw UsageError(current->get_name() + " needs a command (commands: " + CommandNames(*current) +
                   ")");
}

}  // namespace

int RunCli(int argc, const char* const* argv, CliEnvironment& environment) {
  CLI::App app("Load an application image into a LonWorks device.", "ostrane");
  app.require_subcommand(1);
  app.set_version_flag("-V,--version", std::string("ostrane ") + VersionText(),
                       "Print the version and exit");
  app.footer(
      "Exit status: 0 on success; 1 when discover finds no device, or download --service-pin\n"
      "loads none; the result code (2 to 28) of a failed download or file reading; 29 when\n"
      "--verify reads back other bytes; 64 for a bad command line or input file; 70 for an\n"
      "unexpected failure; 130 and 143 for a download stopped by SIGINT and SIGTERM.");
  DownloadCommand download(app, environment);
  FileInfoCommand xif(app, environment, FileInfoCommand::FileKind::kXif);
  FileInfoCommand nxe(app, environment, FileInfoCommand::FileKind::kNxe);
  DriversCommand drivers(app, environment);
  DriversAddCommand driversAdd(*app.get_subcommand("drivers"), environment);
  DriversManageCommands driversManage(*app.get_subcommand("drivers"), environment);
  SettingsCommands settings(app, environment);
  InfoCommand info(app, environment);
  DiscoverCommand discover(app, environment);

  try {
    CheckCommandWords(app, argc, argv);
    app.parse(argc, argv);
  } catch (const UsageError& error) {
    environment.err << "ostrane: " << error.what() << '\n';
    return kExitUsage;
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help, environment.out, environment.err);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help, environment.out, environment.err);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version, environment.out, environment.err);
  } catch (const CLI::ParseError& error) {
    environment.err << "ostrane: " << error.what() << '\n';
    return kExitUsage;
  }

  try {
    if (download.Parsed()) return download.Run();
    if (xif.Parsed()) return xif.Run();
    if (nxe.Parsed()) return nxe.Run();
    if (driversAdd.Parsed()) return driversAdd.Run();
    if (driversManage.Parsed()) return driversManage.Run();
    if (drivers.Parsed()) return drivers.Run();
    if (settings.Parsed()) return settings.Run();
    if (info.Parsed()) return info.Run();
    if (discover.Parsed()) return discover.Run();
  } catch (const UsageError& error) {
    environment.err << "ostrane: " << error.what() << '\n';
    return kExitUsage;
  } catch (const std::exception& fault) {
    environment.err << "ostrane: " << fault.what() << '\n';
    return kExitFault;
  }
  return kExitUsage;
}

}  // namespace ostrane::cli
