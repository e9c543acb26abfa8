// The built `ostrane` program against the simulated devices of the sim driver: the event stream
// of the demo download, a batch with a silent device, settings saved and restored, bad input,
// and the driver catalogue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "driver/loopback_socket.h"
#include "program_run.h"
#include "system/device_process.h"

namespace ostrane::cli {
namespace {

using testing::Fixture;
using testing::ReadAll;
using testing::TempDir;

// References to the shared demo image paths of the test support, used by every download below.
const std::string& kDemoXif = testing::kDemoXifPath;
const std::string& kDemoNxe = testing::kDemoNxePath;

// The program ends by itself: the simulated channel runs on simulated time.
using ProgramRun = testing::ProgramOutput;
// Takes args by value and moves them on, so callers can pass a braced list or a vector they keep.
ProgramRun RunOstrane(const TempDir& dir, std::vector<std::string> args) {
  return testing::RunProgram(dir, std::move(args));
}

// One object per line of output; a line that is not JSON, an empty one included, makes parse throw
// and so fails the calling test.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// The objects without what differs from run to run: the events' "ms", which must never go back,
// and the devices' "seconds".
std::vector<nlohmann::json> WithoutTimes(std::vector<nlohmann::json> objects) {
  // The first event's ms must be at least 0, and each later one at least the one before: 5, 7, 7
  // pass, while 7 then 5 fails.
  std::int64_t last = 0;
  for (auto& o : objects) {
    if (o.contains("code")) {
      EXPECT_TRUE(o.contains("ms") && o["ms"].get<std::int64_t>() >= last) << o;
      // value() falls back to last when ms is missing, so one bad line does not also fail every
      // line after it.
      last = o.value("ms", last);
      o.erase("ms");
    }
    // Device lines are told apart from events by bytesWritten; each must carry seconds, which is
    // then dropped because it changes from run to run.
    if (o.contains("bytesWritten")) {
      EXPECT_TRUE(o.contains("seconds")) << o;
      o.erase("seconds");
    }
  }
  return objects;
}

// A registry root in dir with the driver "trio": the three devices of trio-devices.def.
std::string TrioRegistry(const TempDir& dir) {
  // The driver's directory is made first so that its definition file can be written under it.
  const auto driver = dir.path() / "registry" / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "LonWorks" /
                      "DeviceDrivers" / "trio";
  std::filesystem::create_directories(driver);
  // The definition points the sim channel at the trio fixture by its full path, which the driver
  // listing further down also prints.
  dir.Write("registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/trio/definition",
            "channel = sim\ndevices = " + Fixture("trio-devices.def") + "\n");
  return dir.File("registry");
}

// With the sim driver and --json, the event stream, once ms and seconds are dropped, must equal
// the fixture line for line, with exit status 0 and nothing on stderr.
TEST(OstraneBinaryTest, TheDemoDownloadGivesTheExpectedEventStream) {
  TempDir dir;
  const ProgramRun run =
      RunOstrane(dir, {"download", "--driver", "sim", "--neuron-id", "0102030405AB", "--xif",
                       kDemoXif, "--nxe", kDemoNxe, "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(WithoutTimes(JsonLines(run.out)), JsonLines(ReadAll(Fixture("demo-download.jsonl"))));
}

TEST(OstraneBinaryTest, ABatchWithASilentDeviceLoadsTheOthersAndFailsWithIt) {
  TempDir dir;
  const std::string registry = TrioRegistry(dir);
  const std::vector<std::string> args = {
      "download",     "--registry-root", registry,      "--driver",     "trio",
      "--neuron-id",  "0102030405AB",    "--neuron-id", "0102030405AC", "--neuron-id",
      "0102030405AD", "--xif",           kDemoXif,      "--nxe",        kDemoNxe};

  // The same arguments run twice, with --json here and without it further down, so the JSON and
  // the plain report describe the same batch.
  std::vector<std::string> jsonArgs = args;
  jsonArgs.push_back("--json");
  const ProgramRun json = RunOstrane(dir, jsonArgs);
  // The batch exits with 12, the result of the one device that failed, which the closing line
  // below repeats.
  EXPECT_EQ(json.status, 12) << json.err;
  std::vector<nlohmann::json> devices;
  for (const auto& o : JsonLines(json.out)) {
    // Device lines carry both result and device; the closing summary line has a result but no
    // device and is left out.
    if (o.contains("result") && o.contains("device")) devices.push_back(o);
  }
  ASSERT_EQ(devices.size(), 3u);
  const char* ids[] = {"0102030405AB", "0102030405AC", "0102030405AD"};
  // Only the middle device, 0102030405AC, is silent; the devices before and after it still load.
  const int results[] = {0, 12, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(devices[i]["device"], ids[i]);
    EXPECT_EQ(devices[i]["result"], results[i]);
  }
  // Every data byte of the image, as counted before the download, was written to each device
  // that answered.
  EXPECT_EQ(devices[0]["bytesWritten"], 517);
  // The silent device got no bytes, and its state says it was left untouched.
  EXPECT_EQ(devices[1]["bytesWritten"], 0);
  EXPECT_EQ(devices[1]["state"], "device untouched");
  // The last line sums up the batch: three devices, two succeeded, one failed, none not started,
  // with the first failure's result and message.
  EXPECT_EQ(JsonLines(json.out).back(),
            (nlohmann::json{{"result", 12},
                            {"message", "Device does not respond to request."},
                            {"summary",
                             {{"devices", 3},
                              {"succeeded", 2},
                              {"current", 0},
                              {"failed", 1},
                              {"notStarted", nlohmann::json::array()}}}}));

  const ProgramRun plain = RunOstrane(dir, args);
  EXPECT_EQ(plain.status, 12);
  // The plain report is a table on stdout, headed by its column names, with one row per device,
  // the silent one showing result 12 and its message.
  EXPECT_TRUE(plain.out.starts_with("Neuron ID     Result  Message"));
  EXPECT_NE(plain.out.find("0102030405AC      12  Device does not respond to request.      0"),
            std::string::npos);
  // On stderr the event of the silent device is prefixed by its Neuron ID, and the failure is told
  // with its cause on an indented line.
  EXPECT_NE(plain.err.find("\n0102030405AC  [error] 24 Device does not respond.\n"),
            std::string::npos);
  EXPECT_NE(plain.err.find("ostrane: download of [0102030405AC] failed: result 12: "
                           "Device does not respond to request.\n  no answer to three status "
                           "queries\n"),
            std::string::npos);
  // stderr ends with the count of failed downloads and the first failure's result.
  EXPECT_TRUE(
      plain.err.ends_with("ostrane: 1 of 3 downloads failed, the first with result 12: "
                          "Device does not respond to request.\n"));
}

TEST(OstraneBinaryTest, SettingsAreSavedShownAndRestored) {
  TempDir dir;
  // A key file whose digits must never show up in any output of the three runs checked at the end.
  const std::string key = dir.Write("key", "0123456789AB\n");
  const std::string saved = dir.File("site.conf");
  const ProgramRun first =
      RunOstrane(dir, {"download", "--driver", "sim", "--neuron-id", "0102030405AB", "--xif",
                       kDemoXif, "--nxe", kDemoNxe, "--local-address-type", "set",
                       "--auth-key-file", key, "--save-settings", saved, "--quiet"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // The saved document holds the authentication key, and its permission bits (st_mode & 0777) must
  // be exactly 0600: read and write for the owner, nothing for group or others.
  struct stat status {};
  ASSERT_EQ(stat(saved.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // settings show prints the saved keys as key=value lines and writes the key only as a masked
  // comment.
  const ProgramRun shown = RunOstrane(dir, {"settings", "show", saved});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("driverName=sim\n"), std::string::npos);
  EXPECT_NE(shown.out.find("neuronID=0102030405AB\n"), std::string::npos);
  EXPECT_NE(shown.out.find("# authKey=******** (never shown)\n"), std::string::npos);

  // Everything comes from the document now: the same download, event for event.
  const ProgramRun restored = RunOstrane(dir, {"download", "--settings", saved, "--json"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(WithoutTimes(JsonLines(restored.out)),
            JsonLines(ReadAll(Fixture("demo-download.jsonl"))));
  // All three runs are searched, stdout and stderr, for the key's digits; none may contain them.
  for (const ProgramRun* run : {&first, &shown, &restored}) {
    EXPECT_EQ(run->out.find("0123456789AB"), std::string::npos);
    EXPECT_EQ(run->err.find("0123456789AB"), std::string::npos);
  }
}

TEST(OstraneBinaryTest, BadInputIsOneLineAndStatus64) {
  TempDir dir;
  const std::string ids = dir.Write("ids.txt", "0102030405AB\n0102030405XY\n");
  const std::string settings = dir.Write("bad.conf", "# site\ndriverName=sim\nretry=3\n");
  // A settings document with a domain that is not hexadecimal: values from a document are refused
  // just as the options are.
  const std::string badAddress = dir.Write("address.conf", "driverName=sim\ndomainID=XYZ\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"download", "--retries", "x"}, "ostrane: --retries: value 'x' is not a number\n"},
      {{"download", "--settings", settings}, "ostrane: " + settings + ":3: unknown key 'retry'\n"},
      {{"download", "--driver", "sim", "--neuron-ids-file", ids},
       "ostrane: " + ids +
           ":2: Neuron ID '0102030405XY' is not 12 hexadecimal digits (byte pairs may be "
           "separated by ':', '-' or blanks)\n"},
      {{"settings", "show", dir.File("none.conf")},
       "ostrane: " + dir.File("none.conf") + ": cannot read: No such file or directory\n"},
      {{"frobnicate"},
       "ostrane: unknown command 'frobnicate' (commands: download, xif, nxe, drivers, "
       "settings, info, discover)\n"},
      // Local settings are refused before anything is sent: no "Starting download" line.
      {{"download", "--driver", "sim", "--subnet", "300", "--neuron-id", "0102030405AB", "--xif",
        kDemoXif, "--nxe", kDemoNxe},
       "ostrane: --subnet (settings key subnetID): value 300 is out of range 1 to 255\n"},
      {{"download", "--settings", badAddress, "--neuron-id", "0102030405AB", "--xif", kDemoXif,
        "--nxe", kDemoNxe},
       "ostrane: --domain (settings key domainID): value 'XYZ' is not hexadecimal: give 0, 2, 6 "
       "or 12 hexadecimal digits (a domain of 0, 1, 3 or 6 bytes)\n"},
      {{"download", "--neuron-id", "0102030405AB", "--xif", kDemoXif, "--nxe", kDemoNxe},
       "ostrane: missing --driver (give them, or a --settings document that holds them)\n"},
      {{"info", "--driver", "sim", "--node", "0", "--neuron-id", "0102030405AB"},
       "ostrane: --node (settings key nodeID): value 0 is out of range 1 to 127\n"},
      {{"discover", "--driver", "sim", "--non-group-timer", "99"},
       "ostrane: --non-group-timer (settings key nonGroupTimer): value 99 is out of range 0 to "
       "15\n"},
  };
  // Every bad input must exit with 64, print exactly the one expected line on stderr, and nothing
  // at all on stdout.
  for (const auto& c : cases) {
    const ProgramRun run = RunOstrane(dir, c.args);
    EXPECT_EQ(run.status, 64) << c.args[1];
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST(OstraneBinaryTest, DriversListsTheCatalogueWithTheBuiltInSimDriver) {
  TempDir dir;
  const std::string registry = TrioRegistry(dir);
  // An ip852 driver directory with no definition is added next to trio, so the listing shows a
  // driver it cannot describe.
  std::filesystem::create_directories(std::filesystem::path(registry) / "HKEY_LOCAL_MACHINE" /
                                      "SOFTWARE" / "LonWorks" / "DeviceDrivers" / "ip852");
  const ProgramRun run = RunOstrane(dir, {"drivers", "--registry-root", registry});
  EXPECT_EQ(run.status, 0);
  // One line per driver: name, channel or '-' when unknown, and where it leads; the built-in sim
  // appears though no directory for it exists.
  EXPECT_EQ(run.out,
            "ip852  -    (driver 'ip852' has no definition)\n"
            "sim    sim  simulated (built-in demo device)\n"
            "trio   sim  simulated (devices " +
                Fixture("trio-devices.def") + ")\n");
  // --names prints the names alone, in the same order as the full listing.
  const ProgramRun names = RunOstrane(dir, {"drivers", "--names", "--registry-root", registry});
  EXPECT_EQ(names.out, "ip852\nsim\ntrio\n");

  // A fresh machine: no registry at all, the default root, and still the sim driver.
  const ProgramRun fresh = RunOstrane(dir, {"drivers", "--json"});
  // Without --registry-root the default root is used, which holds neither trio nor ip852 here, so
  // only the built-in sim is listed.
  EXPECT_EQ(fresh.out,
            "{\"drivers\":[\"sim\"],\"details\":[{\"name\":\"sim\",\"channel\":\"sim\","
            "\"where\":\"simulated (built-in demo device)\"}]}\n");
}

TEST(OstraneBinaryTest, FileIdentificationOfTheExamples) {
  TempDir dir;
  const ProgramRun xif = RunOstrane(dir, {"xif", kDemoXif});
  EXPECT_EQ(xif.status, 0);
  // The XIF gives the chip model, firmware version and program ID; the NXE gives only its program
  // ID, the same as the XIF's.
  EXPECT_EQ(xif.out, "Neuron Chip model: 14\nFirmware version: 16\nProgram ID: 9FFFFF05010A0401\n");
  const ProgramRun nxe = RunOstrane(dir, {"nxe", kDemoNxe});
  EXPECT_EQ(nxe.out, "Program ID: 9FFFFF05010A0401\n");
}

TEST(OstraneBinaryTest, DriversAreShownWithSecretsMaskedTestedAndRemoved) {
  TempDir dir;
  // The catalogue is made under config/ostrane/registry in dir, where the runs below without
  // --registry-root find it.
  const std::string drivers =
      dir.File("config/ostrane/registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers");
  std::filesystem::create_directories(drivers + "/lab");
  dir.Write(
      "config/ostrane/registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/lab/"
      "definition",
      "channel = sim\nsecret = 00112233445566778899AABBCCDDEEFF\nsecret-file = lab.secret\n");
  std::filesystem::create_directories(drivers + "/broken");
  dir.Write(
      "config/ostrane/registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/broken/"
      "definition",
      "channel = nothing\n");

  const ProgramRun shown = RunOstrane(dir, {"drivers", "show", "lab"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // The secret's value is masked as ********, while the secret-file line keeps its value.
  EXPECT_EQ(shown.out, "channel = sim\nsecret = ********\nsecret-file = lab.secret\n");
  // Whatever ends the lines: a lone CR, CR LF, or none after the last.
  for (const std::string ending : {"\r", "\r\n"}) {
    // The short key=0123 line is masked too: its text up to '=' is kept as written and ' ********'
    // follows.
    dir.Write(
        "config/ostrane/registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/lab/"
        "definition",
        "channel = sim" + ending + "secret = 00112233445566778899AABBCCDDEEFF" + ending +
            "key=0123");
    const ProgramRun masked = RunOstrane(dir, {"drivers", "show", "lab"});
    EXPECT_EQ(masked.out, "channel = sim\nsecret = ********\nkey= ********\n") << masked.err;
  }

  const ProgramRun builtIn = RunOstrane(dir, {"drivers", "test", "sim"});
  EXPECT_EQ(builtIn.status, 0) << builtIn.err;
  // The built-in sim driver opens and reports the Neuron ID of its network interface.
  EXPECT_EQ(builtIn.out, "sim: ok, network interface Neuron ID 0F057A000001\n");

  const ProgramRun broken = RunOstrane(dir, {"drivers", "test", "broken"});
  // A definition with an unknown channel type fails the test with status 3, carrying the open's
  // status and message.
  EXPECT_EQ(broken.status, 3);
  EXPECT_EQ(
      broken.err,
      "ostrane: drivers test broken: cannot open: status 2: unknown channel type 'nothing'\n");

  EXPECT_EQ(RunOstrane(dir, {"drivers", "remove", "broken"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(drivers + "/broken"));
  // A second remove of the same driver is a usage error, 64, since the catalogue no longer holds
  // it.
  const ProgramRun again = RunOstrane(dir, {"drivers", "remove", "broken"});
  EXPECT_EQ(again.status, 64);
  EXPECT_EQ(again.err, "ostrane: no driver 'broken' in the catalogue\n");
  // The built-in sim driver cannot be removed either.
  const ProgramRun sim = RunOstrane(dir, {"drivers", "remove", "sim"});
  EXPECT_EQ(sim.status, 64);
  EXPECT_EQ(RunOstrane(dir, {"drivers", "show", "broken"}).status, 64);
  // A name holding '../' is refused even though lab itself is in the catalogue.
  EXPECT_EQ(RunOstrane(dir, {"drivers", "show", "../lab"}).status, 64);
  // A name from outside is quoted short and without its control characters.
  const ProgramRun hostile =
      RunOstrane(dir, {"drivers", "show", "\x1b[2J" + std::string(100, 'x')});
  // Of the 104 characters given, the first 32 are kept (ESC, '[2J' and 28 x), with ESC written as
  // \x1B, followed by '...'.
  EXPECT_EQ(hostile.err,
            "ostrane: no driver '\\x1B[2J" + std::string(28, 'x') + "...' in the catalogue\n");
}

}  // namespace
}  // namespace ostrane::cli

namespace ostrane::cli {
namespace {

// Each device's events and outcome, by Neuron ID, from the JSON lines of a batch. Events name
// their device when the batch runs in parallel; in a serial batch they come before the device's
// own line.
struct DeviceStream {
  // The event lines before the outcome, each without its device and ms fields.
  std::vector<nlohmann::json> events;
  // The device's own line, without seconds.
  nlohmann::json outcome;
};

// Grouping is by position: events gather in pending until a line with a device and no code comes,
// and then become that device's events, so each device's events must be printed together just
// before its line. Events after the last device line are dropped, and a device seen twice keeps
// only its last.
std::map<std::string, DeviceStream> StreamsByDevice(const std::string& out) {
  std::map<std::string, DeviceStream> streams;
  std::vector<nlohmann::json> pending;
  for (nlohmann::json o : JsonLines(out)) {
    if (o.contains("code")) {
      o.erase("device");
      o.erase("ms");  // the time line differs between runs
      pending.push_back(o);
    } else if (o.contains("device")) {
      DeviceStream& stream = streams[o["device"].get<std::string>()];
      // pending is moved from and then cleared, so the next device starts from an empty list
      // rather than a moved-from one of unspecified content.
      stream.events = std::move(pending);
      pending.clear();
      o.erase("seconds");
      stream.outcome = o;
    }
  }
  return streams;
}

// Serially the batch fails with 12 on the silent middle device; the loop below repeats it with
// --jobs 3 over trio, and with --jobs 2 over trio and sim.
TEST(OstraneBinaryTest, AParallelBatchGivesEachDeviceTheStreamOfTheSerialOne) {
  TempDir dir;
  const std::string registry = TrioRegistry(dir);
  const std::vector<std::string> args = {
      "download",     "--registry-root", registry,       "--driver",
      "trio",         "--neuron-id",     "0102030405AB", "--neuron-id",
      "0102030405AC", "--neuron-id",     "0102030405AD", "--xif",
      kDemoXif,       "--nxe",           kDemoNxe,       "--json"};
  const ProgramRun serial = RunOstrane(dir, args);
  ASSERT_EQ(serial.status, 12) << serial.err;

  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--jobs", "3"}, {"--jobs", "2", "--driver", "sim"}}) {
    std::vector<std::string> parallelArgs = args;
    parallelArgs.insert(parallelArgs.end(), extra.begin(), extra.end());
    const ProgramRun parallel = RunOstrane(dir, parallelArgs);
    // Labels the failures of each pass by its last extra argument, '3' or 'sim'.
    SCOPED_TRACE(extra.back());
    EXPECT_EQ(parallel.status, 12) << parallel.err;
    EXPECT_EQ(parallel.err, "");
    const auto lines = JsonLines(parallel.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), JsonLines(serial.out).back());
    for (const auto& line : lines) {
      if (line.contains("code")) {
        EXPECT_TRUE(line.contains("device")) << line;
      }
    }
    // Only the first pass, with two extra arguments, uses trio alone and can be compared device by
    // device with the serial stream.
    if (extra.size() == 2) {
      EXPECT_EQ(StreamsByDevice(parallel.out).size(), 3u);
      for (const auto& [id, stream] : StreamsByDevice(serial.out)) {
        SCOPED_TRACE(id);
        EXPECT_EQ(StreamsByDevice(parallel.out)[id].events, stream.events);
        EXPECT_EQ(StreamsByDevice(parallel.out)[id].outcome, stream.outcome);
      }
    } else {
      // Round-robin over trio and sim: the second device goes to the sim driver, whose demo
      // device is the first; 0102030405AC is not on it and fails the same way.
      const auto streams = StreamsByDevice(parallel.out);
      EXPECT_EQ(streams.at("0102030405AB").outcome["result"], 0);
      EXPECT_EQ(streams.at("0102030405AC").outcome["result"], 12);
      EXPECT_EQ(streams.at("0102030405AD").outcome["result"], 0);
    }
  }
}

// --coalesce must keep each device's events and bytes written equal to those of a plain run while
// lowering its count of requests.
TEST(OstraneBinaryTest, CoalescedWritesLoadTheSameImageInFewerRequests) {
  TempDir dir;
  const std::vector<std::string> args = {"download",     "--driver", "sim",    "--neuron-id",
                                         "0102030405AB", "--xif",    kDemoXif, "--nxe",
                                         kDemoNxe,       "--json"};
  std::vector<std::string> coalesced = args;
  coalesced.push_back("--coalesce");
  const ProgramRun plain = RunOstrane(dir, args);
  const ProgramRun merged = RunOstrane(dir, coalesced);
  EXPECT_EQ(merged.status, 0) << merged.err;
  // The same events: each record still announces itself. The same bytes go out in fewer
  // requests.
  const DeviceStream before = StreamsByDevice(plain.out).at("0102030405AB");
  const DeviceStream after = StreamsByDevice(merged.out).at("0102030405AB");
  EXPECT_EQ(after.events, before.events);
  EXPECT_EQ(after.outcome["result"], 0);
  EXPECT_EQ(after.outcome["bytesWritten"], before.outcome["bytesWritten"]);
  EXPECT_LT(after.outcome["requests"].get<int>(), before.outcome["requests"].get<int>());
}

}  // namespace
}  // namespace ostrane::cli

namespace ostrane::cli {
namespace {

// The trio over IP-852 on 127.0.0.1: ostrane-device with two tool ports as its peers, and two
// drivers, each bound to one of them. A serial batch over one driver and a parallel one over
// both give each device the same events and outcome, and the same exit status.
// drivers test proves the IP-852 path: a peer that is not there (a loopback port nobody reads)
// fails it with 3, the device program (which answers the Device Configuration Request every
// member answers) passes it, each with its own line.
TEST(OstraneBinaryTest, DriversTestReportsEachIp852PeerAnsweringOrSilent) {
  // Skipped rather than failed when the device program is not there to run.
  if (!std::filesystem::exists(test::DeviceProgramPath())) {
    GTEST_SKIP() << "ostrane-device was not built";
  }
  TempDir dir;
  // A free loopback port for the tool's local address, shared by both drivers defined below.
  const driver::Ip852Endpoint tool{test::kLoopback, test::FreeLoopbackPort()};
  const test::LoopbackSocket absent;  // bound, so that no one else takes the port; never answers
  // Writes a registry entry for driver name with the ip852 channel, the tool's local address and
  // one peer.
  const auto install = [&](const std::string& name, const driver::Ip852Endpoint& peer) {
    const std::string key = "registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/" + name;
    std::filesystem::create_directories(dir.path() / key);
    dir.Write(key + "/definition",
              "channel = ip852\nlocal = " + tool.ToString() + "\npeer = " + peer.ToString() + "\n");
  };
  install("gone", absent.endpoint());
  const ProgramRun gone =
      RunOstrane(dir, {"drivers", "test", "gone", "--registry-root", dir.File("registry")});
  // The local side opens, so stdout still has the ok line; the silent peer adds a line after 2000
  // ms of waiting, and stderr gives the count and hints, with status 3.
  EXPECT_EQ(gone.status, 3) << gone.err;
  EXPECT_EQ(gone.out, "gone: ok, network interface Neuron ID 0F057A000001\ngone: peer " +
                          absent.endpoint().ToString() + " does not answer within 2000 ms\n");
  EXPECT_EQ(gone.err,
            "ostrane: drivers test gone: 1 of 1 peers did not answer a Device Configuration "
            "Request: is the router on, does the address and port match, does a firewall let UDP "
            "through?\n");

  test::DeviceProcess device;
  // The device program listens on a port of its own choosing (--port 0) and takes the tool's
  // endpoint as its peer.
  ASSERT_TRUE(device.Start({"--definition", std::string(OSTRANE_EXAMPLES) + "/demo-devices.def",
                            "--port", "0", "--peer", tool.ToString()},
                           dir.path() / "device.log"));
  // WaitListening yields the endpoint the program actually bound, which becomes lab's peer.
  const auto listening = device.WaitListening();
  ASSERT_TRUE(listening) << device.StderrText();
  install("lab", *listening);
  const ProgramRun lab =
      RunOstrane(dir, {"drivers", "test", "lab", "--registry-root", dir.File("registry")});
  EXPECT_EQ(lab.status, 0) << lab.err;
  const std::string answers = "lab: peer " + listening->ToString() + " answers in ";
  // rfind(prefix, 0) == 0 tests that the output starts with prefix; the answer time varies, so
  // only the text before it and ' ms' after it are checked.
  EXPECT_EQ(lab.out.rfind("lab: ok, network interface Neuron ID 0F057A000001\n" + answers, 0), 0u)
      << lab.out;
  EXPECT_TRUE(lab.out.ends_with(" ms\n")) << lab.out;
  EXPECT_EQ(lab.err, "");
}

TEST(OstraneBinaryTest, AParallelBatchOverIp852MatchesTheSerialOne) {
  if (!std::filesystem::exists(test::DeviceProgramPath())) {
    GTEST_SKIP() << "ostrane-device was not built";
  }
  TempDir dir;
  // Two tool endpoints, both named as peers of the one device program; lon1 and lon2 each take one
  // of them as local address, with the same peer.
  const driver::Ip852Endpoint tools[] = {{test::kLoopback, test::FreeLoopbackPort()},
                                         {test::kLoopback, test::FreeLoopbackPort()}};
  test::DeviceProcess device;
  ASSERT_TRUE(device.Start({"--definition", Fixture("trio-devices.def"), "--port", "0", "--peer",
                            tools[0].ToString(), "--peer", tools[1].ToString()},
                           dir.path() / "device.log"));
  const auto listening = device.WaitListening();
  ASSERT_TRUE(listening) << device.StderrText();
  for (int k = 0; k < 2; ++k) {
    const std::string key =
        "registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/lon" + std::to_string(k + 1);
    std::filesystem::create_directories(dir.path() / key);
    dir.Write(key + "/definition", "channel = ip852\nlocal = " + tools[k].ToString() +
                                       "\npeer = " + listening->ToString() + "\n");
  }
  const std::vector<std::string> args = {"download",
                                         "--registry-root",
                                         dir.File("registry"),
                                         "--driver",
                                         "lon1",
                                         "--neuron-id",
                                         "0102030405AB",
                                         "--neuron-id",
                                         "0102030405AC",
                                         "--neuron-id",
                                         "0102030405AD",
                                         "--xif",
                                         kDemoXif,
                                         "--nxe",
                                         kDemoNxe,
                                         "--retries",
                                         "2",
                                         "--transmit-timer",
                                         "4",
                                         "--json"};
  // As over the sim channel, the trio batch ends with status 12.
  const ProgramRun serial = RunOstrane(dir, args);
  ASSERT_EQ(serial.status, 12) << serial.err;

  std::vector<std::string> parallelArgs = args;
  // The parallel run adds lon2 as a second driver and two jobs.
  for (const char* extra : {"--driver", "lon2", "--jobs", "2"}) parallelArgs.push_back(extra);
  const ProgramRun parallel = RunOstrane(dir, parallelArgs);
  EXPECT_EQ(parallel.status, 12) << parallel.err;
  const auto serialStreams = StreamsByDevice(serial.out);
  auto parallelStreams = StreamsByDevice(parallel.out);
  ASSERT_EQ(serialStreams.size(), 3u);
  for (const auto& [id, stream] : serialStreams) {
    SCOPED_TRACE(id);
    EXPECT_EQ(parallelStreams[id].events, stream.events);
    // The checklist of a silent device names its driver: the second device went to lon2.
    nlohmann::json expected = stream.outcome;
    // Every quoted 'lon1' in a string cause becomes 'lon2'; both are 6 characters, the count the
    // replace uses, and the search ends once no 'lon1' is left.
    if (expected.contains("cause") && expected["cause"].is_string()) {
      std::string cause = expected["cause"];
      for (std::size_t at; (at = cause.find("'lon1'")) != std::string::npos;) {
        cause.replace(at, 6, "'lon2'");
      }
      expected["cause"] = cause;
    }
    EXPECT_EQ(parallelStreams[id].outcome, expected);
  }
  EXPECT_EQ(JsonLines(parallel.out).back(), JsonLines(serial.out).back());
}

// Four copies of the demo device behind one ostrane-device and one ip852 driver, --jobs 4: every
// device loads, and each through a host node of its own on the driver's one socket. The device
// program sees the workers' requests interleaved, which loads one after another never give.
TEST(OstraneBinaryTest, ParallelJobsLoadThroughOneIp852Driver) {
  if (!std::filesystem::exists(test::DeviceProgramPath())) {
    GTEST_SKIP() << "ostrane-device was not built";
  }
  TempDir dir;
  const std::vector<std::string> ids = {"0102030405A1", "0102030405A2", "0102030405A3",
                                        "0102030405A4"};
  // Four device definitions are built from the demo one by replacing its neuron-id line; the
  // assertion below makes sure that line is there, since find would otherwise give npos to
  // replace.
  const std::string demo = ReadAll(std::string(OSTRANE_EXAMPLES) + "/demo-devices.def");
  const std::string demoId = "neuron-id = 0102030405AB";
  ASSERT_NE(demo.find(demoId), std::string::npos);
  std::string devices;
  for (const std::string& id : ids) {
    std::string copy = demo;
    // replace returns the edited copy, which is appended, so devices holds the demo definition
    // four times, once with each of the four ids.
    devices += copy.replace(copy.find(demoId), demoId.size(), "neuron-id = " + id);
  }
  test::DeviceProcess device;
  const auto registry =
      testing::StartDeviceBehindDriver(dir, device, dir.Write("devices.def", devices), "lon1");
  ASSERT_TRUE(registry);

  std::vector<std::string> args = {"download", "--registry-root", *registry, "--driver",
                                   "lon1",     "--xif",           kDemoXif,  "--nxe",
                                   kDemoNxe,   "--retries",       "2",       "--transmit-timer",
                                   "4",        "--jobs",          "4",       "--json"};
  for (const std::string& id : ids) {
    args.push_back("--neuron-id");
    args.push_back(id);
  }
  const ProgramRun run = RunOstrane(dir, args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("one device at a time"), std::string::npos) << run.err;
  const auto streams = StreamsByDevice(run.out);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(streams.contains(id));
    EXPECT_EQ(streams.at(id).outcome["result"], 0);
  }

  // "rx 127.0.0.1:PORT SPDU request tid=3 from 1/127 to nid 0102030405A1 ...": the host node
  // each request came from, in the order the device program took them.
  device.Stop();
  // The program was stopped first, so its log is complete; the pattern captures the source host
  // node, as subnet/node, and the Neuron ID each request addressed.
  const std::regex request(R"(^rx \S+ .* from (\d+/\d+) to nid ([0-9A-F]{12}))");
  std::map<std::string, std::set<std::string>> sourcesOf;
  std::vector<std::string> order;
  std::istringstream log(device.StderrText());
  for (std::string line; std::getline(log, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, request)) continue;
    sourcesOf[match[2]].insert(match[1]);
    // A request from the same node as the one before adds nothing: sources A, A, B, A give order
    // A, B, A.
    if (order.empty() || order.back() != match[1]) order.push_back(match[1]);
  }
  std::set<std::string> hostNodes;
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    ASSERT_EQ(sourcesOf[id].size(), 1u);  // one worker loaded it, from its own address
    hostNodes.insert(*sourcesOf[id].begin());
  }
  // Four devices, four different host nodes: no two workers shared one.
  EXPECT_EQ(hostNodes.size(), ids.size());
  // Each device's requests from one host node, one after another, would change node at most
  // three times.
  EXPECT_GT(order.size(), ids.size()) << "the workers did not load at once";
}

}  // namespace
}  // namespace ostrane::cli
