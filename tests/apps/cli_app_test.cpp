// The commands run in-process, on a network where the interface opens but no device answers.
#include "apps/ostrane/cli_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace ostrane::cli {
namespace {

using testing::CliHarness;
using testing::CliResult;
using testing::Fixture;
using testing::ReadAll;
using testing::TempDir;

// Parses each stdout line of a --json run as its own object. A line that is not JSON, an empty one
// included, makes nlohmann throw, which fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// Keeps the "code" of each object that has one, in output order. Objects without a code, such as
// summaries, are skipped.
std::vector<int> Codes(const std::vector<nlohmann::json>& objects) {
  std::vector<int> codes;
  for (const auto& o : objects) {
    if (o.contains("code")) codes.push_back(o["code"].get<int>());
  }
  return codes;
}

// The base download uses the "fake" driver and the fixture files. `more` goes after them, so a
// test adds only the device IDs and options.
std::vector<std::string> DownloadArgs(std::vector<std::string> more) {
  std::vector<std::string> args = {
      "download", "--driver", "fake", "--xif", Fixture("cli.xif"), "--nxe", Fixture("cli.nxe")};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// True only for text ending in its one newline: "a\n" passes, while "" and "a\nb\n" fail.
bool IsOneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

// Every usage mistake gives status 64 and exactly one stderr line, and the driver is never opened.
TEST(CliAppTest, UsageErrorsAreOneLineAndStatus64) {
  TempDir dir;
  const std::string badSettings = dir.Write("bad.conf", "driverName=fake\nneuronID=0102ZZ\n");
  const struct {
    std::vector<std::string> args;
    std::string error;  // the whole line, or its start when it ends in "..."
  } cases[] = {
      {{},
       "ostrane: a command is required (commands: download, xif, nxe, drivers, settings, info, "
       "discover); ostrane --help describes them"},
      {{"download", "--retries", "x"}, "ostrane: --retries: value 'x' is not a number"},
      {{"download", "--bogus"}, "ostrane: The following argument was not expected: --bogus"},
      {{"download", "--auth-key", "0123456789AB"},
       "ostrane: --auth-key: the key is never taken from the command line; give --auth-key-file "
       "or a settings document"},
      {{"download", "--settings", dir.File("absent.conf")},
       "ostrane: " + dir.File("absent.conf") + ": cannot read: No such file or directory"},
      {{"download", "--neuron-id", "0102030405AB", "--neuron-id", "01G2"},
       "ostrane: --neuron-id: Neuron ID '01G2' is not 12 hexadecimal digits ..."},
      {{"download", "--settings", badSettings}, "ostrane: " + badSettings + ":2: restore of ..."},
      {{"download", "--check-program-id", "--no-check-program-id"},
       "ostrane: --check-program-id and --no-check-program-id exclude each other"},
      {{"xif"}, "ostrane: FILE is required"},
      {{"settings"}, "ostrane: settings needs a command (commands: show, init)"},
      {{"info", "--jobs", "2"}, "ostrane: --jobs is taken by download, not info"},
      {{"discover", "--xif", "a.xif"}, "ostrane: --xif is taken by download, not discover"},
      {{"settings", "list"}, "ostrane: unknown command 'list' (commands: show, init)"},
  };
  // A fresh harness per case keeps each case's open count on its own.
  for (const auto& c : cases) {
    CliHarness cli;
    const CliResult result = cli.Run(c.args);
    // The last argument names the case in failure messages; the empty command line shows as
    // "(none)".
    const std::string label = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(result.status, 64) << label;
    EXPECT_TRUE(IsOneLine(result.err)) << label << ": " << result.err;
    // A trailing "..." makes the check a prefix match on the expected text with those three
    // characters removed. This lets the quoted-ID and settings-line cases differ after the prefix.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(result.err.starts_with(c.error.substr(0, c.error.size() - 3)))
          << label << ": " << result.err;
    } else {
      EXPECT_EQ(result.err, c.error + "\n") << label;
    }
    // No case opens the driver: every mistake is caught before it.
    EXPECT_EQ(cli.library().opens, 0) << label;
  }
}

// Each command's --help exits 0 with the usage on stdout and writes nothing to stderr.
TEST(CliAppTest, HelpOnEveryCommand) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"download", "--help"},
                                               {"xif", "--help"},
                                               {"nxe", "--help"},
                                               {"drivers", "--help"},
                                               {"settings", "--help"},
                                               {"settings", "show", "--help"},
                                               {"settings", "init", "--help"}}) {
    CliHarness cli;
    const CliResult result = cli.Run(args);
    EXPECT_EQ(result.status, 0) << args.front();
    EXPECT_NE(result.out.find("Usage: ostrane"), std::string::npos) << args.front();
    EXPECT_EQ(result.err, "");
  }
  CliHarness cli;
  // download's help lists the ID-file option with its FILE argument.
  EXPECT_NE(cli.Run({"download", "--help"}).out.find("--neuron-ids-file FILE"), std::string::npos);
  // The dry run and discovery list only what they use of download's options.
  const std::string info = cli.Run({"info", "--help"}).out;
  EXPECT_NE(info.find("--retries"), std::string::npos);
  EXPECT_EQ(info.find("--jobs"), std::string::npos);
  const std::string discover = cli.Run({"discover", "--help"}).out;
  EXPECT_NE(discover.find("--domain"), std::string::npos);
  EXPECT_EQ(discover.find("--neuron-id"), std::string::npos);
  EXPECT_EQ(discover.find("--xif"), std::string::npos);
  // -V and --version both print a line starting with "ostrane " and exit 0.
  for (const char* flag : {"-V", "--version"}) {
    const CliResult version = cli.Run({flag});
    EXPECT_EQ(version.status, 0) << flag;
    EXPECT_TRUE(version.out.starts_with("ostrane ")) << flag << ": " << version.out;
  }
}

// xif prints the chip model, firmware version and program ID. nxe --json gives one object with
// result 0.
TEST(CliAppTest, FileIdentification) {
  CliHarness cli;
  CliResult xif = cli.Run({"xif", Fixture("cli.xif")});
  EXPECT_EQ(xif.status, 0);
  EXPECT_EQ(xif.out, "Neuron Chip model: 14\nFirmware version: 16\nProgram ID: 80000C503C030456\n");

  CliResult nxe = cli.Run({"nxe", "--json", Fixture("cli.nxe")});
  EXPECT_EQ(nxe.status, 0);
  EXPECT_EQ(nlohmann::json::parse(nxe.out), (nlohmann::json{{"file", Fixture("cli.nxe")},
                                                            {"programID", "80000C503C030456"},
                                                            {"result", 0},
                                                            {"message", ""}}));

  TempDir dir;
  const std::string missing = dir.File("missing.xif");
  CliResult failed = cli.Run({"xif", missing});
  // The exit status is the result number, 8. The message adds an indented line with the system's
  // reason.
  EXPECT_EQ(failed.status, 8);
  EXPECT_EQ(failed.err, "ostrane: " + missing +
                            ": result 8: Error opening or reading xif file.\n  XIF file " +
                            missing + ": No such file or directory\n");
  // A directory given as the XIF file also fails with 8, and names the path in its detail line.
  const CliResult folder = cli.Run({"xif", dir.path().string()});
  EXPECT_EQ(folder.status, 8);
  EXPECT_NE(folder.err.find("\n  XIF file " + dir.path().string() + ": "), std::string::npos)
      << folder.err;
  // Reading the XIF fixture as an NXE fails with 10. In --json the result is reported on stdout,
  // and the status still matches it.
  CliResult failedJson = cli.Run({"nxe", "--json", Fixture("cli.xif")});
  EXPECT_EQ(failedJson.status, 10);
  EXPECT_EQ(nlohmann::json::parse(failedJson.out)["result"], 10);
}

// Each input file given a FIFO without a writer (whose plain open would wait for ever) and
// /dev/zero (whose reading never ends): every command must end at once with its failure.
TEST(CliAppTest, EveryInputRefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  // The FIFO is made with mode 0600 and no writer. ASSERT stops the test here, since every case
  // below needs it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both odd inputs go through every case: options that read a file, the two identification
  // commands and the two image files of a download.
  for (const std::string& odd : {fifo, std::string("/dev/zero")}) {
    const struct {
      std::vector<std::string> args;
      int status;
      std::string error;  // the start of the one line on stderr; empty: a download's events
    } cases[] = {
        {{"download", "--settings", odd}, 64, odd + ": cannot read: not a regular file"},
        {{"download", "--neuron-ids-file", odd}, 64, odd + ": cannot read: not a regular file"},
        {{"download", "--auth-key-file", odd}, 64, odd + ": cannot read: not a regular file"},
        {{"settings", "show", odd}, 64, odd + ": cannot read: not a regular file"},
        {{"xif", odd}, 8, odd + ": result 8: "},
        {{"nxe", odd}, 10, odd + ": result 10: "},
        {{"download", "--driver", "fake", "--neuron-id", "0102030405AB", "--xif", odd, "--nxe",
          Fixture("cli.nxe")},
         8,
         ""},
        {{"download", "--driver", "fake", "--neuron-id", "0102030405AB", "--xif",
          Fixture("cli.xif"), "--nxe", odd},
         10,
         ""},
    };
    // Only the status is always checked. The stderr start is checked just when the case gives one.
    for (const auto& c : cases) {
      CliHarness cli;
      const CliResult result = cli.Run(c.args);
      EXPECT_EQ(result.status, c.status) << c.args[1] << ' ' << odd << ": " << result.err;
      if (!c.error.empty()) {
        EXPECT_TRUE(result.err.starts_with("ostrane: " + c.error)) << result.err;
      }
    }
  }
}

// A Neuron ID file of one huge line is refused by its line bound, and a long bad ID is quoted
// only in part.
TEST(CliAppTest, ANeuronIdFileCannotFloodTheErrorWithItsContent) {
  TempDir dir;
  // One line of a million 'A' characters with no newline, and a 1000-character ID on a line of its
  // own.
  const std::string huge = dir.Write("huge.ids", std::string(1'000'000, 'A'));
  const std::string longId = dir.Write("long.ids", std::string(1000, 'A') + "\n");
  CliHarness cli;
  const CliResult refused = cli.Run(DownloadArgs({"--neuron-ids-file", huge}));
  EXPECT_EQ(refused.status, 64);
  EXPECT_EQ(refused.err, "ostrane: " + huge + ":1: line longer than 1024 characters\n");
  const CliResult quoted = cli.Run(DownloadArgs({"--neuron-ids-file", longId}));
  EXPECT_EQ(quoted.status, 64);
  EXPECT_TRUE(IsOneLine(quoted.err)) << quoted.err;
  // The quoted ID keeps its first 32 characters and then "...", so the whole error stays under 300
  // characters.
  EXPECT_LT(quoted.err.size(), 300u) << quoted.err;
  EXPECT_NE(quoted.err.find("Neuron ID '" + std::string(32, 'A') + "...' is not 12 hexadecimal"),
            std::string::npos)
      << quoted.err;
}

TEST(CliAppTest, DriversListsTheCatalogueOfTheRegistryRoot) {
  TempDir dir;
  // Each driver is a directory under the registry path of the directory registry. The listing puts
  // alpha first although beta is created first.
  for (const char* name : {"beta", "alpha"}) {
    std::filesystem::create_directories(dir.path() / "HKEY_LOCAL_MACHINE" / "SOFTWARE" /
                                        "LonWorks" / "DeviceDrivers" / name);
  }
  CliHarness cli;
  const CliResult plain = cli.Run({"drivers", "--registry-root", dir.path().string()});
  EXPECT_EQ(plain.status, 0);
  // Neither driver has a definition, so the channel shows "-" and the location gives the reason.
  EXPECT_EQ(plain.out,
            "alpha  -  (driver 'alpha' has no definition)\n"
            "beta   -  (driver 'beta' has no definition)\n");
  const CliResult names = cli.Run({"drivers", "--names", "--registry-root", dir.path().string()});
  EXPECT_EQ(names.out, "alpha\nbeta\n");
  const CliResult json = cli.Run({"drivers", "--json", "--registry-root", dir.path().string()});
  // --json gives the sorted names in "drivers" and one object per driver in "details"; index 1 is
  // beta.
  EXPECT_EQ(nlohmann::json::parse(json.out)["drivers"], (nlohmann::json{"alpha", "beta"}));
  EXPECT_EQ(
      nlohmann::json::parse(json.out)["details"][1],
      (nlohmann::json{
          {"name", "beta"}, {"channel", "-"}, {"where", "(driver 'beta' has no definition)"}}));
  // --json and --names together are a usage error.
  EXPECT_EQ(cli.Run({"drivers", "--json", "--names"}).status, 64);
  // Without --registry-root the command uses the harness's default root, which holds no drivers,
  // so nothing is printed.
  const CliResult empty = cli.Run({"drivers"});
  // The services factory records the root it was given, which shows the default was used.
  EXPECT_EQ(cli.usedRegistryRoot, cli.defaultRegistryRoot);
  EXPECT_EQ(empty.out, "");
}

// init writes the defaults, the default key included, with mode 0600 and refuses to overwrite
// without --force. show fills what a document lacks with defaults and masks the key.
TEST(CliAppTest, SettingsInitWritesPrivateDefaultsAndShowMasksTheKey) {
  TempDir dir;
  const std::string path = dir.File("site.conf");
  CliHarness cli;
  ASSERT_EQ(cli.Run({"settings", "init", path}).status, 0);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // Only the permission bits are compared: owner read and write, nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_NE(ReadAll(path).find("auhlXbg=R9X1H2L9G8Q3\n"), std::string::npos);

  const CliResult again = cli.Run({"settings", "init", path});
  EXPECT_EQ(again.status, 64);
  EXPECT_EQ(again.err, "ostrane: " + path + ": already exists; --force replaces it\n");
  EXPECT_EQ(cli.Run({"settings", "init", "--force", path}).status, 0);

  const std::string partial = dir.Write("partial.conf", "driverName=sim\nauthKey=0123456789AB\n");
  const CliResult shown = cli.Run({"settings", "show", partial});
  EXPECT_EQ(shown.status, 0);
  // A value the document gives is printed plainly. A value taken from the defaults follows a "#
  // default" line.
  EXPECT_NE(shown.out.find("driverName=sim\n# default\nrepeatTimer=4\n"), std::string::npos);
  EXPECT_NE(shown.out.find("\n# authKey=******** (never shown)\n"), std::string::npos);
  EXPECT_EQ(shown.out.find("0123456789AB"), std::string::npos);

  // The listing is a settings document giving the values it shows; the masked key is no value.
  const std::string listing = dir.Write("listing.conf", shown.out);
  const CliResult reshown = cli.Run({"settings", "show", listing});
  EXPECT_EQ(reshown.status, 0) << reshown.err;
  // Lines starting with '#' are dropped, so the default markers and the masked key take no part in
  // the comparison.
  const auto withoutComments = [](const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("#")) kept += line + "\n";
    }
    return kept;
  };
  EXPECT_EQ(withoutComments(reshown.out), withoutComments(shown.out));
  EXPECT_EQ(withoutComments(shown.out).find("authKey"), std::string::npos);
  // The listing holds no authKey line, so the second read falls back to the default key and says
  // so, still masked.
  EXPECT_NE(reshown.out.find("\n# authKey=******** (the default; never shown)\n"),
            std::string::npos);
  const auto json = nlohmann::json::parse(cli.Run({"settings", "show", "--json", partial}).out);
  // JSON masks the key the same way. Unset fields take defaults, for example retries 3, and
  // "defaults" lists 13 entries.
  EXPECT_EQ(json["settings"]["authKey"], "********");
  EXPECT_EQ(json["settings"]["retries"], 3);
  EXPECT_EQ(json["settings"]["errorIfNotCompliant"], false);
  EXPECT_EQ(json["defaults"].size(), 13u);
}

// One device with no answer: status 12 and the event codes in the order shown. The second-to-last
// object is the device's summary, and the last is the run's result.
TEST(CliAppTest, OneAbsentDeviceGivesItsEventsAndResult) {
  CliHarness cli;
  const CliResult result = cli.Run(DownloadArgs({"--neuron-id", "0102030405AB", "--json"}));
  EXPECT_EQ(result.status, 12);
  const auto objects = JsonLines(result.out);
  EXPECT_EQ(Codes(objects), (std::vector<int>{0, 18, 1, 2, 24, 19}));
  ASSERT_GE(objects.size(), 2u);
  // The device's summary, as a batch gives it: every request the library was asked to send.
  const auto& device = objects[objects.size() - 2];
  EXPECT_EQ(device["device"], "0102030405AB");
  EXPECT_EQ(device["result"], 12);
  EXPECT_EQ(device["bytesWritten"], 0);
  // The summary's request count equals what the fake library counted, and at least one request was
  // sent.
  EXPECT_EQ(device["requests"], cli.library().deviceRequests);
  EXPECT_GT(cli.library().deviceRequests, 0);
  const auto& last = objects.back();
  EXPECT_EQ(last["result"], 12);
  EXPECT_EQ(last["message"], "Device does not respond to request.");
  EXPECT_TRUE(last["cause"].get<std::string>().starts_with("no answer to three status queries; "))
      << last;
  EXPECT_EQ(last["state"], "device untouched");
  // The run's summary covers one device, failed, with none left unstarted.
  EXPECT_EQ(last["summary"], (nlohmann::json{{"devices", 1},
                                             {"succeeded", 0},
                                             {"current", 0},
                                             {"failed", 1},
                                             {"notStarted", nlohmann::json::array()}}));
  EXPECT_EQ(result.err, "");
  // The driver is opened and closed exactly once.
  EXPECT_EQ(cli.library().opens, 1);
  EXPECT_EQ(cli.library().closes, 1);
}

TEST(CliAppTest, ABatchOpensTheDriverOnceAndReportsEachDevice) {
  TempDir dir;
  // The "# spare" line is skipped, so the file gives two IDs. With the one on the command line the
  // batch has three devices.
  const std::string ids = dir.Write("ids.txt", "0102030405AC\n# spare\n0102030405AD\n");
  CliHarness cli;
  const CliResult result =
      cli.Run(DownloadArgs({"--neuron-id", "0102030405AB", "--neuron-ids-file", ids}));
  // All three fail as absent, so the batch exits with the first result, 12.
  EXPECT_EQ(result.status, 12);
  EXPECT_EQ(cli.library().opens, 1);
  // The driver opened by the tool stays open across the devices: no device opens or closes it.
  EXPECT_EQ(result.err.find("Opening driver"), std::string::npos);
  EXPECT_EQ(result.err.find("Closing driver"), std::string::npos);
  // Four events per device, each failed device's line with its five causes, the batch's line.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 3 * 4 + 3 * (1 + 5) + 1);
  EXPECT_NE(result.err.find("[message] 0 Starting download of [0102030405AD] ...\n"),
            std::string::npos);
  EXPECT_NE(result.err.find("ostrane: download of [0102030405AD] failed: result 12: Device does "
                            "not respond to request.\n  no answer to three status queries\n  "
                            "check: the Neuron ID"),
            std::string::npos);
  // The batch ends with one line counting the failures and naming the first failure's result.
  EXPECT_TRUE(result.err.ends_with(
      "ostrane: 3 of 3 downloads failed, the first with result 12: Device does not "
      "respond to request.\n"));
  // stdout holds a table headed "Neuron ID ", with one row per device giving its result and
  // message.
  EXPECT_TRUE(result.out.starts_with("Neuron ID "));
  EXPECT_NE(result.out.find("0102030405AD      12  Device does not respond to request."),
            std::string::npos);
}

TEST(CliAppTest, APcapFileThatCannotBeWrittenIsAMistakeFoundBeforeTheDriverOpens) {
  TempDir dir;
  CliHarness cli;
  const std::string path = dir.File("missing/trace.pcap");
  // The pcap path's directory does not exist, so the option is a usage error.
  const CliResult result = cli.Run(DownloadArgs({"--neuron-id", "0102030405AB", "--pcap", path}));
  EXPECT_EQ(result.status, 64);
  EXPECT_EQ(result.err,
            "ostrane: --pcap: " + path + ": cannot be written: No such file or directory\n");
  EXPECT_EQ(cli.library().opens, 0);
  // openedNames is empty, so no open was even attempted, not just none that succeeded.
  EXPECT_TRUE(cli.library().openedNames.empty());

  // A file that can be written is left as it was until the driver writes it.
  const std::string writable = dir.File("trace.pcap");
  // A writable path lets the download go on and open the driver.
  cli.Run(DownloadArgs({"--neuron-id", "0102030405AB", "--pcap", writable}));
  EXPECT_EQ(cli.library().opens, 1);
  EXPECT_FALSE(std::filesystem::exists(writable)) << "the fake library writes no trace";
}

// The fake library refuses any driver but "fake", so "nowhere" fails to open. The batch stops with
// status 3 and writes one JSON object.
TEST(CliAppTest, ABatchStopsWhenTheDriverCannotOpen) {
  CliHarness cli;
  const CliResult result = cli.Run({"download", "--driver", "nowhere", "--xif", Fixture("cli.xif"),
                                    "--nxe", Fixture("cli.nxe"), "--neuron-id", "0102030405AB",
                                    "--neuron-id", "0102030405AC", "--json"});
  EXPECT_EQ(result.status, 3);
  const auto objects = JsonLines(result.out);
  ASSERT_EQ(objects.size(), 1u) << result.out;
  EXPECT_EQ(objects[0]["result"], 3);
  EXPECT_EQ(objects[0]["message"], "Cannot open driver.");
  EXPECT_EQ(objects[0]["state"], "device untouched");
  // Both devices are listed as not started, and the reason names the driver failure.
  EXPECT_EQ(objects[0]["summary"]["notStarted"], (nlohmann::json{"0102030405AB", "0102030405AC"}));
  EXPECT_EQ(objects[0]["summary"]["notStartedReason"],
            "stopped after a fatal batch error: the driver did not open");
  // No device was asked anything.
  EXPECT_EQ(cli.library().deviceRequests, 0);
}

TEST(CliAppTest, AParallelBatchNamesEachDriverThatLoadsOneDeviceAtATime) {
  // A network interface is held by one opening; the workers share an IP-852 channel, and each
  // builds a simulated network of its own, unless a state file keeps it between openings.
  TempDir dir;
  // One driver per channel kind; sim2 differs from sim1 only by its state file.
  const std::pair<const char*, const char*> drivers[] = {
      {"usb1", "channel = usb\ntty = /dev/null\n"},
      {"ip1", "channel = ip852\npeer = 127.0.0.1\n"},
      {"lonnet1", "channel = lonnet\ninterface = lon0\n"},
      {"sim1", "channel = sim\n"},
      {"sim2", "channel = sim\nstate-file = state.bin\n"},
  };
  std::vector<std::string> args =
      DownloadArgs({"--registry-root", dir.File("registry"), "--jobs", "4", "--json"});
  // Removes "--driver" "fake" from DownloadArgs, so only the registry drivers below are given.
  args.erase(args.begin() + 1, args.begin() + 3);  // not the one driver "fake"
  // Each driver gets a registry key holding its definition file, and a --driver option naming it.
  for (const auto& [name, definition] : drivers) {
    const std::string key =
        std::string("registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/") + name;
    std::filesystem::create_directories(dir.path() / key);
    dir.Write(key + "/definition", definition);
    args.insert(args.end(), {"--driver", name});
  }
  // Ten devices, more than the four jobs.
  for (const char* id :
       {"0102030405A1", "0102030405A2", "0102030405A3", "0102030405A4", "0102030405A5",
        "0102030405A6", "0102030405A7", "0102030405A8", "0102030405A9", "0102030405AA"}) {
    args.insert(args.end(), {"--neuron-id", id});
  }
  CliHarness cli;
  const CliResult result = cli.Run(args);
  std::vector<std::string> notes;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    // Only the "note: " lines are compared.
    if (line.starts_with("note: ")) notes.push_back(line);
  }
  const std::string serial =
      "' loads one device at a time: its devices load one after another, "
      "whatever --jobs says";
  // Notes appear for usb1, lonnet1 and sim2 in the order given, and none for ip1 or sim1.
  EXPECT_EQ(notes, (std::vector<std::string>{"note: driver 'usb1" + serial,
                                             "note: driver 'lonnet1" + serial,
                                             "note: driver 'sim2" + serial}))
      << result.err;
}

TEST(CliAppTest, SettingsAreSavedPrivatelyAndRestoredUnderTheOptions) {
  TempDir dir;
  const std::string keyFile = dir.Write("key", "0123456789AB\n");
  const std::string saved = dir.File("saved.conf");
  CliHarness cli;
  // The first run saves its settings, the key read from a file included, and passes the pcap path
  // to the services.
  const CliResult first =
      cli.Run(DownloadArgs({"--neuron-id", "0102030405AB", "--retries", "15", "--auth-key-file",
                            keyFile, "--save-settings", saved, "--pcap", dir.File("t.pcap")}));
  EXPECT_EQ(first.status, 12);
  EXPECT_EQ(cli.usedPcapPath, dir.File("t.pcap"));
  struct stat status {};
  ASSERT_EQ(stat(saved.c_str(), &status), 0);
  // The saved document holds the key, so it is written with mode 0600.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::string text = ReadAll(saved);
  EXPECT_NE(text.find("driverName=fake\n"), std::string::npos);
  EXPECT_NE(text.find("retries=15\n"), std::string::npos);
  EXPECT_NE(text.find("neuronID=0102030405AB\n"), std::string::npos);
  EXPECT_NE(text.find("xifFullPathName=" + Fixture("cli.xif") + "\n"), std::string::npos);
  EXPECT_NE(text.find("authKey=0123456789AB\n"), std::string::npos);

  // Restored, with one option on top: the restored driver and files are used, the option wins.
  const CliResult second =
      cli.Run({"download", "--settings", saved, "--neuron-id", "0102030405CD", "--json"});
  EXPECT_EQ(second.status, 12);
  const auto objects = JsonLines(second.out);
  EXPECT_EQ(objects.front()["description"], "Starting download of [0102030405CD] ...");
  // The restored run reaches the same absent-device events as a fully given one.
  EXPECT_EQ(Codes(objects), (std::vector<int>{0, 18, 1, 2, 24, 19}));
  // The key is in the saved file but never in either run's stdout or stderr.
  for (const CliResult* run : {&first, &second}) {
    EXPECT_EQ(run->out.find("0123456789AB"), std::string::npos);
    EXPECT_EQ(run->err.find("0123456789AB"), std::string::npos);
  }
}

TEST(CliAppTest, AFaultOfTheDriverLibraryIsStatus70WithItsText) {
  CliHarness cli;
  // VkSetLdvDllName then throws. The exception's text becomes the one error line, and the status
  // is 70.
  cli.library().loadFails = true;
  const CliResult result = cli.Run(DownloadArgs({"--neuron-id", "0102030405AB", "--json"}));
  EXPECT_EQ(result.status, 70);
  EXPECT_EQ(result.err, "ostrane: ldv_32.dll cannot be loaded\n");
}

// A damaged image ends the download before the device is asked anything, and the message
// points at the line.
TEST(CliAppTest, ABadNxeLineIsNamedAndNoRequestIsSent) {
  TempDir dir;
  // Three data records and an end record, of which the third is the one the reader rejects.
  const std::string nxe = dir.Write("damaged.nxe",
                                    ":01F00000010E\r\n:08F00D0080000C503C03045686\r\n"
                                    ":04F10000DEADBEEFD4\r\n:00000001FF\r\n");
  CliHarness cli;
  const CliResult result = cli.Run({"download", "--driver", "fake", "--xif", Fixture("cli.xif"),
                                    "--nxe", nxe, "--neuron-id", "0102030405AB"});
  // The status is the result, 27. The message names the file and line of the bad record.
  EXPECT_EQ(result.status, 27);
  EXPECT_NE(
      result.err.find("result 27: Error reading NXE file. (" + nxe + ":3: not a valid record)"),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("  device untouched: nothing was sent; fix " + nxe + ":3\n"),
            std::string::npos)
      << result.err;
  // Nothing was sent, so the error gives no partial-image or rerun advice.
  EXPECT_EQ(result.err.find("partial image"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("run the download again"), std::string::npos) << result.err;
  // No request reached the device.
  EXPECT_EQ(cli.library().deviceRequests, 0);

  // The dry run judges the image as the download does.
  CliHarness dry;
  // A separate harness, so its request count starts at zero.
  const CliResult info = dry.Run({"info", "--driver", "fake", "--xif", Fixture("cli.xif"), "--nxe",
                                  nxe, "--neuron-id", "0102030405AB"});
  // info exits with the same result. The check line goes to stdout and the record's location goes
  // to stderr.
  EXPECT_EQ(info.status, 27);
  EXPECT_NE(info.out.find("Download checks:    fail, result 27: Error reading NXE file."),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.err.find("  NXE file " + nxe + ":3: not a valid record\n"), std::string::npos)
      << info.err;
  EXPECT_EQ(dry.library().deviceRequests, 0);
}

// Each case names every option the download lacks, in a fixed order, within one usage line.
TEST(CliAppTest, WhatADownloadLacksIsAUsageErrorNamingAllOfIt) {
  CliHarness cli;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {DownloadArgs({}),
       "ostrane: missing --neuron-id (or --neuron-ids-file) (give them, or a --settings document "
       "that holds them)\n"},
      {{"download", "--driver", "fake"},
       "ostrane: missing --neuron-id (or --neuron-ids-file), --xif, --nxe (give them, or a "
       "--settings document that holds them)\n"},
      {{"download", "--neuron-id", "0102030405AB", "--xif", Fixture("cli.xif")},
       "ostrane: missing --driver, --nxe (give them, or a --settings document that holds "
       "them)\n"},
      {{"download", "--driver", "fake", "--neuron-id", "0102030405AB", "--xif", Fixture("cli.xif")},
       "ostrane: missing --nxe (give them, or a --settings document that holds them)\n"},
  };
  for (const auto& c : cases) {
    const CliResult result = cli.Run(c.args);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.err, c.err);
  }
  // The count covers all four cases run on this harness: none opened the driver.
  EXPECT_EQ(cli.library().opens, 0);
}

}  // namespace
}  // namespace ostrane::cli
