// `ostrane xif FILE` and `ostrane nxe FILE`: the identification the control reads from a
// device's XIF file (Neuron Chip model, firmware version, program ID) and from an NXE image
// (program ID), without touching any device.
//
// Output: "key: value" lines on stdout, or with --json one object
//   {"file":..,"modelNo":..,"firmwareVersion":..,"programID":..,"result":0,"message":""}
//   ({"file":..,"programID":..,"result":0,"message":""} for an NXE file).
// A file the control cannot read gives its result code as exit status, with the failure line
// "ostrane: FILE: result 8: Error opening or reading xif file." on stderr (or only
// "result" and "message" in the JSON object).
#pragma once

#include <string>

#include "apps/ostrane/cli_environment.h"

namespace CLI {
class App;
}

namespace ostrane::cli {

class FileInfoCommand {
 public:
  enum class FileKind { kXif, kNxe };

  FileInfoCommand(CLI::App& parent, CliEnvironment& environment, FileKind kind);

  bool Parsed() const;
  int Run();

 private:
  CliEnvironment& environment_;
  FileKind kind_;
  CLI::App* command_;
  std::string path_;
  bool json_ = false;
};

}  // namespace ostrane::cli
