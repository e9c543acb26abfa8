#include "driver/ip852_driver_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ostrane::driver {
namespace {

Ip852DriverState Sample() {
  Ip852DriverState state;
  state.PutPeer({{0x7F000001, 1700}, 0x0A0B0C0D, 41, 123456, {0x01020304, 0x05060708}});
  state.PutPeer({{0x7F000001, 1701}, 0xFFFFFFFF, 0, 0, {}});
  state.members = {{{0x7F000001, 1700}, 1765640000}};
  state.membershipDateTime = 3974629000u;
  return state;
}

TEST(Ip852DriverState, FormatsOneLinePerPeerAndMemberAndParsesItBack) {
  const std::string text = Sample().Format();
  EXPECT_NE(text.find("peer 127.0.0.1:1700 session 0A0B0C0D sequence 41 timestamp 123456 past "
                      "01020304 05060708\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("member 127.0.0.1:1700 learnt 1765640000\n"), std::string::npos);
  std::string error;
  EXPECT_EQ(Ip852DriverState::Parse(text, error), Sample()) << error;
}

TEST(Ip852DriverState, PutPeerReplacesTheEntryOfTheSameEndpoint) {
  Ip852DriverState state = Sample();
  state.PutPeer({{0x7F000001, 1700}, 7, 8, 9, {}});
  ASSERT_EQ(state.peers.size(), 2u);
  EXPECT_EQ(state.FindPeer({0x7F000001, 1700})->session, 7u);
  EXPECT_EQ(state.FindPeer({0x7F000001, 1702}), nullptr);
}

TEST(Ip852DriverState, RefusesLinesItDoesNotWrite) {
  const char* lines[] = {
      "peer 127.0.0.1:1700 session XYZ",
      "peer nowhere session 01",
      "peer 127.0.0.1:1700 colour 3",
      "peer 127.0.0.1:1700 sequence 4294967296",
      "member 127.0.0.1:1700 seen 5",
      "membership -1",
      "secret 00112233",
  };
  for (const char* line : lines) {
    std::string error;
    EXPECT_FALSE(Ip852DriverState::Parse(std::string("# first\n") + line + "\n", error)) << line;
    EXPECT_EQ(error, "line 2 is not one this driver writes") << line;
  }
}

TEST(Ip852DriverState, SaveReplacesThePrivateFileAndLoadReadsIt) {
  const auto directory = std::filesystem::temp_directory_path() /
                         ("ip852-driver-state-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto path = directory / kIp852StateFile;
  std::string error;
  const auto missing = LoadIp852DriverState(path, error);
  ASSERT_TRUE(missing) << error;
  EXPECT_EQ(*missing, Ip852DriverState{});

  std::ofstream(path) << "old\n";
  ASSERT_TRUE(SaveIp852DriverState(path, Sample(), error)) << error;
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".new"));
  EXPECT_EQ(LoadIp852DriverState(path, error), Sample()) << error;

  std::ofstream(path) << "peer broken\n";
  EXPECT_FALSE(LoadIp852DriverState(path, error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace ostrane::driver
