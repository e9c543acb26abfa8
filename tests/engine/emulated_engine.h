// EmulatedEngine: a cNetwork wired to a FakeDriverLibrary whose sends a DeviceEmulator answers,
// with its events recorded and a temporary directory for its files. Members are declared so
// that the engine ends before the library it uses.
#pragma once

#include <cstdint>
#include <vector>

#include "device_emulator.h"
#include "engine/c_network.h"
#include "engine_test_files.h"
#include "fake_driver_library.h"

namespace ostrane::test {

struct EmulatedEngine {
  fake::FakeDriverLibrary library;
  DeviceEmulator device;
  EventRecorder recorder;
  TempDir dir;
  cNetwork net{library};

  EmulatedEngine() {
    device.Attach(library);
    net.put_control(&recorder);
    net.put_NeuronId("0102030405AB");
  }

  // The requests with messageCode sent to the device, in order.
  std::vector<fake::FakeCall> DeviceSends(std::uint8_t messageCode) const {
    std::vector<fake::FakeCall> sends;
    for (const fake::FakeCall& call : library.Sends()) {
      if (!call.local && call.messageCode == messageCode) {
        sends.push_back(call);
      }
    }
    return sends;
  }
};

}  // namespace ostrane::test
