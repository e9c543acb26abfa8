// The lines under a failed run's result line, from the built program against simulated devices:
// each cause of a driver that cannot open has its own text, a failed check shows what was
// expected and found, a silent device gets the checklist, a failure after the device was
// changed says what state it is in.
#include "apps/ostrane/output/failure_causes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "program_run.h"

namespace ostrane::cli {
namespace {

using testing::InstallDriver;
using testing::kDemoNxePath;
using testing::kDemoXifPath;
using testing::RunProgram;
using testing::TempDir;

// A UDP port on 127.0.0.1 held for the test's life, so that a channel cannot bind it.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

std::vector<std::string> DownloadArgs(const std::string& registry, const std::string& driver,
                                      const std::string& neuronId) {
  return {"download", "--registry-root", registry,     "--driver", driver,       "--neuron-id",
          neuronId,   "--xif",           kDemoXifPath, "--nxe",    kDemoNxePath, "--quiet"};
}

// The lines after the result line.
std::string Causes(const std::string& err) {
  const auto start = err.find("\n  ");
  return start == std::string::npos ? std::string() : err.substr(start + 1);
}

TEST(FailureCausesTest, EachReasonADriverCannotOpenHasItsOwnText) {
  TempDir dir;
  HeldPort held;
  ASSERT_NE(held.port(), 0);
  const std::string secret = dir.Write("secret", "0123456789ABCDEF0123456789ABCDEF\n");
  ::chmod(secret.c_str(), 0644);
  std::string registry;
  registry = InstallDriver(dir, "typo", "channel = sim\ncolour = red\n");
  InstallDriver(dir, "open", "channel = ip852\npeer = 127.0.0.1:1\nsecret-file = " + secret + "\n");
  InstallDriver(dir, "busy",
                "channel = ip852\nlocal = 127.0.0.1:" + std::to_string(held.port()) +
                    "\npeer = 127.0.0.1:1\n");
  InstallDriver(dir, "away", "channel = ip852\nlocal = 192.0.2.1:1628\npeer = 127.0.0.1:1\n");
  const std::string driverKeys =
      dir.File("registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/");
  const struct {
    std::string driver;
    std::string cause;  // the start of the cause line
  } cases[] = {
      {"nothere", "  driver 'nothere': no driver 'nothere' in the catalogue (installed: "},
      {"typo", "  driver 'typo': definition of driver 'typo' (" + driverKeys +
                   "typo/definition), line 2: 'colour' is not a setting of channel type 'sim'"},
      {"open", "  driver 'open': definition of driver 'open' (" + driverKeys +
                   "open/definition), line 3: secret file"},
      {"busy", "  driver 'busy': cannot bind to 127.0.0.1:" + std::to_string(held.port()) +
                   ": Address already in use"},
      {"away", "  driver 'away': cannot bind to 192.0.2.1:1628: Cannot assign requested address"},
  };
  std::set<std::string> distinct;
  for (const auto& c : cases) {
    const auto run = RunProgram(dir, DownloadArgs(registry, c.driver, "0102030405AB"));
    EXPECT_EQ(run.status, 3) << c.driver;
    EXPECT_TRUE(
        run.err.starts_with("ostrane: download of [0102030405AB] failed: result 3: "
                            "Cannot open driver.\n"))
        << run.err;
    EXPECT_TRUE(Causes(run.err).starts_with(c.cause)) << run.err;
    distinct.insert(Causes(run.err));
  }
  EXPECT_EQ(distinct.size(), std::size(cases));
  // The unknown name comes with what is installed, the secret file with its fix.
  const auto unknown = RunProgram(dir, DownloadArgs(registry, "nothere", "0102030405AB"));
  for (const char* name : {"sim", "typo", "open", "busy", "away"}) {
    EXPECT_NE(unknown.err.find(name), std::string::npos) << name;
  }
  EXPECT_NE(RunProgram(dir, DownloadArgs(registry, "open", "0102030405AB")).err.find("chmod 600"),
            std::string::npos);
}

// Devices that differ from the demo files in one way each.
constexpr const char* kCheckedDevices = R"(
[device]
neuron-id = 0102030405A1
model = 15
firmware = 16
program-id = 9FFFFF0501090401

[device]
neuron-id = 0102030405A2
model = 14
firmware = 17
program-id = 9FFFFF0501090401

[device]
neuron-id = 0102030405A3
model = 14
firmware = 16
program-id = 9FFFFF0501090401
fault.silent-after = 1

[device]
neuron-id = 0102030405A4
model = 14
firmware = 16
program-id = 9FFFFF0501090401
buffer-codes = BB BB 22 35 35
domain = 2A 1 5
fault.fail-code = 0x6E
fault.fail-occurrence = 3
)";

TEST(FailureCausesTest, AFailedCheckShowsWhatWasExpectedAndFound) {
  TempDir dir;
  const std::string devices = dir.Write("checked.def", kCheckedDevices);
  const std::string registry =
      InstallDriver(dir, "checked", "channel = sim\ndevices = " + devices + "\n");
  const struct {
    std::string neuronId;
    std::vector<std::string> extra;
    int status;
    std::string causes;
  } cases[] = {
      {"0102030405A1", {}, 15, "  Neuron Chip model: XIF file expects 14, device has 15\n"},
      {"0102030405A2", {}, 14, "  firmware version: XIF file expects 16, device has 17\n"},
      {"0102030405A3",
       {},
       15,
       "  the device answered its status query but not the read of its chip model; the files "
       "are not at fault\n  check: the Neuron ID"},
      {"0102030405A4",
       {},
       19,
       "  write of 5 bytes at 0xF008: refused by the device (failure response 0x0E)\n"
       "  device left application-less with a partial image (the records before the failure "
       "are in, the checksum no longer matches)\n  next: run the download again"},
      {"0102030405AB",
       {"--check-program-id"},
       17,
       "  program ID: device holds 9FFFFF0501090401, NXE file has 9FFFFF05010A0401\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = DownloadArgs(registry, "checked", c.neuronId);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    if (c.neuronId == "0102030405AB") args[4] = "sim";
    const auto run = RunProgram(dir, args);
    EXPECT_EQ(run.status, c.status) << c.neuronId;
    EXPECT_TRUE(Causes(run.err).starts_with(c.causes)) << run.err;
  }
}

// Every result that can end a download before the device is changed: no line says it was left
// in some state or asks for the download again; an image refused by its line check says where
// to mend it.
TEST(FailureCausesTest, AResultBeforeTheDeviceIsTouchedSaysNoStateToRepair) {
  FailureContext context;
  context.nxePath = "image.nxe";
  context.facts.nxeBadLine = 3;
  const struct {
    OstraneResult result;
    std::vector<std::string> stateLines;
  } cases[] = {
      {OstraneResult_drivernamenotset, {}},
      {OstraneResult_cannotopendriver, {}},
      {OstraneResult_XIFfilenotset, {}},
      {OstraneResult_errorreadingXIFfile, {}},
      {OstraneResult_NXEfilenotset, {}},
      {OstraneResult_errorreadingNXEFile, {}},
      {OstraneResult_neuronIDnotset, {}},
      {OstraneResult_deviceabsent, {}},
      {OstraneResult_pidxifnxedoesnotmatch, {}},
      {OstraneResult_firmwaredoesnotmatch, {}},
      {OstraneResult_neuronchipmodeldoesnotmatch, {}},
      {OstraneResult_errorreadingdeviceprogramid, {}},
      {OstraneResult_notcompliantPID, {}},
      {OstraneResult_genericdownloaderror, {"device untouched"}},
      {OstraneResult_errnxeformat, {"device untouched: nothing was sent; fix image.nxe:3"}},
      {OstraneResult_downloadcancelled,
       {"device untouched: the download was cancelled before it changed the device"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> stateLines;
    for (const std::string& line : ExplainFailure(c.result, context)) {
      if (line.starts_with("device ") || line.starts_with("next: ")) stateLines.push_back(line);
    }
    EXPECT_EQ(stateLines, c.stateLines) << c.result;
  }

  // A bad line met by the image stage, the file changed since the check: the image is partial.
  context.facts.imageStarted = true;
  const auto lines = ExplainFailure(OstraneResult_errnxeformat, context);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("device left application-less with a partial image"));
}

TEST(FailureCausesTest, FilesAreNamedWithTheSystemsReasonAndIdsShownBoth) {
  TempDir dir;
  // The demo XIF with another program ID.
  std::string xif = testing::ReadAll(kDemoXifPath);
  const auto at = xif.find("9F:FF:FF:05:01:0A:04:01");
  ASSERT_NE(at, std::string::npos);
  xif.replace(at, 23, "9F:FF:FF:05:01:0B:04:01");
  const std::string otherXif = dir.Write("other.xif", xif);
  FailureContext context;
  context.xifPath = dir.File("absent.xif");
  EXPECT_EQ(ExplainFailure(OstraneResult_errorreadingXIFfile, context),
            std::vector<std::string>{"XIF file " + dir.File("absent.xif") +
                                     ": No such file or directory"});
  context.nxePath = dir.path().string();
  EXPECT_EQ(ExplainFailure(OstraneResult_errorreadingNXEFile, context),
            std::vector<std::string>{"NXE file " + dir.path().string() + ": is a directory"});

  const auto run = RunProgram(dir, {"download", "--driver", "sim", "--neuron-id", "0102030405AB",
                                    "--xif", otherXif, "--nxe", kDemoNxePath, "--quiet"});
  EXPECT_EQ(run.status, 13);
  EXPECT_EQ(Causes(run.err),
            "  program ID: XIF file 9FFFFF05010B0401, NXE file 9FFFFF05010A0401\n");
}

// A cancel says what it left: untouched, stopped before the first image write, or how many
// image bytes are in and where the last write ended.
TEST(FailureCausesTest, ACancelSaysWhatWasWritten) {
  const auto facts = [](bool serviceChanged, bool imageStarted, std::int64_t bytes,
                        std::int32_t end) {
    DownloadFacts f;
    f.serviceChanged = serviceChanged;
    f.imageStarted = imageStarted;
    f.imageBytesWritten = bytes;
    f.imageWriteEnd = end;
    return f;
  };
  const struct {
    const char* name;
    DownloadFacts facts;
    std::string state;
  } cases[] = {
      {"Untouched", facts(false, false, 0, -1),
       "device untouched: the download was cancelled before it changed the device"},
      {"BeforeTheFirstWrite", facts(true, true, 0, -1),
       "device left stopped (soft off-line or application-less), no byte of the image written: "
       "the download was cancelled before its first write; old application and program ID "
       "intact"},
      {"BetweenWrites", facts(true, true, 1056, 0x42A0),
       "device left application-less with a partial image (the download was cancelled between "
       "two writes: 1056 bytes of it are in, the last write ending before 0x42A0; the checksum "
       "no longer matches)"},
  };
  for (const auto& c : cases) {
    FailureContext context;
    context.facts = c.facts;
    const auto lines = ExplainFailure(OstraneResult_downloadcancelled, context);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.front(), c.state) << c.name;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("the records before it are in"), std::string::npos) << c.name;
    }
  }
}

// A failed image write names the write, and tells a silent device (with how long it was waited
// for: retries + 1 transmit timers) from one that refused it with its failure response.
TEST(FailureCausesTest, AFailedWriteSaysWhereAndWhetherTheDeviceWasSilentOrRefused) {
  const struct {
    const char* name;
    std::int32_t status;
    std::int32_t response;
    std::int32_t retries;
    std::int32_t transmitTimer;
    std::string cause;
  } cases[] = {
      {"Refused", 0, 0x0E, 3, 4,
       "write of 16 bytes at 0x4A10: refused by the device (failure "
       "response 0x0E)"},
      // Transmit timer 4 is 64 ms: four attempts wait 0.256 s.
      {"Silent", 7, -1, 3, 4, "write of 16 bytes at 0x4A10: no answer after 4 attempts (0.26 s)"},
      // Transmit timer 1 is 24 ms, 15 is 3072 ms (lon/transaction_timers.h).
      {"SilentOnce", 7, -1, 0, 1,
       "write of 16 bytes at 0x4A10: no answer after 1 attempt "
       "(0.02 s)"},
      {"SilentLong", 7, -1, 15, 15,
       "write of 16 bytes at 0x4A10: no answer after 16 attempts "
       "(49.2 s)"},
      {"LinkFailed", 8, -1, 3, 4,
       "write of 16 bytes at 0x4A10: the driver could not carry it "
       "(status 8)"},
  };
  for (const auto& c : cases) {
    FailureContext context;
    context.facts.imageStarted = true;
    context.facts.failedWriteAddress = 0x4A10;
    context.facts.failedWriteLength = 16;
    context.facts.failedWriteStatus = c.status;
    context.facts.failedWriteResponse = c.response;
    context.retries = c.retries;
    context.transmitTimer = c.transmitTimer;
    const auto lines = ExplainFailure(OstraneResult_errwritememory, context);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.front(), c.cause) << c.name;
  }
  FailureContext unknown;  // a write failed before the record was kept: no made-up cause
  EXPECT_EQ(ExplainFailure(OstraneResult_errwritememory, unknown).front().rfind("device left", 0),
            0u);
}

// An interface whose link failed under a request (a USB interface unplugged) is named before
// the device's checklist; the checklist names the clocks of an authenticated channel too.
TEST(FailureCausesTest, AFailedInterfaceComesFirstAndTheChecklistNamesTheClock) {
  FailureContext context;
  context.driverName = "usb0";
  context.dryRun = true;
  const auto silent = ExplainFailure(OstraneResult_deviceabsent, context);
  ASSERT_FALSE(silent.empty());
  EXPECT_EQ(silent.front(), "no answer to three status queries");
  EXPECT_EQ(silent.back(),
            "check: over IP-852 with authentication, the secret matches the channel's, and this "
            "machine's clock agrees with the router's to within the timestamp window (1000 ms "
            "unless the driver sets timestamp-window; keep both on NTP)");
  context.driverReason = "the interface's tty failed (unplugged?)";
  const auto unplugged = ExplainFailure(OstraneResult_deviceabsent, context);
  ASSERT_EQ(unplugged.size(), silent.size() + 1);
  EXPECT_EQ(unplugged.front(), "driver 'usb0': the interface's tty failed (unplugged?)");
}

}  // namespace
}  // namespace ostrane::cli

namespace ostrane::cli {
namespace {

TEST(FailureCausesTest, ASilentDeviceBehindStaleDropsIsNotBlamedOnTheSecret) {
  const std::string stale =
      "IP-852: 3 packet(s) dropped as stale (counter stale-timestamps), not for the secret";
  const std::string digest = "IP-852: 1 packet(s) dropped for a wrong digest (counter bad-digest)";
  const struct {
    const char* name;
    std::vector<std::string> notes;
    bool secretNamed;
  } cases[] = {
      {"nothing dropped", {}, true},
      {"stale only", {stale}, false},
      {"stale and a wrong digest", {stale, digest}, true},
  };
  for (const auto& c : cases) {
    FailureContext context;
    context.driverName = "site";
    context.channelNotes = c.notes;
    const auto lines = ExplainFailure(OstraneResult_deviceabsent, context);
    ASSERT_GE(lines.size(), 1 + c.notes.size()) << c.name;
    EXPECT_EQ(lines[0], "no answer to three status queries") << c.name;
    for (std::size_t i = 0; i < c.notes.size(); ++i) EXPECT_EQ(lines[1 + i], c.notes[i]) << c.name;
    const bool secretNamed = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("the secret matches") != std::string::npos;
    });
    EXPECT_EQ(secretNamed, c.secretNamed) << c.name;
  }
}

}  // namespace
}  // namespace ostrane::cli
