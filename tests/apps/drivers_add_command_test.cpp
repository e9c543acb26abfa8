/*
 * Tests the "drivers add" command through CliHarness, whose registry lives under
 * cli_.defaultRegistryRoot. A definition written by add is read back with the driver library's own
 * parsers, or opened through LonDriverLibrary, so it is judged by what consumes it and not only by
 * its text. The fixture replaces the machine's address list, so the --local checks give the same
 * answer on any host; one test uses the real list instead. A refusal ends with kExitUsage and a
 * message on stderr and leaves no definition behind. Replacing a driver needs --force, and links
 * leading out of the registry root stop add, show and remove alike.
 */
#include "apps/ostrane/commands/drivers_add_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/machine_addresses.h"
#include "cli_test_support.h"
#include "driver/driver_definition.h"
#include "driver/ip852_definition.h"
#include "driver/lon_driver_library.h"
#include "driver/usb_pty_emulator.h"
#include "platform/directory_registry.h"

namespace ostrane::cli::testing {
namespace {

namespace fs = std::filesystem;

// This is the content of the secret file made by Secret. Only the file's path and mode are checked
// by the tests, never this content.
constexpr char kDigits[] = "000102030405060708090a0b0c0d0e0f\n";

// The machine the runs see: one interface besides the loopback one.
constexpr std::uint32_t kMachineAddress = 0xC0000209;  // 192.0.2.9

class DriversAdd : public ::testing::Test {
 protected:
  DriversAdd() {
    cli_.machineAddresses = [] { return AddressList{0x7F000001, kMachineAddress}; };
  }
  // The definition lies under the root at
  // HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/<name>/definition. Tests derive the
  // catalogue folder from it by going up parent paths.
  fs::path DefinitionPath(const std::string& name) const {
    return fs::path(cli_.defaultRegistryRoot) /
           "HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers" / name / "definition";
  }
  // Each call rewrites the same file "key" and then sets exactly the mode given. 0600 is accepted,
  // while a group- or other-readable mode is refused with "chmod 600".
  std::string Secret(fs::perms mode) const {
    const std::string path = files_.Write("key", kDigits);
    fs::permissions(path, mode);
    return path;
  }

  CliHarness cli_;
  TempDir files_;
};

TEST_F(DriversAdd, AConfigurationServerStandsForThePeers) {
  const CliResult added = cli_.Run({"drivers", "add", "site", "--ip852", "--config-server",
                                    "192.0.2.5", "--local", "192.0.2.9:1628"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string text = ReadAll(DefinitionPath("site"));
  EXPECT_NE(text.find("local = 192.0.2.9:1628\nconfig-server = 192.0.2.5\n"), std::string::npos)
      << text;
  std::string error;
  const auto definition =
      driver::ParseDriverDefinition(text, DefinitionPath("site").parent_path(), error);
  ASSERT_TRUE(definition) << error;
  driver::ChannelSetupError setup;
  const auto config = driver::ReadIp852Definition(*definition, {}, setup);
  ASSERT_TRUE(config) << setup.text;
  EXPECT_TRUE(config->peers.empty());
  EXPECT_EQ(config->configServer, (driver::Ip852Endpoint{0xC0000205, 1629}));
}

// stdout carries only the definition's path. The keys are written in the order channel, local, the
// peers as given, then secret-file. The file gets mode 0600. The listing shows the port-less peer
// with port 1628.
TEST_F(DriversAdd, WritesAPrivateDefinitionTheDriverLibraryAccepts) {
  const std::string secret = Secret(fs::perms::owner_read | fs::perms::owner_write);
  const CliResult added =
      cli_.Run({"drivers", "add", "lon1", "--ip852", "--peer", "192.0.2.1", "192.0.2.2:1700",
                "--local", "0.0.0.0:1628", "--secret-file", secret});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, DefinitionPath("lon1").string() + "\n");
  const std::string text = ReadAll(DefinitionPath("lon1"));
  EXPECT_NE(text.find("channel = ip852\nlocal = 0.0.0.0:1628\npeer = 192.0.2.1\n"
                      "peer = 192.0.2.2:1700\nsecret-file = " +
                      secret + "\n"),
            std::string::npos)
      << text;
  struct stat status {};
  ASSERT_EQ(::stat(DefinitionPath("lon1").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  std::string error;
  const auto definition =
      driver::ParseDriverDefinition(text, DefinitionPath("lon1").parent_path(), error);
  ASSERT_TRUE(definition) << error;
  driver::ChannelSetupError setup;
  const auto config = driver::ReadIp852Definition(*definition, {}, setup);
  ASSERT_TRUE(config) << setup.text;
  EXPECT_EQ(config->peers.size(), 2u);
  EXPECT_TRUE(config->secret);

  // Listed with its peers, as the library reads them, and nothing of the secret's file.
  const CliResult listed = cli_.Run({"drivers"});
  EXPECT_NE(listed.out.find("lon1  ip852  192.0.2.1:1628 192.0.2.2:1700\n"), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find(secret), std::string::npos) << listed.out;
}

// A USB interface needs nothing but its tty; the driver it writes opens the emulated interface
// on a pseudo-terminal, over either link, whose name, mode and MIP version (where its answer
// tells it) drivers test prints from the library's interface status.
TEST_F(DriversAdd, AUsbInterfaceByItsTty) {
  // A plain USB definition holds the channel and the tty. The listing shows name, channel type and
  // device.
  const CliResult plain = cli_.Run({"drivers", "add", "usb1", "--usb", "/dev/ttyACM0"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(ReadAll(DefinitionPath("usb1")).find("channel = usb\ndevice = /dev/ttyACM0\n"),
            std::string::npos);
  EXPECT_EQ(cli_.Run({"drivers"}).out, "usb1  usb  /dev/ttyACM0\n");

  const struct {
    sim::InterfaceLink kind;
    std::string link;
    std::optional<std::uint8_t> mipVersion;
  } cases[] = {
      {sim::InterfaceLink::kU50, "u50", 0xA3},
      {sim::InterfaceLink::kU61, "u61", std::nullopt},  // its mode answer tells no version
  };
  // Each case serves an emulated interface on a pseudo-terminal and adds usb0 pointing at its
  // slave side. --force is needed because the first case already wrote usb0. The driver is opened
  // through a library built on the same registry root, as drivers test would, and closed before
  // the emulator goes out of scope at the end of the iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    test::PtyEmulator emulator({}, c.kind);
    const CliResult added = cli_.Run(
        {"drivers", "add", "usb0", "--usb", emulator.slavePath(), "--link", c.link, "--force"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(ReadAll(DefinitionPath("usb0")).find("link = " + c.link + "\n"), std::string::npos);
    // What drivers test prints of the interface, from the driver library the definition opens.
    DirectoryRegistry registry(cli_.defaultRegistryRoot);
    driver::LonDriverLibrary library(registry);
    ASSERT_EQ(library.VkDrvOpen("usb0"), kVkSuccess) << library.lastOpenError();
    const auto status = library.interfaceStatus();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->layer5);
    EXPECT_EQ(status->mipVersion, c.mipVersion);
    EXPECT_EQ(status->link, c.link);
    library.VkDrvClose();
  }
}

TEST_F(DriversAdd, RefusesWhatCouldNotOpenAndWritesNothing) {
  const std::string shared = Secret(fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--ip852", "--peer", "192.0.2.1", "--secret-file", shared}, "chmod 600"},
      {{"--ip852", "--peer", "router.example"}, "'peer' needs an IPv4 address"},
      {{"--ip852", "--peer", "192.0.2.1", "--local", "192.0.2.9:x"}, "'local' needs"},
      {{"--peer", "192.0.2.1"}, "--ip852 or --usb is required"},
      {{"--usb", "/dev/ttyACM0", "--peer", "192.0.2.1"}, "go with --ip852"},
      {{"--usb", "/dev/ttyACM0", "--config-server", "192.0.2.5"}, "go with --ip852"},
      {{"--usb", "/dev/ttyACM0", "--link", "u62"}, "u62"},
      {{"--usb", "/dev/ttyACM0", "--ip852", "--peer", "192.0.2.1"}, "excludes"},
      {{"--ip852"}, "give --peer (the channel's members) or --config-server"},
      {{"--ip852", "--config-server", "192.0.2.5"}, "--config-server needs --local"},
      {{"--ip852", "--config-server", "192.0.2.5", "--local", "0.0.0.0:1628"},
       "--config-server needs --local"},
      {{"--ip852", "--config-server", "server.example", "--local", "192.0.2.9"},
       "'config-server' needs an IPv4 address"},
      {{"--ip852", "--peer", "192.0.2.1", "--secret-file", files_.File("none")}, "No such file"},
  };
  // Every case uses the name lon1, and none may succeed, so the exists check proves that nothing
  // was written for each case in turn.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"drivers", "add", "lon1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult result = cli_.Run(args);
    EXPECT_EQ(result.status, kExitUsage) << c.error;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(DefinitionPath("lon1"))) << c.error;
  }
  // ".." is refused as a driver name, so it cannot step out of the catalogue folder.
  const CliResult badName = cli_.Run({"drivers", "add", "..", "--ip852", "--peer", "192.0.2.1"});
  EXPECT_EQ(badName.status, kExitUsage);
  EXPECT_NE(badName.err.find("'..' cannot name a driver"), std::string::npos) << badName.err;
}

// The local address to bind against the machine's addresses: the any-address and loopback ones
// always pass, another machine's address is refused before anything is written.
TEST_F(DriversAdd, ALocalAddressMustBeOneOfThisMachine) {
  const struct {
    const char* local;
    const char* configServer;  // "" for --peer 192.0.2.1
    std::string error;         // "" when accepted
  } cases[] = {
      {"192.0.2.9:1628", "", ""},
      {"0.0.0.0:1628", "", ""},
      {"127.0.0.1:1700", "", ""},
      {"127.0.0.5", "", ""},
      {"192.0.2.9", "192.0.2.5", ""},
      {"192.0.2.10:1628", "",
       "ostrane: --local 192.0.2.10:1628: 192.0.2.10 is not an address of this machine (its "
       "addresses: 192.0.2.9); 0.0.0.0 takes any of them\n"},
      {"10.0.0.1", "192.0.2.5",
       "ostrane: --local 10.0.0.1: 10.0.0.1 is not an address of this machine (its addresses: "
       "192.0.2.9)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    std::vector<std::string> args = {"drivers", "add",   "lon1",   "--ip852",
                                     "--local", c.local, "--force"};
    if (*c.configServer != '\0') {
      args.insert(args.end(), {"--config-server", c.configServer});
    } else {
      args.insert(args.end(), {"--peer", "192.0.2.1"});
    }
    // The definition is removed before each run so that the exists check reflects this case alone.
    // --force covers a leftover from an accepted case.
    fs::remove(DefinitionPath("lon1"));
    const CliResult result = cli_.Run(args);
    EXPECT_EQ(result.status, c.error.empty() ? 0 : kExitUsage);
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(fs::exists(DefinitionPath("lon1")), c.error.empty());
  }

  // A machine whose addresses cannot be listed refuses nothing: the open would tell.
  cli_.machineAddresses = [] { return std::nullopt; };
  EXPECT_EQ(cli_.Run({"drivers", "add", "lon2", "--ip852", "--local", "192.0.2.10", "--peer",
                      "192.0.2.1"})
                .status,
            0);
}

// The same against this machine's own interfaces: the loopback interface is among them, a
// documentation address (TEST-NET-1) is on no machine.
TEST(DriversAddOnThisMachine, TakesTheLoopbackAddressAndRefusesATestNetOne) {
  const std::optional<AddressList> addresses = MachineAddresses();
  ASSERT_TRUE(addresses);
  EXPECT_NE(std::find(addresses->begin(), addresses->end(), 0x7F000001u), addresses->end());
  // Sandboxes number their networks from TEST-NET too: on one that gave us 192.0.2.1 the
  // refusal cannot be shown.
  if (std::find(addresses->begin(), addresses->end(), 0xC0000201u) != addresses->end()) {
    GTEST_SKIP() << "this machine has 192.0.2.1";
  }

  CliHarness cli;
  const CliResult loopback = cli.Run(
      {"drivers", "add", "lo", "--ip852", "--local", "127.0.0.1:1628", "--peer", "127.0.0.1:1629"});
  EXPECT_EQ(loopback.status, 0) << loopback.err;
  // The same port 1629 is used as the peer in both runs. Only the local address differs between
  // the accepted run and the refused one.
  const CliResult testNet = cli.Run({"drivers", "add", "far", "--ip852", "--local",
                                     "192.0.2.1:1628", "--peer", "127.0.0.1:1629"});
  EXPECT_EQ(testNet.status, kExitUsage);
  EXPECT_NE(testNet.err.find("192.0.2.1 is not an address of this machine"), std::string::npos)
      << testNet.err;
}

TEST_F(DriversAdd, ReplacesAnExistingDriverOnlyWithForce) {
  ASSERT_EQ(cli_.Run({"drivers", "add", "lon1", "--ip852", "--peer", "192.0.2.1"}).status, 0);
  const CliResult again = cli_.Run({"drivers", "add", "lon1", "--ip852", "--peer", "192.0.2.2"});
  EXPECT_EQ(again.status, kExitUsage);
  EXPECT_EQ(again.err, "ostrane: driver 'lon1' already exists; --force replaces it\n");
  EXPECT_NE(ReadAll(DefinitionPath("lon1")).find("peer = 192.0.2.1\n"), std::string::npos);
  ASSERT_EQ(
      cli_.Run({"drivers", "add", "lon1", "--ip852", "--peer", "192.0.2.2", "--force"}).status, 0);
  EXPECT_NE(ReadAll(DefinitionPath("lon1")).find("peer = 192.0.2.2\n"), std::string::npos);
}

// A DeviceDrivers folder or a driver folder that is a link leading outside the registry root:
// add writes nothing through it, show reads nothing, remove deletes nothing (the driver
// library's side: DriverCatalogueTest).
TEST_F(DriversAdd, RefusesLinksLeadingOutsideTheRootAndDeletesNothingThere) {
  // A definition outside the root stands for data that must survive. The loop covers two layouts:
  // the whole DeviceDrivers folder as a link, or only the lab folder as one. In each layout,
  // remove, show and add must fail with empty stdout, and the outside file must still read
  // "channel = sim".
  const fs::path outside = fs::path(files_.path()) / "outside";
  fs::create_directories(outside / "lab");
  const std::string keep = "channel = sim\n";
  files_.Write("outside/lab/definition", keep);
  // Two parent_path steps up from the definition of "x" give the DeviceDrivers folder.
  const fs::path catalogue = DefinitionPath("x").parent_path().parent_path();
  for (const bool wholeCatalogue : {true, false}) {
    fs::remove_all(catalogue);
    if (wholeCatalogue) {
      fs::create_directories(catalogue.parent_path());
      fs::create_directory_symlink(outside, catalogue);
    } else {
      fs::create_directories(catalogue);
      fs::create_directory_symlink(outside / "lab", catalogue / "lab");
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"drivers", "remove", "lab"},
          std::vector<std::string>{"drivers", "show", "lab"},
          std::vector<std::string>{"drivers", "add", "lab", "--ip852", "--peer", "192.0.2.1",
                                   "--force"}}) {
      const CliResult run = cli_.Run(args);
      EXPECT_EQ(run.status, kExitUsage) << args[1] << " " << wholeCatalogue;
      EXPECT_NE(run.err.find("leads outside the registry root"), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "") << args[1];
    }
    EXPECT_EQ(ReadAll((outside / "lab" / "definition").string()), keep) << wholeCatalogue;
  }
  // A driver folder that is a link inside the root is removed as a link.
  fs::remove_all(catalogue);
  fs::create_directories(catalogue / "real");
  fs::create_directory_symlink(catalogue / "real", catalogue / "alias");
  EXPECT_EQ(cli_.Run({"drivers", "remove", "alias"}).status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(catalogue / "alias")));
  EXPECT_TRUE(fs::is_directory(catalogue / "real"));
}

}  // namespace
}  // namespace ostrane::cli::testing
