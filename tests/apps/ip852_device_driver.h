// An ostrane-device program on loopback and an IP-852 driver of the tool's catalogue leading to
// it, for tests that run the built tool against it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cli_test_support.h"
#include "driver/loopback_socket.h"
#include "program_run.h"
#include "system/device_process.h"

namespace ostrane::cli::testing {

// Starts device with the device definition text and installs driver name, whose one peer it
// is, in dir's registry root; the root, or empty (with a test failure) when the program did not
// come up.
inline std::string StartDeviceBehindDriver(const TempDir& dir, test::DeviceProcess& device,
                                           const std::string& definition, const std::string& name) {
  const driver::Ip852Endpoint tool{test::kLoopback, test::FreeLoopbackPort()};
  if (!device.Start({"--definition", dir.Write(name + "-devices.def", definition), "--port", "0",
                     "--peer", tool.ToString()},
                    dir.path() / "device.log")) {
    ADD_FAILURE() << "cannot start " << test::DeviceProgramPath();
    return {};
  }
  const auto listening = device.WaitListening();
  if (!listening) {
    ADD_FAILURE() << device.StderrText();
    return {};
  }
  return InstallDriver(
      dir, name,
      "channel = ip852\nlocal = " + tool.ToString() + "\npeer = " + listening->ToString() + "\n");
}

}  // namespace ostrane::cli::testing
