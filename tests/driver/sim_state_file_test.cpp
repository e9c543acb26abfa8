// A sim driver's state-file: what one library's session did to the simulated devices is there
// for the next library (the next run of a program), and a file that is not whole is refused with
// its name, restoring nothing.
#include "driver/sim_state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver_catalogue_fixture.h"
#include "driver/lon_driver_library.h"
#include "driver/vk_status.h"
#include "sim/memory_map.h"
#include "sim/neuron_device.h"
#include "sim/nm_codes.h"
#include "sim/virtual_channel.h"

namespace ostrane::driver {
namespace {

constexpr char kDevice[] =
    "[device]\nneuron-id = 0102030405AB\nprogram-id = 9FFFFF0501090401\nstate = configured\n";
constexpr std::array<std::uint8_t, 8> kNewProgramId = {0x80, 0, 0, 0, 0, 0, 0, 0x42};

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SimStateFileTest : public ::testing::Test {
 protected:
  void Install(const std::string& name, const std::string& extra,
               const std::string& device = kDevice) {
    catalogue.WriteDriverFile(name, "devices.def", device);
    catalogue.Install(name, "channel = sim\ndevices = devices.def\n" + extra);
  }

  // One run of a program: a library of its own opens the driver, writes a program ID into the
  // device as a download would, and closes it. The status of the opening.
  std::int16_t LoadNewProgram(const std::string& name) {
    LonDriverLibrary library(catalogue.registry());
    const std::int16_t status = library.VkDrvOpen(name);
    if (status != kVkSuccess) return status;
    std::vector<std::uint8_t> write = {1, 0, sim::kRoProgramId, kNewProgramId.size(), 0};
    write.insert(write.end(), kNewProgramId.begin(), kNewProgramId.end());
    const auto answer = Device(library, name).Handle(sim::kWriteMemory, write);
    EXPECT_TRUE(answer && answer->code == sim::SuccessCode(sim::kWriteMemory));
    EXPECT_EQ(library.VkDrvClose(), kVkSuccess) << library.lastCloseError();
    return status;
  }

  static sim::NeuronDevice& Device(LonDriverLibrary& library, const std::string& name) {
    return library.virtualChannel(name)->device(0).device();
  }

  // The program ID a new run finds after opening the driver; the opening's status beside it.
  std::pair<std::int16_t, std::array<std::uint8_t, 8>> ProgramIdOfNewRun(
      const std::string& name, std::string* error = nullptr) {
    LonDriverLibrary library(catalogue.registry());
    const std::int16_t status = library.VkDrvOpen(name);
    if (error != nullptr) *error = library.lastOpenError();
    return {status, Device(library, name).programId()};
  }

  std::filesystem::path StateFile(const std::string& name) {
    return catalogue.DriverDirectory(name) / "state.bin";
  }

  test::CatalogueDirectory catalogue;
};

TEST_F(SimStateFileTest, ANewRunFindsTheDevicesAsTheLastRunLeftThem) {
  Install("kept", "state-file = state.bin\n");  // relative to the driver's key directory
  EXPECT_FALSE(std::filesystem::exists(StateFile("kept")));
  // No file yet: a fresh network, as the definition gives it.
  const auto fresh = ProgramIdOfNewRun("kept");
  EXPECT_EQ(fresh.first, kVkSuccess);
  EXPECT_EQ(fresh.second[7], 0x01);

  ASSERT_EQ(LoadNewProgram("kept"), kVkSuccess);
  struct stat status {};
  ASSERT_EQ(::lstat(StateFile("kept").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const auto next = ProgramIdOfNewRun("kept");
  EXPECT_EQ(next.first, kVkSuccess);
  EXPECT_EQ(next.second, kNewProgramId);

  // Without the setting every run starts from the definition, as before.
  Install("forgetting", "");
  ASSERT_EQ(LoadNewProgram("forgetting"), kVkSuccess);
  EXPECT_EQ(ProgramIdOfNewRun("forgetting").second[7], 0x01);
}

TEST_F(SimStateFileTest, AFileThatIsNotWholeIsRefusedWithItsNameAndRestoresNothing) {
  Install("kept", "state-file = state.bin\n");
  ASSERT_EQ(LoadNewProgram("kept"), kVkSuccess);
  const std::string good = ReadBytes(StateFile("kept"));
  ASSERT_GT(good.size(), 65536u);

  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  std::string flipped = good;
  flipped[40000] = static_cast<char>(flipped[40000] ^ 0x01);
  const std::vector<Case> cases = {
      {"cut short", good.substr(0, good.size() / 2), "damaged or cut short"},
      {"one memory byte changed", flipped, "damaged or cut short"},
      {"a byte more", good + "x", "damaged or cut short"},
      {"header only", good.substr(0, 22), "damaged or cut short"},
      {"empty", "", "not a state file of a sim driver"},
      {"another file", "[device]\nneuron-id = 0102030405AB\n", "not a state file of a sim driver"},
  };
  for (const Case& c : cases) {
    WriteBytes(StateFile("kept"), c.bytes);
    std::string error;
    const auto run = ProgramIdOfNewRun("kept", &error);
    EXPECT_EQ(run.first, kVkStatusChannelFailed) << c.name;
    EXPECT_NE(error.find("state file '" + StateFile("kept").string() + "'"), std::string::npos)
        << c.name << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(run.second[7], 0x01) << c.name;
  }
}

TEST_F(SimStateFileTest, ALinkIsNeitherFollowedNorReplaced) {
  Install("kept", "state-file = state.bin\n");
  const std::filesystem::path elsewhere = catalogue.DriverDirectory("kept") / "elsewhere";
  WriteBytes(elsewhere, "untouched");
  std::filesystem::create_symlink(elsewhere, StateFile("kept"));
  std::string error;
  EXPECT_EQ(ProgramIdOfNewRun("kept", &error).first, kVkStatusChannelFailed);
  EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;

  // Planted after the opening: the closing refuses to write through it.
  std::filesystem::remove(StateFile("kept"));
  LonDriverLibrary library(catalogue.registry());
  ASSERT_EQ(library.VkDrvOpen("kept"), kVkSuccess);
  std::filesystem::create_symlink(elsewhere, StateFile("kept"));
  EXPECT_EQ(library.VkDrvClose(), kVkStatusChannelFailed);
  EXPECT_NE(library.lastCloseError().find("is a symbolic link"), std::string::npos)
      << library.lastCloseError();
  EXPECT_TRUE(std::filesystem::is_symlink(StateFile("kept")));
  EXPECT_EQ(ReadBytes(elsewhere), "untouched");
}

TEST_F(SimStateFileTest, ADeviceWhoseDefinitionChangedItsLayoutIsRefused) {
  Install("kept", "state-file = state.bin\n");
  ASSERT_EQ(LoadNewProgram("kept"), kVkSuccess);
  Install("kept", "state-file = state.bin\n", std::string(kDevice) + "nv-capacity = 40\n");
  std::string error;
  EXPECT_EQ(ProgramIdOfNewRun("kept", &error).first, kVkStatusChannelFailed);
  EXPECT_NE(error.find("device 0102030405AB was saved with another"), std::string::npos) << error;

  // A device the file does not hold starts from its definition; the others are restored.
  Install("kept", "state-file = state.bin\n",
          std::string(kDevice) + "[device]\nneuron-id = 0102030405AC\n");
  const auto run = ProgramIdOfNewRun("kept");
  EXPECT_EQ(run.first, kVkSuccess);
  EXPECT_EQ(run.second, kNewProgramId);
}

TEST_F(SimStateFileTest, TheSettingTakesOnePathOnce) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"state-file =\n", "a setting needs a name and a value"},
      {"state-file = a\nstate-file = b\n", "line 4: 'state-file' needs one path, given once"},
  };
  for (const auto& [extra, reason] : cases) {
    Install("bad", extra);
    LonDriverLibrary library(catalogue.registry());
    EXPECT_EQ(library.VkDrvOpen("bad"), kVkStatusBadDefinition) << extra;
    EXPECT_NE(library.lastOpenError().find(reason), std::string::npos) << library.lastOpenError();
  }
}

}  // namespace
}  // namespace ostrane::driver
