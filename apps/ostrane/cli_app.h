// RunCli: the `ostrane` tool, from its arguments to its exit status.
//
// Commands: download, xif, nxe, drivers, settings show, settings init (see docs/cli.md).
// Exit status: 0 on success; the control's result code when a download or a file reading
// fails; kExitUsage (64) for a bad command line or a file named on it that cannot be used;
// kExitFault (70) when the control fails in a way it has no result code for. Every error is one
// line on stderr, beginning with "ostrane: ". --help on any command prints its help on stdout.
#pragma once

#include "apps/ostrane/cli_environment.h"

namespace ostrane::cli {

int RunCli(int argc, const char* const* argv, CliEnvironment& environment);

}  // namespace ostrane::cli
