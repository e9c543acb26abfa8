// The whole join, as on a site: ostrane-config-server keeps the member list; the device
// program and the tool each register with it and learn the other only from its Channel
// Membership and Channel Routing; then the download runs between them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "driver/lon_driver_library.h"
#include "system/ip852_download_fixture.h"

namespace ostrane::test {
namespace {

class Ip852ConfigServer : public Ip852DownloadFixture {
 protected:
  void SetUp() override {
    if (!DeviceProgramBuilt() || !std::filesystem::exists(ConfigServerProgramPath())) {
      GTEST_SKIP() << "the device or the configuration server program was not built";
    }
  }

  // Starts the server listing the tool and the device, then the device joining through it, and
  // installs "site" for the tool. extra goes to both programs (a secret file, say).
  void StartSite(const std::string& driverExtra = "", const std::vector<std::string>& extra = {}) {
    std::ofstream(scratch_ / "members") << "# the channel\n"
                                        << tool_.ToString() << "\n"
                                        << deviceAt_.ToString() << "\n";
    std::vector<std::string> serverArguments = {"--members", (scratch_ / "members").string(),
                                                "--local", "127.0.0.1:0"};
    serverArguments.insert(serverArguments.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.Start(serverArguments, scratch_ / "server.log", ConfigServerProgramPath()));
    const auto listening = server_.WaitListening();
    ASSERT_TRUE(listening) << server_.StderrText();
    serverEndpoint_ = *listening;
    std::vector<std::string> deviceArguments = {"--definition",    kDemoDevices,
                                                "--port",          std::to_string(deviceAt_.port),
                                                "--config-server", serverEndpoint_.ToString(),
                                                "--dump-memory",   dumpFile().string()};
    deviceArguments.insert(deviceArguments.end(), extra.begin(), extra.end());
    ASSERT_TRUE(device_process_.Start(deviceArguments, scratch_ / "device.log"));
    ASSERT_TRUE(device_process_.WaitListening()) << device_process_.StderrText();
    catalogue_.Install("site", "channel = ip852\nlocal = " + tool_.ToString() +
                                   "\nconfig-server = " + serverEndpoint_.ToString() + "\n" +
                                   driverExtra);
  }

  driver::Ip852Endpoint deviceAt_{kLoopback, FreeLoopbackPort()};
  driver::Ip852Endpoint serverEndpoint_;
  DeviceProcess server_;
  DeviceProcess& device_process_ = Ip852DownloadFixture::device_;
};

TEST_F(Ip852ConfigServer, ToolAndDeviceLearnEachOtherFromTheServerAndTheDownloadRuns) {
  StartSite();
  if (HasFatalFailure()) return;
  const std::filesystem::path trace = scratch_ / "join.pcap";
  driver::LonDriverLibrary library(catalogue_.registry(), {.pcapPath = trace.string()});
  EventHost host;
  ASSERT_EQ(Download(library, "site", host), 0) << library.lastOpenError() << "\n"
                                                << server_.StderrText();
  EXPECT_EQ(device_process_.Stop(), 0);
  const std::string log = device_process_.StderrText();
  EXPECT_NE(log.find("rx " + tool_.ToString() + " SPDU request"), std::string::npos) << log;
  const std::string serverLog = server_.StderrText();
  EXPECT_NE(serverLog.find("registered " + tool_.ToString()), std::string::npos) << serverLog;
  EXPECT_NE(serverLog.find("registered " + deviceAt_.ToString()), std::string::npos) << serverLog;
  // The member list the tool learnt is kept for the next open.
  std::ifstream state(catalogue_.DriverDirectory("site") / "ip852-state");
  const std::string kept{std::istreambuf_iterator<char>(state), {}};
  EXPECT_NE(kept.find("member " + deviceAt_.ToString() + " learnt "), std::string::npos) << kept;

  // An independent dissector reads the join packets as CN/IP, none of them malformed.
  if (std::system("tshark --version > /dev/null 2>&1") != 0) return;
  const std::string command = "tshark -r '" + trace.string() +
                              "' -d udp.port==" + std::to_string(serverEndpoint_.port) +
                              ",cnip -T fields -e cnip.type -e _ws.malformed 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  for (const char* type : {"0x03", "0x71", "0x04", "0x08", "0x64", "0x68", "0x07"}) {
    EXPECT_NE(text.find(type), std::string::npos) << type << " missing:\n" << text;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find('\t'), line.size() - 1) << "malformed: " << line;
  }
}

TEST_F(Ip852ConfigServer, AToolTheServerDoesNotListCannotJoin) {
  StartSite();
  if (HasFatalFailure()) return;
  const driver::Ip852Endpoint stranger{kLoopback, FreeLoopbackPort()};
  catalogue_.Install("stranger", "channel = ip852\nlocal = " + stranger.ToString() +
                                     "\nconfig-server = " + serverEndpoint_.ToString() +
                                     "\njoin-wait = 1000\n");
  driver::LonDriverLibrary library(catalogue_.registry());
  EXPECT_NE(library.VkDrvOpen("stranger"), 0);
  EXPECT_NE(library.lastOpenError().find("refused this member"), std::string::npos)
      << library.lastOpenError();
}

}  // namespace
}  // namespace ostrane::test
