// `ostrane settings show [FILE]` and `ostrane settings init (FILE | --default)`.
//
// Without FILE, show reads the default settings document (run_settings.h), and init --default
// writes it, creating the user's configuration folder (private to its owner) when missing.
//
// show: every saved setting in the order the control saves them, as "key=value" lines; a key
// the document does not hold shows the control's default, marked "# default". The
// authentication key is always shown as "********". --json gives one object
//   {"settings":{"driverName":"sim","repeatTimer":4,...},"defaults":["repeatTimer",...]}.
// init: a new document holding the control's defaults (InitNew, then Save), private to its
// owner; an existing file is kept unless --force, which replaces it.
#pragma once

#include <string>

#include "apps/ostrane/cli_environment.h"

namespace CLI {
class App;
}

namespace ostrane::cli {

class SettingsCommands {
 public:
  SettingsCommands(CLI::App& parent, CliEnvironment& environment);

  bool Parsed() const;
  int Run();

 private:
  int Show();
  int Init();

  CliEnvironment& environment_;
  CLI::App* settings_;
  CLI::App* show_;
  CLI::App* init_;
  std::string showPath_;
  std::string initPath_;
  bool json_ = false;
  bool force_ = false;
  bool default_ = false;
};

}  // namespace ostrane::cli
