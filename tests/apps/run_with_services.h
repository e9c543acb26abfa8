// Running `ostrane <args>` in-process with platform services a test makes itself (a registry
// with its own rights check, a scripted driver library), where CliHarness's fixed ones do not
// fit. The clock stands still; the default settings document is none.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "apps/ostrane/cli_app.h"
#include "apps/ostrane/cli_environment.h"
#include "cli_test_support.h"

namespace ostrane::cli::testing {

inline CliResult RunWithServices(const std::vector<std::string>& args,
                                 const std::function<ControlServices(const ServiceOptions&)>& make,
                                 const std::string& registryRoot) {
  std::vector<const char*> argv = {"ostrane"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  CliEnvironment environment{out, err, false, 80, registryRoot, [] { return 0.0; }, make, {}, {}};
  CliResult result;
  result.status = RunCli(static_cast<int>(argv.size()), argv.data(), environment);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace ostrane::cli::testing
