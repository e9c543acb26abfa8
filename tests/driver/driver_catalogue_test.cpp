#include "driver/driver_catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "driver/driver_definition.h"
#include "driver/vk_status.h"
#include "driver_catalogue_fixture.h"
#include "platform/driver_library.h"

namespace ostrane::driver {
namespace {

TEST(DriverDefinition, ReadsSettingsInOrderWithCommentsBlanksAndAnyLineEnd) {
  std::string error;
  const auto definition = ParseDriverDefinition(
      "# a simulated network\r\n"
      "channel = sim\r\n"
      "\n"
      "  devices =  my devices.def  \r"
      "host-neuron-id = 0a0000000002\n"
      "devices=/abs/other.def",
      "/base", error);

  ASSERT_TRUE(definition.has_value()) << error;
  EXPECT_EQ(definition->channel, "sim");
  EXPECT_EQ(definition->hostNeuronId, (lon::NeuronId{0x0A, 0, 0, 0, 0, 0x02}));
  ASSERT_EQ(definition->settings.size(), 2u);
  EXPECT_EQ(definition->settings[0].name, "devices");
  EXPECT_EQ(definition->settings[0].value, "my devices.def");
  EXPECT_EQ(definition->settings[0].line, 4);
  EXPECT_EQ(definition->ResolvePath(definition->settings[0].value),
            std::filesystem::path("/base/my devices.def"));
  EXPECT_EQ(definition->ResolvePath(definition->settings[1].value),
            std::filesystem::path("/abs/other.def"));
}

TEST(DriverDefinition, RefusesBrokenTextsNamingTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "no 'channel' line"},
      {"devices = a.def\n", "no 'channel' line"},
      {"channel = sim\nchannel = ip852\n", "line 2: 'channel' given twice"},
      {"channel = sim\ndevices\n", "line 2: expected 'name = value'"},
      {"channel =\n", "line 1: a setting needs a name and a value"},
      {"channel = sim\n = x\n", "line 2: a setting needs a name and a value"},
      {"channel = sim\nhost-neuron-id = 01020304050\n",
       "line 2: 'host-neuron-id' needs 12 hexadecimal digits"},
      {"channel = sim\nhost-neuron-id = 01020304050G\n",
       "line 2: 'host-neuron-id' needs 12 hexadecimal digits"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseDriverDefinition(c.text, "", error).has_value()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

class DriverCatalogueTest : public ::testing::Test {
 protected:
  std::int16_t Resolve(const std::string& name) {
    error.clear();
    return ResolveDriver(catalogue.registry(), name, definition, error);
  }

  test::CatalogueDirectory catalogue;
  DriverDefinition definition;
  std::string error;
};

TEST_F(DriverCatalogueTest, TheBuiltInSimDriverNeedsNoSetUp) {
  ASSERT_EQ(Resolve("sim"), kVkSuccess) << error;
  EXPECT_EQ(definition.channel, "sim");
  EXPECT_TRUE(definition.settings.empty());
  EXPECT_EQ(definition.hostNeuronId, kDefaultHostNeuronId);
  EXPECT_EQ(catalogue.registry().OpenKeyCount(), 0u) << "keys left open";
}

TEST_F(DriverCatalogueTest, AnInstalledDefinitionResolvesPathsAgainstItsKeyDirectory) {
  catalogue.Install("lab", "channel = sim\ndevices = lab.def\n");
  ASSERT_EQ(Resolve("lab"), kVkSuccess) << error;
  ASSERT_EQ(definition.settings.size(), 1u);
  EXPECT_EQ(definition.ResolvePath(definition.settings[0].value),
            catalogue.DriverDirectory("lab") / "lab.def");
  EXPECT_EQ(catalogue.registry().OpenKeyCount(), 0u);
}

// A definition that is there but cannot be read says why, and is read within the same bound as
// a device definition: a FIFO is not waited on, a huge file is not read into memory.
TEST_F(DriverCatalogueTest, ADefinitionThatCannotBeReadNamesTheReason) {
  namespace fs = std::filesystem;
  catalogue.Install("fifo", "channel = sim\n");
  const fs::path fifo = catalogue.DriverDirectory("fifo") / "definition";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  catalogue.Install("folder", "channel = sim\n");
  const fs::path folder = catalogue.DriverDirectory("folder") / "definition";
  fs::remove(folder);
  fs::create_directory(folder);
  catalogue.Install("huge", "channel = sim\n");
  const fs::path huge = catalogue.DriverDirectory("huge") / "definition";
  fs::resize_file(huge, (1 << 20) + 1);  // sparse: no disk is filled
  catalogue.Install("fits", "channel = sim\n");
  const fs::path fits = catalogue.DriverDirectory("fits") / "definition";
  fs::resize_file(fits, 1 << 20);
  // A driver folder that is a link leading outside the registry root.
  const fs::path root = catalogue.DriverDirectory("x")
                            .parent_path()
                            .parent_path()
                            .parent_path()
                            .parent_path()
                            .parent_path();
  const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
  fs::create_directories(outside);
  std::ofstream(outside / "definition") << "channel = sim\n";
  fs::create_directory_symlink(outside, catalogue.DriverDirectory("linked"));
  const struct {
    const char* driver;
    std::string reason;
  } cases[] = {
      {"linked", "a symbolic link leading outside the registry root"},
      {"fifo", "not a regular file"},
      {"folder", "is a directory"},
      {"huge", "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.driver), kVkStatusBadDefinition) << c.driver;
    EXPECT_EQ(error, std::string("definition of driver '") + c.driver + "' (" +
                         (catalogue.DriverDirectory(c.driver) / "definition").string() +
                         ") cannot be read: " + c.reason);
  }
  // At the bound it is read, and its text judged: NUL bytes are no setting.
  EXPECT_EQ(Resolve("fits"), kVkStatusBadDefinition);
  EXPECT_EQ(error.find("cannot be read"), std::string::npos) << error;
  EXPECT_EQ(catalogue.registry().OpenKeyCount(), 0u);
  fs::remove_all(outside);
}

TEST_F(DriverCatalogueTest, ADefinitionInTheSimKeyOverridesTheBuiltIn) {
  catalogue.Install("sim", "channel = sim\nturnaround-us = 5\n");
  ASSERT_EQ(Resolve("sim"), kVkSuccess) << error;
  ASSERT_EQ(definition.settings.size(), 1u);
  EXPECT_EQ(definition.settings[0].name, "turnaround-us");
}

TEST_F(DriverCatalogueTest, UnknownNamesAndKeysWithoutUsableDefinitionsFail) {
  EXPECT_EQ(Resolve("LON1"), kVkStatusUnknownDriver);
  EXPECT_EQ(Resolve(""), kVkStatusUnknownDriver);
  EXPECT_EQ(Resolve("sim\\deeper"), kVkStatusUnknownDriver);
  EXPECT_EQ(Resolve("SIM"), kVkStatusUnknownDriver) << "names are compared exactly";

  catalogue.WriteDriverFile("bare", "readme", "no definition here");
  EXPECT_EQ(Resolve("bare"), kVkStatusBadDefinition);
  EXPECT_EQ(error, "driver 'bare' has no definition");

  catalogue.Install("broken", "channel = sim\nwhat\n");
  EXPECT_EQ(Resolve("broken"), kVkStatusBadDefinition);
  EXPECT_EQ(error, "definition of driver 'broken' (" +
                       (catalogue.DriverDirectory("broken") / "definition").string() +
                       "), line 2: expected 'name = value'");
  // An unknown name comes with the names that are installed.
  EXPECT_EQ(Resolve("LON1"), kVkStatusUnknownDriver);
  EXPECT_EQ(error, "no driver 'LON1' in the catalogue (installed: bare, broken, sim)");
  EXPECT_EQ(catalogue.registry().OpenKeyCount(), 0u);
}

TEST(DriverCatalogue, ARegistryWithoutTheCatalogueKnowsNoDriver) {
  const auto root = test::UniqueTestDirectory("empty");
  DirectoryRegistry registry(root);  // no built-in keys declared
  DriverDefinition definition;
  std::string error;
  EXPECT_EQ(ResolveDriver(registry, "sim", definition, error), kVkStatusUnknownDriver);
  EXPECT_EQ(error, "no driver catalogue in the registry");
}

}  // namespace
}  // namespace ostrane::driver
