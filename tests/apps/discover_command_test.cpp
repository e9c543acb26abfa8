// `ostrane discover` through the built program, on simulated channels (which run on modelled
// time, so every wait costs nothing): every device of a definition with its program ID and
// state, a pressed service pin, and the search that finds nothing.
#include "apps/ostrane/commands/discover_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "program_run.h"

namespace ostrane::cli {
namespace {

using testing::TempDir;

// Configured (domain 2A), hard off-line (2A), unconfigured and applicationless; the second
// device's service pin is pressed every 1.5 s of channel time.
constexpr char kDevices[] =
    "[device]\nneuron-id = 0A00000000A1\nprogram-id = 9FFFFF0501090401\ndomain = 2A 1 5\n"
    "[device]\nneuron-id = 0A00000000A2\nstate = hard-offline\nprogram-id = 9FFFFF0501090402\n"
    "domain = 2A 1 6\nservice-pin-every = 1500\n"
    "[device]\nneuron-id = 0A00000000A3\nstate = unconfigured\nprogram-id = 9FFFFF0501090403\n"
    "[device]\nneuron-id = 0A00000000A4\nstate = applicationless\n";

class DiscoverProgramTest : public ::testing::Test {
 protected:
  DiscoverProgramTest() {
    const std::string devices = dir_.Write("lab.def", kDevices);
    registry_ = testing::InstallDriver(dir_, "lab", "channel = sim\ndevices = " + devices + "\n");
  }

  testing::ProgramOutput Discover(std::vector<std::string> extra) {
    std::vector<std::string> args = {"discover", "--registry-root", registry_, "--driver", "lab"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::RunProgram(dir_, args);
  }

  TempDir dir_;
  std::string registry_;
};

TEST_F(DiscoverProgramTest, ListsEveryDeviceOfTheDefinitionWithProgramIdAndState) {
  const auto run = Discover({"--domain", "2A"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Neuron ID     Program ID        State\n"
            "0A00000000A1  9FFFFF0501090401  configured (4)\n"
            "0A00000000A2  9FFFFF0501090402  hard off-line (6)\n"
            "0A00000000A3  9FFFFF0501090403  unconfigured (2)\n"
            "0A00000000A4  0000000000000000  application-less (3), incomplete: not running its "
            "application\n");

  const auto json = Discover({"--domain", "2A", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  std::istringstream lines(json.out);
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 5u);  // the four devices and the summary
  EXPECT_EQ(objects[1], nlohmann::json::parse(R"({"device":"0A00000000A2",
      "programID":"9FFFFF0501090402","state":"hard off-line","nodeState":6,"incomplete":false})"));
  EXPECT_EQ(objects[3]["incomplete"], true);
  EXPECT_EQ(objects[4], nlohmann::json::parse(R"({"summary":{"devices":4,"incomplete":1}})"));
}

TEST_F(DiscoverProgramTest, AServicePinIsCaughtWithinTheWaitAndOnlyThatDeviceIsListed) {
  const auto caught = Discover({"--service-pin", "--wait", "5000"});
  EXPECT_EQ(caught.status, 0) << caught.err;
  EXPECT_EQ(caught.out,
            "Neuron ID     Program ID        State\n"
            "0A00000000A2  9FFFFF0501090402  hard off-line (6)\n");

  const auto early = Discover({"--service-pin", "--wait", "1000"});
  EXPECT_EQ(early.status, kExitNothingFound);
  EXPECT_EQ(early.out, "");
  EXPECT_NE(early.err.find("ostrane: discover: no device sent its service-pin message within 1000 "
                           "ms on driver 'lab'"),
            std::string::npos)
      << early.err;
}

TEST_F(DiscoverProgramTest, FindingNothingSaysSoAndExitsOne) {
  // Only configured devices, in a domain the search does not use.
  const std::string devices =
      dir_.Write("far.def", "[device]\nneuron-id = 0A00000000B1\ndomain = 2A 1 5\n");
  testing::InstallDriver(dir_, "far", "channel = sim\ndevices = " + devices + "\n");
  const auto run = testing::RunProgram(
      dir_, {"discover", "--registry-root", registry_, "--driver", "far", "--wait", "300"});
  EXPECT_EQ(run.status, kExitNothingFound);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "ostrane: discover: no device answered within 300 ms on driver 'far'\n"
            "  check: the devices are powered and on the channel of driver 'far'\n"
            "  check: configured devices answer only in their own domain; this search used domain "
            "00 (--domain), or press a device's service pin (--service-pin)\n");
  EXPECT_EQ(Discover({"--wait", "soon"}).status, 64);
}

}  // namespace
}  // namespace ostrane::cli
