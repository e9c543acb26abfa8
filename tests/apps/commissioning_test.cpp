// Commissioning a site with the built program on the simulated channel: every failed device's
// cause in both outputs, the report of every device and the resumed run it leads to, devices
// left alone when they already run the image, Neuron IDs listed twice, the log of a parallel
// batch, and devices a download left half-way as `info` and `discover` show them.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/ostrane/output/commissioning_report.h"
#include "cli_test_support.h"
#include "program_run.h"

namespace ostrane::cli {
namespace {

using testing::InstallDriver;
using testing::kDemoNxePath;
using testing::kDemoXifPath;
using testing::ReadAll;
using testing::RunProgram;
using testing::TempDir;

// Program ID that every site device holds before a download unless MakeSite is given another; it
// differs from kImageProgram, so with --skip-current a device holding it is never treated as
// current.
constexpr const char* kOldProgram = "9FFFFF0501090401";
// The ID a loaded device reports afterwards, which is what the report's program_id_after must
// show; MakeSite given this ID makes every device already hold the image's program.
constexpr const char* kImageProgram = "9FFFFF05010A0401";  // examples/demo.nxe

// A device like the demo device; extra lines change it.
std::string Device(const std::string& neuronId, const std::string& extra = {},
                   const std::string& programId = kOldProgram) {
  // `extra` goes after the fixed keys, so a caller adds fault, firmware or state lines to the
  // block; a blank line between blocks is left to the caller.
  return "[device]\nneuron-id = " + neuronId + "\nprogram-id = " + programId +
         "\nbuffer-codes = BB BB 22 35 35\nnv-count = 6\nalias-count = 1\ndomain = 2A 1 5\n" +
         extra;
}

// Twelve devices, 0102030405A1 to ...AC; three fail, each its own way: A3 never answers (12),
// A6 has firmware 17 where the XIF expects 16 (14), A9 refuses its third Write Memory (19).
struct Site {
  // In listing order A1 to AC, the same order as the IDs file and the definition, so ids[i - 1] is
  // device number i.
  std::vector<std::string> ids;
  // Path of the one-ID-per-line list handed to --neuron-ids-file.
  std::string idsFile;
  // Registry root under which driver "site" is installed; Download passes it to --registry-root.
  std::string registry;
};

// `programId` goes to all twelve devices alike; only the faults differ from device to device.
Site MakeSite(const TempDir& dir, const std::string& programId = kOldProgram) {
  Site site;
  std::string definition;
  for (int i = 1; i <= 12; ++i) {
    // i runs from 1 to 12, so hex[i] gives '1' to 'C': for example i = 10 gives 'A' and the ID
    // 0102030405AA.
    const char hex[] = "0123456789ABCDEF";
    const std::string id = std::string("0102030405A") + hex[i];
    site.ids.push_back(id);
    std::string extra;
    // Only devices 3, 6 and 9 get extra lines; the other nine are plain copies of the demo device
    // and are expected to succeed.
    if (i == 3) extra = "fault.silent-after = 0\n";
    if (i == 6) extra = "firmware = 17\n";
    if (i == 9) extra = "fault.fail-code = 0x6E\nfault.fail-occurrence = 3\n";
    // The trailing newline keeps each [device] block on lines of its own.
    definition += Device(id, extra, programId) + "\n";
  }
  std::string list;
  for (const std::string& id : site.ids) list += id + "\n";
  site.idsFile = dir.Write("site-ids.txt", list);
  // The driver runs on the simulated channel, and its devices are read from site.def, written into
  // the same temporary folder.
  site.registry = InstallDriver(
      dir, "site", "channel = sim\ndevices = " + dir.Write("site.def", definition) + "\n");
  return site;
}

// args[4] is the driver name "site"; one test overwrites that slot to name a driver that does not
// exist.
std::vector<std::string> Download(const Site& site, std::vector<std::string> extra) {
  std::vector<std::string> args = {"download",  "--registry-root", site.registry, "--driver",
                                   "site",      "--xif",           kDemoXifPath,  "--nxe",
                                   kDemoNxePath};
  // Options that a test adds come after the XIF and NXE paths.
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Each line must be a complete JSON object, or nlohmann::json::parse throws and the test fails;
// use it only on --json output or on JSON reports.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// Only per-device objects carry bytesWritten, so this drops the closing summary object and keeps
// one entry for each device run.
std::vector<nlohmann::json> DeviceObjects(const std::string& out) {
  std::vector<nlohmann::json> devices;
  for (nlohmann::json& o : JsonLines(out)) {
    if (o.contains("bytesWritten")) devices.push_back(std::move(o));
  }
  return devices;
}

// Strips a trailing '\r', so rows of a CRLF report (like the cut report built below) compare equal
// to plain strings.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CommissioningTest, EveryFailedDeviceHasItsCauseInThePlainAndTheJsonOutput) {
  TempDir dir;
  const Site site = MakeSite(dir);
  const auto plain =
      RunProgram(dir, Download(site, {"--neuron-ids-file", site.idsFile, "--quiet"}));
  // The exit status is the result of the first failure: A3's 12, as the summary line checked below
  // also says.
  EXPECT_EQ(plain.status, 12) << plain.err;
  const struct {
    std::string id;
    int result;
    std::string cause;
  } failures[] = {
      {"0102030405A3", 12, "  no answer to three status queries\n"},
      {"0102030405A6", 14, "  firmware version: XIF file expects 16, device has 17\n"},
      {"0102030405A9", 19,
       "  write of 5 bytes at 0xF008: refused by the device (failure response 0x0E)\n"
       "  device left application-less with a partial image (the records before the failure are "
       "in, the checksum no longer matches)\n  next: run the download again"},
  };
  // For each failure, find its header line on stderr, then compare the text that starts just after
  // that line's newline. Only f.cause.size() characters are compared, so the expected causes are a
  // prefix and further lines may follow.
  for (const auto& f : failures) {
    const std::string block =
        "ostrane: download of [" + f.id + "] failed: result " + std::to_string(f.result) + ": ";
    const auto at = plain.err.find(block);
    ASSERT_NE(at, std::string::npos) << plain.err;
    const auto causes = plain.err.find('\n', at) + 1;
    EXPECT_EQ(plain.err.compare(causes, f.cause.size(), f.cause), 0) << plain.err.substr(at);
  }
  EXPECT_TRUE(Contains(plain.err, "ostrane: 3 of 12 downloads failed, the first with result 12"));

  const auto json = RunProgram(dir, Download(site, {"--neuron-ids-file", site.idsFile, "--json"}));
  const auto devices = DeviceObjects(json.out);
  ASSERT_EQ(devices.size(), 12u) << json.out;
  // The same batch again, this time with one JSON object per device; the test runs in the same
  // folder and with the same registry.
  for (const auto& d : devices) {
    // Every failure has its cause, state and next step; success has none of the three.
    const bool failed = d["result"].get<int>() != 0;
    for (const char* field : {"cause", "state", "next"}) {
      EXPECT_EQ(d[field].is_string(), failed) << field << ' ' << d;
    }
  }
  // A3 never answered, so nothing was written to it: its state is "device untouched", and its next
  // step is to mend the cause rather than to download again.
  const auto absent = std::find_if(devices.begin(), devices.end(), [](const nlohmann::json& d) {
    return d["device"] == "0102030405A3";
  });
  ASSERT_NE(absent, devices.end());
  EXPECT_EQ((*absent)["state"], "device untouched");
  EXPECT_TRUE((*absent)["next"].get<std::string>().starts_with("mend the cause")) << *absent;
  // The last line is the batch summary; notStarted is empty because every device was tried.
  const auto last = JsonLines(json.out).back();
  EXPECT_EQ(last["result"], 12);
  EXPECT_EQ(last["summary"]["devices"], 12);
  EXPECT_EQ(last["summary"]["succeeded"], 9);
  EXPECT_EQ(last["summary"]["failed"], 3);
  EXPECT_EQ(last["summary"]["notStarted"], nlohmann::json::array());
}

TEST(CommissioningTest, ABatchWhoseDriverDoesNotOpenGivesTheReasonAndNamesEveryDevice) {
  TempDir dir;
  const Site site = MakeSite(dir);
  std::vector<std::string> args =
      Download(site, {"--neuron-id", site.ids[0], "--neuron-id", site.ids[1], "--json", "--report",
                      dir.File("site.json")});
  // Replaces "site" after --driver with a driver that is not installed, so the batch stops before
  // any device is touched.
  args[4] = "nothere";
  const auto run = RunProgram(dir, args);
  EXPECT_EQ(run.status, 3);
  const auto last = JsonLines(run.out).back();
  EXPECT_TRUE(Contains(last["cause"].get<std::string>(), "no driver 'nothere'")) << last;
  // notStarted names both requested devices, in the order they were given.
  EXPECT_EQ(last["summary"]["notStarted"],
            nlohmann::json(std::vector<std::string>(site.ids.begin(), site.ids.begin() + 2)));
  // The .json report still holds a row for each device, marked not started, with the fatal stop as
  // its message.
  const auto rows = JsonLines(ReadAll(dir.File("site.json")));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["status"], "not started");
  EXPECT_TRUE(rows[0]["message"].get<std::string>().starts_with("stopped after a fatal batch"));
}

TEST(CommissioningTest, TheReportRecordsEveryDeviceAndTheResumeLoadsWhatIsLeft) {
  TempDir dir;
  const Site site = MakeSite(dir);
  const std::string report = dir.File("site.csv");
  const auto first = RunProgram(dir, Download(site, {"--neuron-ids-file", site.idsFile, "--quiet",
                                                     "--verify", "--report", report}));
  EXPECT_EQ(first.status, 12) << first.err;
  const std::vector<std::string> lines = Lines(ReadAll(report));
  // A header line plus one row for each of the twelve devices.
  ASSERT_EQ(lines.size(), 13u) << ReadAll(report);
  EXPECT_EQ(lines[0],
            "neuron_id,driver,status,result,message,cause,state,verified,program_id_before,"
            "program_id_after,xif,nxe,nxe_sha256,start_utc,end_utc,requests,bytes");
  // Every row must carry the SHA-256 of the NXE file, as 64 hex characters.
  const std::string sha = FileSha256(kDemoNxePath);
  ASSERT_EQ(sha.size(), 64u);
  std::set<std::string> failed;
  // Column indices follow the header: 1 driver, 2 status, 5 cause, 6 state, 7 verified, 8/9
  // program ID before/after, 12 nxe_sha256, 13/14 UTC start/end, 16 bytes.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> row = SplitCsvLine(lines[i]);
    ASSERT_EQ(row.size(), 17u) << lines[i];
    EXPECT_EQ(row[1], "site");
    EXPECT_EQ(row[12], sha);
    EXPECT_TRUE(row[13].ends_with("Z") && row[14].ends_with("Z")) << lines[i];
    if (row[2] == "done") {
      EXPECT_EQ(row[7], "yes") << lines[i];
      EXPECT_EQ(row[8], kOldProgram) << lines[i];
      EXPECT_EQ(row[9], kImageProgram) << lines[i];
      EXPECT_NE(row[16], "0");
    } else {
      EXPECT_EQ(row[2], "failed") << lines[i];
      // A failed row needs at least one of cause or state filled in.
      EXPECT_FALSE(row[5].empty() && row[6].empty()) << lines[i];
      failed.insert(row[0]);
    }
  }
  EXPECT_EQ(failed, (std::set<std::string>{"0102030405A3", "0102030405A6", "0102030405A9"}));

  // A report cut short by an interrupt: the rows of the devices not started name the reason.
  std::string cut;
  // Keeps the header and the first five device rows (A1 to A5), each ending in CRLF as a report
  // does.
  for (std::size_t i = 0; i < 6; ++i) cut += lines[i] + "\r\n";
  // i runs from 6 to 12, so the rows name ids[5] to ids[11], that is A6 to AC, as not started
  // because of an interrupt.
  for (std::size_t i = 6; i <= 12; ++i) {
    cut += site.ids[i - 1] + ",site,not started,,interrupted,,device untouched,no,,,,,,,,0,0\r\n";
  }
  const std::string cutReport = dir.Write("cut.csv", cut);
  const auto resumed = RunProgram(
      dir, Download(site, {"--resume", cutReport, "--json", "--report", dir.File("resumed.json")}));
  std::vector<std::string> loaded;
  for (const auto& d : DeviceObjects(resumed.out)) loaded.push_back(d["device"]);
  // The failed device A3 among the first five, then the seven not started.
  EXPECT_EQ(loaded, (std::vector<std::string>{"0102030405A3", "0102030405A6", "0102030405A7",
                                              "0102030405A8", "0102030405A9", "0102030405AA",
                                              "0102030405AB", "0102030405AC"}));
  // The resumed run's own report has one row for each of the eight devices it loaded.
  EXPECT_EQ(JsonLines(ReadAll(dir.File("resumed.json"))).size(), 8u);

  // A report holding only the header and the first row (A1, which succeeded) leaves nothing to
  // resume, so the run is refused as a usage error, 64.
  const auto nothing = RunProgram(
      dir, Download(site, {"--resume",
                           dir.Write("all-done.csv", lines[0] + "\r\n" + lines[1] + "\r\n")}));
  EXPECT_EQ(nothing.status, 64);
  EXPECT_TRUE(Contains(nothing.err, "nothing to resume")) << nothing.err;
}

TEST(CommissioningTest, SkipCurrentLeavesAloneAConfiguredDeviceThatRunsTheImage) {
  TempDir dir;
  // Every device already holds the image's program ID, so with --skip-current both listed devices
  // should be left alone.
  const Site site = MakeSite(dir, kImageProgram);
  const auto run = RunProgram(dir, Download(site, {"--neuron-id", site.ids[0], "--neuron-id",
                                                   site.ids[1], "--skip-current", "--json"}));
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& d : DeviceObjects(run.out)) {
    // value() with a default of false treats a missing "current" key as not current.
    EXPECT_EQ(d.value("current", false), true) << d;
    EXPECT_EQ(d["bytesWritten"], 0) << d;
  }
  EXPECT_EQ(JsonLines(run.out).back()["summary"]["current"], 2);

  // On a device that holds another program, the first listing loads it and the second finds it
  // current (the simulated network lives as long as the run).
  const Site old = MakeSite(dir);
  // The same device is listed twice, which needs --allow-duplicates. The first entry loads it, and
  // the second sees the new program ID and skips it.
  const auto twice =
      RunProgram(dir, Download(old, {"--neuron-id", old.ids[0], "--neuron-id", old.ids[0],
                                     "--allow-duplicates", "--skip-current", "--json"}));
  const auto devices = DeviceObjects(twice.out);
  ASSERT_EQ(devices.size(), 2u) << twice.out;
  // A device that was loaded carries no "current" key at all, not a false one.
  EXPECT_FALSE(devices[0].contains("current"));
  EXPECT_GT(devices[0]["bytesWritten"].get<int>(), 0);
  EXPECT_EQ(devices[1]["current"], true);
}

// With --verify the program ID is not taken on its word. A device that holds the image's
// program ID but not its bytes differs and is loaded (and read back); listed again, it now holds
// the image, compares equal reading only, and is current and verified without a byte written.
TEST(CommissioningTest, SkipCurrentWithVerifyComparesTheMemoryAndLoadsOnlyWhatDiffers) {
  TempDir dir;
  const Site site = MakeSite(dir, kImageProgram);
  const std::string report = dir.File("compared.csv");
  const auto run = RunProgram(
      dir,
      Download(site, {"--neuron-id", site.ids[0], "--neuron-id", site.ids[0], "--allow-duplicates",
                      "--skip-current", "--verify", "--json", "--report", report}));
  EXPECT_EQ(run.status, 0) << run.err;
  const auto devices = DeviceObjects(run.out);
  ASSERT_EQ(devices.size(), 2u) << run.out;
  EXPECT_FALSE(devices[0].contains("current")) << devices[0];
  EXPECT_GT(devices[0]["bytesWritten"].get<int>(), 0);
  EXPECT_EQ(devices[1]["current"], true) << devices[1];
  EXPECT_EQ(devices[1]["bytesWritten"], 0);
  // The message of a skipped device ends with the count of bytes it compared, which shows the
  // memory was read rather than the ID trusted.
  EXPECT_TRUE(devices[1]["message"].get<std::string>().ends_with(" bytes compared)")) << devices[1];
  const std::vector<std::string> lines = Lines(ReadAll(report));
  // A header line plus one row for each of the two entries.
  ASSERT_EQ(lines.size(), 3u) << ReadAll(report);
  const std::vector<std::string> loaded = SplitCsvLine(lines[1]);
  const std::vector<std::string> current = SplitCsvLine(lines[2]);
  ASSERT_EQ(loaded.size(), 17u);
  ASSERT_EQ(current.size(), 17u);
  EXPECT_EQ(loaded[2], "done");
  EXPECT_EQ(loaded[7], "yes");
  EXPECT_EQ(current[2], "current");
  EXPECT_EQ(current[7], "yes") << "compared with the image";
  // The bytes column counts bytes written, which stays 0 for a device that was only compared.
  EXPECT_EQ(current[16], "0");
}

TEST(CommissioningTest, ANeuronIdListedTwiceIsRefusedNamingBothPlaces) {
  TempDir dir;
  const Site site = MakeSite(dir);
  const std::string ids = dir.Write("ids.txt", "0102030405A1\n0102030405a2\n");
  const auto run = RunProgram(
      dir, Download(site, {"--neuron-id", "01:02:03:04:05:A2", "--neuron-ids-file", ids}));
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.err, "ostrane: " + ids +
                         ":2: Neuron ID 0102030405a2 is listed twice (first at --neuron-id); "
                         "give --allow-duplicates to load it twice\n");
}

TEST(CommissioningTest, TheLogOfAParallelBatchTagsEveryLineAndEndsWithTheSummary) {
  TempDir dir;
  const Site site = MakeSite(dir);
  const std::string log = dir.File("site.log");
  // The log is seeded beforehand so that --log-append can be checked: the earlier line must
  // survive as the first line.
  dir.Write("site.log", "earlier run\n");
  const auto run = RunProgram(dir, Download(site, {"--neuron-ids-file", site.idsFile, "--jobs", "4",
                                                   "--quiet", "--log", log, "--log-append"}));
  EXPECT_EQ(run.status, 12) << run.err;
  const std::vector<std::string> lines = Lines(ReadAll(log));
  // At least the seeded line, one line for each of the twelve devices and the summary.
  ASSERT_GT(lines.size(), 13u);
  EXPECT_EQ(lines.front(), "earlier run");
  std::set<std::string> framed;
  std::set<std::string> ended;
  // Skips the seeded first line and the summary last line; every line in between must carry a
  // device tag.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    // "2026-12-13T01:02:03.456Z [0102030405A1] ..."
    const std::string& line = lines[i];
    // The layout is a 24-character UTC timestamp, " [" at 24, the 12-character Neuron ID at 26,
    // and "]" at 38.
    ASSERT_GT(line.size(), 40u) << line;
    ASSERT_EQ(line.substr(24, 2), " [") << line;
    const std::string id = line.substr(26, 12);
    // "] > " right after the ID marks a line from that device's exchange. Each device needs one
    // such line and one closing done or failed line, however the four jobs interleave.
    if (line.compare(38, 4, "] > ") == 0) framed.insert(id);
    if (Contains(line, "] done, result 0") || Contains(line, "] failed, result ")) {
      ended.insert(id);
    }
  }
  const std::set<std::string> all(site.ids.begin(), site.ids.end());
  EXPECT_EQ(framed, all);
  EXPECT_EQ(ended, all);
  // The summary counts must add up to the twelve devices: 9 done and 3 failed.
  EXPECT_TRUE(
      lines.back().ends_with(" summary: 12 devices, 9 done, 0 current, 3 failed, 0 not started"))
      << lines.back();
}

TEST(CommissioningTest, InfoAndDiscoverMarkADeviceThatDoesNotRunItsApplication) {
  TempDir dir;
  // B1 holds the image's program ID but is application-less; B2 is an ordinary configured device
  // with the old program.
  const std::string registry = InstallDriver(
      dir, "half",
      "channel = sim\ndevices = " +
          dir.Write("half.def", Device("0102030405B1", "state = applicationless\n", kImageProgram) +
                                    "\n" + Device("0102030405B2")) +
          "\n");
  const auto info =
      RunProgram(dir, {"info", "--registry-root", registry, "--driver", "half", "--neuron-id",
                       "0102030405B1", "--neuron-id", "0102030405B2", "--json"});
  const auto objects = JsonLines(info.out);
  // One object for each of the two devices, then the summary.
  ASSERT_EQ(objects.size(), 3u) << info.out;
  EXPECT_EQ(objects[0]["incomplete"], true);
  EXPECT_EQ(objects[1]["incomplete"], false);
  EXPECT_EQ(objects[2]["summary"]["incomplete"], 1);
  EXPECT_EQ(objects[2]["summary"]["devices"], 2);
  const auto text = RunProgram(dir, {"info", "--registry-root", registry, "--driver", "half",
                                     "--neuron-id", "0102030405B1"});
  EXPECT_TRUE(Contains(text.out,
                       "State:              application-less (3), incomplete: not running its "
                       "application\n"))
      << text.out;

  // B1 answers the discover search in domain 2A, and there too it counts as incomplete.
  const auto found = RunProgram(dir, {"discover", "--registry-root", registry, "--driver", "half",
                                      "--domain", "2A", "--json"});
  const auto listed = JsonLines(found.out);
  ASSERT_FALSE(listed.empty()) << found.err;
  EXPECT_EQ(listed.back()["summary"]["incomplete"], 1) << found.out;
  const auto table = RunProgram(
      dir, {"discover", "--registry-root", registry, "--driver", "half", "--domain", "2A"});
  // In the text table, the incomplete note follows the state on the same row as the device's ID
  // and program ID.
  EXPECT_TRUE(Contains(table.out, "0102030405B1  " + std::string(kImageProgram) +
                                      "  application-less (3), incomplete: not running its "
                                      "application\n"))
      << table.out;
}

}  // namespace
}  // namespace ostrane::cli
