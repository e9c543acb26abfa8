// `ostrane info`: the dry run against simulated devices. In-process, over one driver library
// that outlives the runs, so that the simulated devices' memory can be compared before and
// after; and through the built program, where its exit status is set beside a download's.
#include "apps/ostrane/commands/info_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/ostrane/cli_app.h"
#include "driver/driver_catalogue.h"
#include "driver/lon_driver_library.h"
#include "lon/address.h"
#include "program_run.h"
#include "sim/virtual_channel.h"

namespace ostrane::cli {
namespace {

using testing::kDemoNxePath;
using testing::kDemoXifPath;
using testing::TempDir;

// Hands every call to a driver library that the test keeps, so that the simulated channel and
// its devices live on between runs of the tool.
class BorrowedLibrary final : public DriverLibrary {
 public:
  // Holds only a reference, so the fixture's library_ must outlive this object. It does, because
  // each BorrowedLibrary is made inside Run and the fixture lasts the whole test. Every override
  // below passes its arguments on unchanged and returns the kept library's status, so the
  // out-parameters and response spans are filled by that library.
  explicit BorrowedLibrary(DriverLibrary& library) : library_(library) {}
  std::int16_t VkSetLdvDllName(const std::string& name) override {
    return library_.VkSetLdvDllName(name);
  }
  std::int16_t VkInitMemoryInternal() override { return library_.VkInitMemoryInternal(); }
  std::int16_t VkDrvOpen(const std::string& name) override { return library_.VkDrvOpen(name); }
  std::int16_t VkDrvClose() override { return library_.VkDrvClose(); }
  std::int16_t VkMultiChannelSetNonGroupTimer(std::uint8_t channel, std::uint8_t timer) override {
    return library_.VkMultiChannelSetNonGroupTimer(channel, timer);
  }
  std::int16_t VkMsgReceive(std::int32_t& info1, std::uint8_t& info2, std::int32_t& info3,
                            std::span<std::uint8_t> buffer) override {
    return library_.VkMsgReceive(info1, info2, info3, buffer);
  }
  std::int16_t VkMsgSendLocal(std::uint8_t service, std::uint8_t code,
                              std::span<const std::uint8_t> request, std::uint16_t timeout,
                              std::uint8_t& responseCode, std::int32_t& responseLength,
                              std::span<std::uint8_t> response) override {
    return library_.VkMsgSendLocal(service, code, request, timeout, responseCode, responseLength,
                                   response);
  }
  std::int16_t VkMsgSendNID_RTFAR(std::int32_t r1, std::uint8_t service, std::uint8_t r2,
                                  std::uint8_t retries, std::uint8_t repeat, std::uint8_t transmit,
                                  std::uint8_t r3, std::span<const std::uint8_t, 6> neuronId,
                                  std::uint8_t code, std::span<const std::uint8_t> request,
                                  std::int32_t r4, std::int32_t r5, std::uint16_t timeout,
                                  std::uint8_t& responseCode, std::int32_t& responseLength,
                                  std::span<std::uint8_t> response) override {
    return library_.VkMsgSendNID_RTFAR(r1, service, r2, retries, repeat, transmit, r3, neuronId,
                                       code, request, r4, r5, timeout, responseCode, responseLength,
                                       response);
  }

 private:
  // A reference, not an owner: when the ControlServices holding this wrapper is destroyed,
  // library_ and its simulated devices stay as they were.
  DriverLibrary& library_;
};

// Each test builds its own temporary directory, registry and driver library. Every Run in a test
// shares them, so device memory changed by one run is seen by the next.
class InfoCommandTest : public ::testing::Test {
 protected:
  // registry_ takes dir_'s folder and library_ takes registry_, so the declaration order dir_,
  // registry_, library_ below is what makes this valid. The built-in drivers go into the same
  // registry folder that Run later hands to each CLI run.
  InfoCommandTest() : registry_(dir_.File("registry")), library_(registry_) {
    driver::AddBuiltInDrivers(registry_);
  }

  // Prepends the program name so that argv looks like a real command line. argv holds pointers
  // into args, which is valid because both stay local until RunCli returns.
  testing::CliResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "ostrane");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    std::ostringstream err;
    // Output and errors go to string streams that are returned in the result. The service factory
    // gives each run a fresh DirectoryRegistry over options.registryRoot, but the shared library_
    // wrapped in BorrowedLibrary, so device state survives from one run to the next.
    CliEnvironment environment{out,
                               err,
                               false,
                               80,
                               dir_.File("registry"),
                               [] { return 0.0; },
                               [this](const ServiceOptions& options) {
                                 ControlServices services;
                                 services.registry =
                                     std::make_unique<DirectoryRegistry>(options.registryRoot);
                                 services.library = std::make_unique<BorrowedLibrary>(library_);
                                 return services;
                               },
                               {},
                               dir_.File("default.settings")};
    testing::CliResult result;
    // RunCli's return value is the exit status; the tests compare it with OstraneResult values and
    // with 64.
    result.status = RunCli(static_cast<int>(argv.size()), argv.data(), environment);
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  // Returns an empty vector when there is no sim channel or no device with this ID. The first test
  // rejects that case with ASSERT_FALSE, so a before-and-after comparison cannot pass on two empty
  // reads.
  std::vector<std::uint8_t> DemoMemory() {
    sim::VirtualChannel* channel = library_.virtualChannel("sim");
    // The same ID the tests pass as 01:02:03:04:05:AB and as 0102030405AB.
    const lon::NeuronId id = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
    sim::DeviceNode* node = channel ? channel->FindDevice(id) : nullptr;
    if (node == nullptr) return {};
    // Copies every memory byte into a vector, so later equality checks compare by value and not
    // against memory that may change.
    const auto bytes = node->device().memory().all();
    return {bytes.begin(), bytes.end()};
  }

  TempDir dir_;
  DirectoryRegistry registry_;
  driver::LonDriverLibrary library_;
};

// The snapshot is taken before the run and compared after it, so any write that info made to the
// device's memory would fail the last check.
TEST_F(InfoCommandTest, ShowsTheDeviceAndWritesNothing) {
  const std::vector<std::uint8_t> before = DemoMemory();
  ASSERT_FALSE(before.empty());
  const auto run = Run({"info", "--driver", "sim", "--neuron-id", "01:02:03:04:05:AB", "--xif",
                        kDemoXifPath, "--nxe", kDemoNxePath});
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole text report is compared exactly, so any change to a label, its alignment or the
  // field order fails here.
  EXPECT_EQ(run.out,
            "Neuron ID:          0102030405AB\n"
            "State:              configured (4)\n"
            "Firmware version:   16\n"
            "Neuron Chip model:  14\n"
            "Program ID:         9FFFFF0501090401\n"
            "Buffers:            application in 66, out 66; network in 66, out 66\n"
            "Image block size:   44\n"
            "Download checks:    pass\n");
  EXPECT_EQ(DemoMemory(), before);
}

// With --check-program-id, the device's program ID 9FFFFF0501090401 against the image's
// 9FFFFF05010A0401 gives result 17 in the object and OstraneResult_notcompliantPID as the exit
// status.
TEST_F(InfoCommandTest, AProgramIdMismatchIsTheDownloadsResultAndNothingIsWritten) {
  const std::vector<std::uint8_t> before = DemoMemory();
  const auto run = Run({"info", "--driver", "sim", "--neuron-id", "0102030405AB", "--xif",
                        kDemoXifPath, "--nxe", kDemoNxePath, "--check-program-id", "--json"});
  EXPECT_EQ(run.status, OstraneResult_notcompliantPID);
  // The device's object, then the summary.
  const auto object = nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
  EXPECT_EQ(object["device"], "0102030405AB");
  EXPECT_EQ(object["result"], 17);
  EXPECT_EQ(object["programID"], "9FFFFF0501090401");
  EXPECT_EQ(object["nxeProgramID"], "9FFFFF05010A0401");
  EXPECT_EQ(object["state"], "configured");
  EXPECT_EQ(DemoMemory(), before);

  // A download then changes the device, as info did not.
  const auto download = Run({"download", "--driver", "sim", "--neuron-id", "0102030405AB", "--xif",
                             kDemoXifPath, "--nxe", kDemoNxePath, "--quiet"});
  EXPECT_EQ(download.status, 0) << download.err;
  EXPECT_NE(DemoMemory(), before);
}

// 0102030405AC does not answer. It gets result 12 and no state, and the run ends with
// OstraneResult_deviceabsent; the summary counts 2 devices, 1 passed and 1 failed.
TEST_F(InfoCommandTest, ASilentDeviceAndSeveralDevices) {
  const auto run = Run({"info", "--driver", "sim", "--neuron-id", "0102030405AB", "--neuron-id",
                        "0102030405AC", "--json"});
  EXPECT_EQ(run.status, OstraneResult_deviceabsent);
  std::istringstream lines(run.out);
  std::vector<nlohmann::json> objects;
  // Parses one JSON object per output line; a line that is not valid JSON would throw and fail the
  // test.
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  // One object per device in the order the IDs were given, then the summary last.
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[2],
            (nlohmann::json{
                {"result", 12},
                {"summary", {{"devices", 2}, {"passed", 1}, {"failed", 1}, {"incomplete", 0}}}}));
  EXPECT_EQ(objects[0]["result"], 0);
  EXPECT_EQ(objects[0]["blockSize"], 44);
  EXPECT_FALSE(objects[0].contains("xifProgramID"));  // no files, no file checks
  EXPECT_EQ(objects[1]["result"], 12);
  EXPECT_FALSE(objects[1].contains("state"));
  // --driver without any --neuron-id gives exit status 64 instead of a device result.
  EXPECT_EQ(Run({"info", "--driver", "sim"}).status, 64);
}

// Through the built program: on each device of a definition the dry run ends with the status
// that a download ends with.
TEST(InfoProgramTest, ExitStatusIsTheDownloadsOnMatchingAndMismatchingDevices) {
  // A1 reports model 15, and A2 reports model 14 with its own buffer codes and domain. The driver
  // pair runs a sim channel over this definition file.
  TempDir dir;
  const std::string devices = dir.Write("pair.def",
                                        "[device]\nneuron-id = 0102030405A1\nmodel = 15\n"
                                        "firmware = 16\n\n"
                                        "[device]\nneuron-id = 0102030405A2\nmodel = 14\n"
                                        "firmware = 16\nbuffer-codes = BB BB 22 35 35\n"
                                        "domain = 2A 1 5\n");
  const std::string registry =
      testing::InstallDriver(dir, "pair", "channel = sim\ndevices = " + devices + "\n");
  // A1 is expected to end with status 15 and A2 with 0. For each ID, info runs before download, so
  // the dry run sees the device before the download has a chance to change it.
  for (const auto& [id, expected] : {std::pair{"0102030405A1", 15}, std::pair{"0102030405A2", 0}}) {
    const std::vector<std::string> common = {
        "--registry-root", registry,     "--driver", "pair",      "--neuron-id", id,
        "--xif",           kDemoXifPath, "--nxe",    kDemoNxePath};
    std::vector<std::string> info = {"info"};
    info.insert(info.end(), common.begin(), common.end());
    std::vector<std::string> download = {"download", "--quiet"};
    download.insert(download.end(), common.begin(), common.end());
    const auto dry = testing::RunProgram(dir, info);
    const auto real = testing::RunProgram(dir, download);
    EXPECT_EQ(dry.status, expected) << id << dry.err;
    EXPECT_EQ(real.status, expected) << id << real.err;
  }
}

}  // namespace
}  // namespace ostrane::cli
