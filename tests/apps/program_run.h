// Running the built `ostrane` program from a test: its output in files of a temporary directory,
// its configuration directory inside it, and drivers installed in a registry root there.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_test_support.h"
#include "driver/loopback_socket.h"
#include "system/device_process.h"

extern char** environ;

namespace ostrane::cli::testing {

inline const std::string kOstraneBinary = std::string(OSTRANE_BINARY_DIR) + "/apps/ostrane/ostrane";
inline const std::string kDemoXifPath = std::string(OSTRANE_EXAMPLES) + "/demo.xif";
inline const std::string kDemoNxePath = std::string(OSTRANE_EXAMPLES) + "/demo.nxe";

struct ProgramOutput {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the program with its standard output and error in the files outPath and errPath;
// nothing of the user's own configuration takes part. The process ID, or -1 when it cannot
// start.
inline pid_t StartProgram(const TempDir& dir, std::vector<std::string> args,
                          const std::string& outPath, const std::string& errPath) {
  args.insert(args.begin(), kOstraneBinary);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + dir.File("config")};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string(*e).starts_with("XDG_CONFIG_HOME=")) environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, kOstraneBinary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Runs the program to its end; nothing of the user's own configuration takes part.
inline ProgramOutput RunProgram(const TempDir& dir, std::vector<std::string> args) {
  const std::string outPath = dir.File("program.out");
  const std::string errPath = dir.File("program.err");
  const pid_t pid = StartProgram(dir, std::move(args), outPath, errPath);
  ProgramOutput run;
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << kOstraneBinary;
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
  return run;
}

// Installs driver name with the definition text in the registry root dir/registry; the root.
inline std::string InstallDriver(const TempDir& dir, const std::string& name,
                                 const std::string& definition) {
  const std::string key = "registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/" + name;
  std::filesystem::create_directories(dir.path() / key);
  dir.Write(key + "/definition", definition);
  return dir.File("registry");
}

// Starts device (ostrane-device) with the devices of definitionFile, its one peer a free
// loopback port, and installs driver name: an ip852 driver bound to that port with the device
// program as its peer. The registry root; nothing, with a failure recorded, when the program did
// not start.
inline std::optional<std::string> StartDeviceBehindDriver(const TempDir& dir,
                                                          test::DeviceProcess& device,
                                                          const std::string& definitionFile,
                                                          const std::string& name) {
  const driver::Ip852Endpoint tool{test::kLoopback, test::FreeLoopbackPort()};
  if (!device.Start({"--definition", definitionFile, "--port", "0", "--peer", tool.ToString()},
                    dir.path() / "device.log")) {
    ADD_FAILURE() << "ostrane-device did not start";
    return std::nullopt;
  }
  const auto listening = device.WaitListening();
  if (!listening) {
    ADD_FAILURE() << device.StderrText();
    return std::nullopt;
  }
  return InstallDriver(
      dir, name,
      "channel = ip852\nlocal = " + tool.ToString() + "\npeer = " + listening->ToString() + "\n");
}

}  // namespace ostrane::cli::testing
