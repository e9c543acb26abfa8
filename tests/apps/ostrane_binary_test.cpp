// The built `ostrane` program against the simulated devices of the sim driver: the event stream
// of the demo download, a batch with a silent device, settings saved and restored, bad input,
// and the driver catalogue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"

extern char** environ;

namespace ostrane::cli {
namespace {

using testing::Fixture;
using testing::ReadAll;
using testing::TempDir;

const std::string kBinary = std::string(OSTRANE_BINARY_DIR) + "/apps/ostrane/ostrane";
const std::string kDemoXif = std::string(OSTRANE_EXAMPLES) + "/demo.xif";
const std::string kDemoNxe = std::string(OSTRANE_EXAMPLES) + "/demo.nxe";

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with its output in files of dir and its configuration directory inside dir,
// so that nothing of the user's own configuration takes part. The program ends by itself: the
// simulated channel runs on simulated time.
ProgramRun RunOstrane(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), kBinary);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + dir.File("config")};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string(*e).starts_with("XDG_CONFIG_HOME=")) environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string outPath = dir.File("stdout");
  const std::string errPath = dir.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, kBinary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << kBinary;
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
  return run;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// A registry root in dir with the driver "trio": the three devices of trio-devices.def.
std::string TrioRegistry(const TempDir& dir) {
  const auto driver = dir.path() / "registry" / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "LonWorks" /
                      "DeviceDrivers" / "trio";
  std::filesystem::create_directories(driver);
  dir.Write("registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/trio/definition",
            "channel = sim\ndevices = " + Fixture("trio-devices.def") + "\n");
  return dir.File("registry");
}

TEST(OstraneBinaryTest, TheDemoDownloadGivesTheExpectedEventStream) {
  TempDir dir;
  const ProgramRun run =
      RunOstrane(dir, {"download", "--driver", "sim", "--neuron-id", "0102030405AB", "--xif",
                       kDemoXif, "--nxe", kDemoNxe, "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(JsonLines(run.out), JsonLines(ReadAll(Fixture("demo-download.jsonl"))));
}

TEST(OstraneBinaryTest, ABatchWithASilentDeviceLoadsTheOthersAndFailsWithIt) {
  TempDir dir;
  const std::string registry = TrioRegistry(dir);
  const std::vector<std::string> args = {
      "download",     "--registry-root", registry,      "--driver",     "trio",
      "--neuron-id",  "0102030405AB",    "--neuron-id", "0102030405AC", "--neuron-id",
      "0102030405AD", "--xif",           kDemoXif,      "--nxe",        kDemoNxe};

  std::vector<std::string> jsonArgs = args;
  jsonArgs.push_back("--json");
  const ProgramRun json = RunOstrane(dir, jsonArgs);
  EXPECT_EQ(json.status, 12) << json.err;
  std::vector<nlohmann::json> devices;
  for (const auto& o : JsonLines(json.out)) {
    if (o.contains("device")) devices.push_back(o);
  }
  ASSERT_EQ(devices.size(), 3u);
  const char* ids[] = {"0102030405AB", "0102030405AC", "0102030405AD"};
  const int results[] = {0, 12, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(devices[i]["device"], ids[i]);
    EXPECT_EQ(devices[i]["result"], results[i]);
  }
  // Every data byte of the image, as counted before the download, was written to each device
  // that answered.
  EXPECT_EQ(devices[0]["bytesWritten"], 517);
  EXPECT_EQ(devices[1]["bytesWritten"], 0);
  EXPECT_EQ(JsonLines(json.out).back(),
            (nlohmann::json{{"result", 12}, {"message", "Device does not respond to request."}}));

  const ProgramRun plain = RunOstrane(dir, args);
  EXPECT_EQ(plain.status, 12);
  EXPECT_TRUE(plain.out.starts_with("Neuron ID     Result  Message"));
  EXPECT_NE(plain.out.find("0102030405AC      12  Device does not respond to request.      0"),
            std::string::npos);
  EXPECT_NE(plain.err.find("[error] 24 Device does not respond.\n"), std::string::npos);
  EXPECT_NE(plain.err.find("ostrane: 1 of 3 downloads failed, the first with result 12: "
                           "Device does not respond to request.\n  no answer to three status "
                           "queries\n"),
            std::string::npos);
}

TEST(OstraneBinaryTest, SettingsAreSavedShownAndRestored) {
  TempDir dir;
  const std::string key = dir.Write("key", "0123456789AB\n");
  const std::string saved = dir.File("site.conf");
  const ProgramRun first =
      RunOstrane(dir, {"download", "--driver", "sim", "--neuron-id", "0102030405AB", "--xif",
                       kDemoXif, "--nxe", kDemoNxe, "--local-address-type", "set",
                       "--auth-key-file", key, "--save-settings", saved, "--quiet"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  struct stat status {};
  ASSERT_EQ(stat(saved.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const ProgramRun shown = RunOstrane(dir, {"settings", "show", saved});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("driverName=sim\n"), std::string::npos);
  EXPECT_NE(shown.out.find("neuronID=0102030405AB\n"), std::string::npos);
  EXPECT_NE(shown.out.find("authKey=********\n"), std::string::npos);

  // Everything comes from the document now: the same download, event for event.
  const ProgramRun restored = RunOstrane(dir, {"download", "--settings", saved, "--json"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(JsonLines(restored.out), JsonLines(ReadAll(Fixture("demo-download.jsonl"))));
  for (const ProgramRun* run : {&first, &shown, &restored}) {
    EXPECT_EQ(run->out.find("0123456789AB"), std::string::npos);
    EXPECT_EQ(run->err.find("0123456789AB"), std::string::npos);
  }
}

TEST(OstraneBinaryTest, BadInputIsOneLineAndStatus64) {
  TempDir dir;
  const std::string ids = dir.Write("ids.txt", "0102030405AB\n0102030405XY\n");
  const std::string settings = dir.Write("bad.conf", "# site\ndriverName=sim\nretry=3\n");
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
       "settings, info)\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunOstrane(dir, c.args);
    EXPECT_EQ(run.status, 64) << c.args.back();
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST(OstraneBinaryTest, DriversListsTheCatalogueWithTheBuiltInSimDriver) {
  TempDir dir;
  const std::string registry = TrioRegistry(dir);
  std::filesystem::create_directories(std::filesystem::path(registry) / "HKEY_LOCAL_MACHINE" /
                                      "SOFTWARE" / "LonWorks" / "DeviceDrivers" / "ip852");
  const ProgramRun run = RunOstrane(dir, {"drivers", "--registry-root", registry});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "ip852\nsim\ntrio\n");

  // A fresh machine: no registry at all, the default root, and still the sim driver.
  const ProgramRun fresh = RunOstrane(dir, {"drivers", "--json"});
  EXPECT_EQ(fresh.out, "{\"drivers\":[\"sim\"]}\n");
}

TEST(OstraneBinaryTest, FileIdentificationOfTheExamples) {
  TempDir dir;
  const ProgramRun xif = RunOstrane(dir, {"xif", kDemoXif});
  EXPECT_EQ(xif.status, 0);
  EXPECT_EQ(xif.out, "Neuron Chip model: 14\nFirmware version: 16\nProgram ID: 9FFFFF05010A0401\n");
  const ProgramRun nxe = RunOstrane(dir, {"nxe", kDemoNxe});
  EXPECT_EQ(nxe.out, "Program ID: 9FFFFF05010A0401\n");
}

}  // namespace
}  // namespace ostrane::cli
