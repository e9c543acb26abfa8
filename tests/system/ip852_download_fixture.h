// Ip852DownloadFixture: the demo image downloaded through OstraneControl and our driver library
// into the ostrane-device program over an IP-852 channel on 127.0.0.1, and the same download
// into the in-process simulated device, whose memory is the reference.
//
// The driver "lon1" binds the tool to a port reserved beforehand, so that the device program can
// list it as its peer. The program is skipped (GTEST_SKIP in the test) when it was not built.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "control/ostrane_control.h"
#include "driver/driver_catalogue_fixture.h"
#include "driver/lon_driver_library.h"
#include "driver/loopback_socket.h"
#include "platform/control_host.h"
#include "sim/virtual_channel.h"
#include "system/device_process.h"

namespace ostrane::test {

inline const std::string kDemoXif = std::string(OSTRANE_EXAMPLES) + "/demo.xif";
inline const std::string kDemoNxe = std::string(OSTRANE_EXAMPLES) + "/demo.nxe";
inline const std::string kDemoDevices = std::string(OSTRANE_EXAMPLES) + "/demo-devices.def";
inline constexpr char kDemoNeuronId[] = "0102030405AB";
// The demo device's firmware; declaring it in need of the patch makes the download patch the
// image and restore it at the end.
inline constexpr std::int32_t kDemoFirmware = 16;

class EventHost : public ControlHost {
 public:
  void FireDownloadEvent(std::int32_t, std::int32_t code, const std::string& text) override {
    codes.push_back(code);
    texts.push_back(text);
    if (onEvent) onEvent(code);
  }
  void PropertyChanged(const std::string&) override {}
  void SetExtent(std::int32_t, std::int32_t) override {}

  std::vector<std::int32_t> codes;
  std::vector<std::string> texts;
  std::function<void(std::int32_t code)> onEvent;
};

struct ImageRecord {
  std::uint32_t address;
  std::vector<std::uint8_t> data;
};

// The data records of an Intel hex file, in file order.
inline std::vector<ImageRecord> ReadImageRecords(const std::string& path) {
  std::vector<ImageRecord> records;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 11 || line[0] != ':') continue;
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
    };
    if (byte(3) != 0) continue;
    ImageRecord record{static_cast<std::uint32_t>(byte(1) << 8 | byte(2)), {}};
    for (std::size_t i = 0; i < byte(0); ++i) record.data.push_back(byte(4 + i));
    records.push_back(std::move(record));
  }
  return records;
}

inline std::vector<std::uint8_t> ReadBinaryFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Ip852DownloadFixture : public ::testing::Test {
 protected:
  Ip852DownloadFixture() { std::filesystem::create_directories(scratch_); }
  ~Ip852DownloadFixture() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  static bool DeviceProgramBuilt() { return std::filesystem::exists(DeviceProgramPath()); }

  // Starts the program on a free port with the tool as its peer, then installs "lon1" pointing
  // at it. False (with a test failure) when it does not come up.
  bool StartDevice(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {
        "--definition", kDemoDevices,     "--port",        "0",
        "--peer",       tool_.ToString(), "--dump-memory", dumpFile().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return StartDeviceProgram(arguments);
  }

  // Starts the program with arguments, then installs "lon1" pointing at the port it listens on.
  // False (with a test failure) when it does not come up.
  bool StartDeviceProgram(const std::vector<std::string>& arguments) {
    if (!device_.Start(arguments, scratch_ / "device.log")) {
      ADD_FAILURE() << "cannot start " << DeviceProgramPath();
      return false;
    }
    const auto listening = device_.WaitListening();
    if (!listening) {
      ADD_FAILURE() << "the device program did not start:\n" << device_.StderrText();
      return false;
    }
    deviceEndpoint_ = *listening;
    catalogue_.Install("lon1", "channel = ip852\nlocal = " + tool_.ToString() +
                                   "\npeer = " + deviceEndpoint_.ToString() + "\n");
    return true;
  }

  // One download of the demo image with the transport settings of the tests.
  OstraneResult Download(DriverLibrary& library, const std::string& driver, EventHost& host) {
    OstraneControl control(host, library, catalogue_.registry());
    control.InitNew();
    control.put_driverName(driver);
    control.put_NeuronId(kDemoNeuronId);
    control.put_xifFullPathName(kDemoXif);
    control.put_nxeFullPathName(kDemoNxe);
    // Enough retries for a lossy channel; a short transmit timer (64 ms) keeps retries quick.
    control.put_retries(5);
    control.put_transmitTimer(4);
    control.AddFirmwareForPatch(kDemoFirmware);
    return control.DownloadDevice();
  }

  // The memory the same download leaves in the in-process simulated device.
  std::vector<std::uint8_t> ReferenceMemory() {
    catalogue_.Install("reference", "channel = sim\ndevices = " + kDemoDevices + "\n");
    driver::LonDriverLibrary library(catalogue_.registry());
    EventHost host;
    EXPECT_EQ(Download(library, "reference", host), 0);
    sim::VirtualChannel* channel = library.virtualChannel("reference");
    if (channel == nullptr) return {};
    const auto memory = channel->device(0).device().memory().all();
    return {memory.begin(), memory.end()};
  }

  std::filesystem::path dumpFile() const { return scratch_ / "memory.bin"; }

  std::filesystem::path scratch_ = UniqueTestDirectory("ip852-download");
  CatalogueDirectory catalogue_;
  driver::Ip852Endpoint tool_{kLoopback, FreeLoopbackPort()};
  driver::Ip852Endpoint deviceEndpoint_;
  DeviceProcess device_;
};

}  // namespace ostrane::test
