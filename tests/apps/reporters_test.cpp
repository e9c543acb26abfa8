// The three reporters and the text forms they share, fed with a short event sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "apps/ostrane/output/json_reporter.h"
#include "apps/ostrane/output/plain_reporter.h"
#include "apps/ostrane/output/progress_line.h"
#include "apps/ostrane/output/terminal_reporter.h"
#include "apps/ostrane/output/text_report.h"
#include "terminal_screen.h"

namespace ostrane::cli {
namespace {

// One event as the control raises it; the plain reporter tags type 0 as [message], 1 as [warning]
// and 2 as [error], then prints the code and the description unchanged.
struct Event {
  std::int32_t type;
  std::int32_t code;
  std::string description;
};

// A failed run: the start, one write whose data 0102 is two bytes (so the terminal shows 2 B of
// the 4 B total), then error 30 and the close; the JSON test expects the meter's final byte count
// to be 0, because the failed write is not counted.
const std::vector<Event> kFailedRun = {
    {0, 0, "Starting download of [0102030405AB] ..."},
    {0, 16, "Writing device's memory at [0xF00D] : 0102 ..."},
    {2, 30, "Error writing memory."},
    {0, 19, "Closing driver ..."},
};

// Feeds the events of one device and ends the run with it.
void Feed(DownloadReporter& reporter, const std::vector<Event>& events, OstraneResult result,
          const std::string& message) {
  // The meter's clock gains one second at each reading, starting from 1, and the whole image is 4
  // bytes.
  double now = 0;
  ProgressMeter meter([&] { return now += 1; }, 4);
  reporter.BeginDevice("0102030405AB", meter);
  for (const Event& e : events) {
    // The meter takes the event before the reporter, so a reporter that reads the meter sees the
    // progress this event brings, such as 50% after the two-byte write.
    meter.OnEvent(e.code, e.description);
    reporter.OnEvent(e.type, e.code, e.description, meter);
  }
  // Five requests, 2.0 s and no cause lines, as the JSON test expects them back; the byte count is
  // whatever the meter reached.
  const DeviceOutcome device{"0102030405AB", result, message, meter.bytesWritten(), 5, 2.0, {}};
  reporter.EndDevice(device);
  // The run holds this one device and repeats its result and message.
  RunOutcome run;
  run.devices.push_back(device);
  run.result = result;
  run.message = message;
  reporter.EndRun(run);
}

// With verbose on, every event goes to err in the order raised, then the failure line, which cites
// the run's result 19 rather than the event code 30; a single-device run writes nothing to out.
TEST(ReportersTest, PlainLinesShowEveryEventAsRaisedThenTheFailure) {
  std::ostringstream out;
  std::ostringstream err;
  // true keeps the event lines; the quiet test below passes false.
  PlainReporter reporter(out, err, true);
  Feed(reporter, kFailedRun, OstraneResult_errwritememory, "Error writing memory.");
  EXPECT_EQ(err.str(),
            "[message] 0 Starting download of [0102030405AB] ...\n"
            "[message] 16 Writing device's memory at [0xF00D] : 0102 ...\n"
            "[error] 30 Error writing memory.\n"
            "[message] 19 Closing driver ...\n"
            "ostrane: download of [0102030405AB] failed: result 19: Error writing memory.\n");
  EXPECT_EQ(out.str(), "");
}

TEST(ReportersTest, QuietKeepsOnlyTheFailure) {
  std::ostringstream out;
  std::ostringstream err;
  // false drops every event line, leaving the failure line alone on err.
  PlainReporter reporter(out, err, false);
  Feed(reporter, kFailedRun, OstraneResult_errwritememory, "Error writing memory.");
  EXPECT_EQ(err.str(),
            "ostrane: download of [0102030405AB] failed: result 19: Error writing memory.\n");
}

// The reporter's clock advances a quarter of a second at each reading, from 10 s at its making.
Clock QuarterSecondSteps() {
  // The mutable lambda keeps its own time: its first reading, 10.0 s, is taken when the reporter
  // is made, so the first event, at the second reading of 10.25 s, is 250 ms after it.
  return [now = 9.75]() mutable { return now += 0.25; };
}

TEST(ReportersTest, JsonGivesEachEventWithDeviceAndTimeThenTheDeviceThenTheResult) {
  std::ostringstream out;
  JsonReporter reporter(out, QuarterSecondSteps());
  Feed(reporter, kFailedRun, OstraneResult_errwritememory, "Error writing memory.");

  std::istringstream lines(out.str());
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  // One line per event, then the device line, then the run line: 4 + 2 = 6 objects.
  ASSERT_EQ(objects.size(), kFailedRun.size() + 2);
  for (std::size_t i = 0; i < kFailedRun.size(); ++i) {
    // Event i is the clock's (i + 2)th reading, so its ms is 250 × (i + 1): 250, 500, 750 and
    // 1000.
    EXPECT_EQ(objects[i], (nlohmann::json{{"type", kFailedRun[i].type},
                                          {"code", kFailedRun[i].code},
                                          {"description", kFailedRun[i].description},
                                          {"device", "0102030405AB"},
                                          {"ms", 250 * static_cast<int>(i + 1)}}));
  }
  // A single device ends as each device of a batch does; the failed write is not counted.
  // Without cause lines (none were given here) the device counts as untouched.
  const nlohmann::json untouched = {{"cause", nullptr},
                                    {"state", "device untouched"},
                                    {"next", "mend the cause, then run the download again"}};
  nlohmann::json device = {
      {"device", "0102030405AB"}, {"result", 19},  {"message", "Error writing memory."},
      {"bytesWritten", 0},        {"requests", 5}, {"seconds", 2.0}};
  // update adds the three untouched fields to the device object; JSON object equality does not
  // depend on key order.
  device.update(untouched);
  EXPECT_EQ(objects[kFailedRun.size()], device);
  // The run line carries the run's result and message, counts over its one failed device, an empty
  // notStarted list and the same untouched fields.
  nlohmann::json last = {{"result", 19},
                         {"message", "Error writing memory."},
                         {"summary",
                          {{"devices", 1},
                           {"succeeded", 0},
                           {"current", 0},
                           {"failed", 1},
                           {"notStarted", nlohmann::json::array()}}}};
  last.update(untouched);
  EXPECT_EQ(objects.back(), last);
}

// 0xFF and 0xFE cannot appear in UTF-8; each becomes U+FFFD in the description instead of making
// the line fail to parse.
TEST(ReportersTest, JsonSurvivesTextThatIsNotUtf8) {
  std::ostringstream out;
  JsonReporter reporter(out, QuarterSecondSteps());
  // A meter with a still clock and no known total; only the event line is written.
  ProgressMeter meter([] { return 0.0; }, std::nullopt);
  reporter.OnEvent(0, 0, "Starting download of [\xff\xfe] ...", meter);
  const auto event = nlohmann::json::parse(out.str());
  EXPECT_EQ(event["description"], "Starting download of [\uFFFD\uFFFD] ...");
}

// The ms values run on from the first device's event to the second's, 250 then 500, rather than
// starting again at the second BeginDevice.
TEST(ReportersTest, JsonEventsOfABatchNameTheirDeviceOnOneTimeLine) {
  std::ostringstream out;
  JsonReporter reporter(out, QuarterSecondSteps());
  ProgressMeter meter([] { return 0.0; }, std::nullopt);
  reporter.BeginDevice("0102030405AB", meter);
  reporter.OnEvent(0, 0, "Starting download of [0102030405AB] ...", meter);
  reporter.EndDevice({"0102030405AB", OstraneResult_succeed, "", 517, 40, 0.001234, {}});
  reporter.BeginDevice("0102030405AC", meter);
  reporter.OnEvent(2, 24, "Device does not respond.", meter);
  reporter.EndDevice(
      {"0102030405AC", OstraneResult_deviceabsent, "Device does not respond.", 0, 3, 3, {}});

  std::istringstream lines(out.str());
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[0]["device"], "0102030405AB");
  EXPECT_EQ(objects[0]["ms"], 250);
  // 0.001234 s is written rounded to the millisecond, 0.001.
  EXPECT_EQ(objects[1]["seconds"], 0.001);  // to the millisecond
  EXPECT_EQ(objects[2]["device"], "0102030405AC");
  EXPECT_EQ(objects[2]["ms"], 500);
  // deviceabsent is written as result 12, and the whole-number seconds 3 as 3.0.
  EXPECT_EQ(objects[3], (nlohmann::json{{"device", "0102030405AC"},
                                        {"result", 12},
                                        {"message", "Device does not respond."},
                                        {"cause", nullptr},
                                        {"state", "device untouched"},
                                        {"next", "mend the cause, then run the download again"},
                                        {"bytesWritten", 0},
                                        {"requests", 3},
                                        {"seconds", 3.0}}));
}

// 80 columns. Each status redraw starts with a carriage return and the erase-to-end-of-line
// sequence, so it overwrites the last one; error lines and the closing line end with a newline and
// stay.
TEST(ReportersTest, TerminalRedrawsOneStatusLineAndKeepsErrors) {
  std::ostringstream out;
  std::ostringstream err;
  TerminalReporter reporter(out, err, 80);
  Feed(reporter, kFailedRun, OstraneResult_errwritememory, "Error writing memory.");
  const std::string text = err.str();
  EXPECT_NE(text.find("\r\x1b[K0102030405AB  Starting download of [0102030405AB] ..."),
            std::string::npos);
  // Two of four bytes: 50%, with eight of the sixteen bar cells filled.
  EXPECT_NE(text.find("\r\x1b[K0102030405AB  [########--------]  50%  2 B/4 B"), std::string::npos);
  EXPECT_NE(text.find("\r\x1b[K[error] 30 Error writing memory.\n"), std::string::npos);
  // The closing line names the device and the result only; the message already stands on the error
  // line above.
  EXPECT_NE(text.find("\r\x1b[K0102030405AB  failed: result 19\n"), std::string::npos);
}

// The status line says the stage in its own words; the event lines keep the control's texts.
TEST(ReportersTest, TheStatusLineUsesItsOwnWordsWhereTheControlsTextsAreFaulty) {
  // Codes 1, 12, 14 and 17 with the control's texts; the terminal's status line words each stage
  // itself, while the plain reporter repeats each text as given.
  const std::vector<Event> ending = {
      {0, 1, "Reading informations from files ...  "},
      {0, 12, "Setting device's in configured state ..."},
      {0, 14, "Reseting device ..."},
      {0, 17, "Download of [0102030405AB]  successfull."},
  };
  std::ostringstream out;
  std::ostringstream err;
  TerminalReporter terminal(out, err, 80);
  Feed(terminal, ending, OstraneResult_succeed, "");
  const std::string text = err.str();
  for (const char* words :
       {"0102030405AB  Reading the XIF and NXE files ...",
        "0102030405AB  Setting device in configured state ...",
        "0102030405AB  Resetting device ...", "0102030405AB  Download of [0102030405AB] done."}) {
    // Each stage must appear as a status redraw, with the device's Neuron ID in front.
    EXPECT_NE(text.find(std::string("\r\x1b[K") + words), std::string::npos) << words;
  }
  // The control's texts for codes 14 and 17 must not reach the terminal at all, not even on an
  // event line.
  EXPECT_EQ(text.find("Reseting"), std::string::npos) << text;
  EXPECT_EQ(text.find("successfull"), std::string::npos) << text;

  std::ostringstream plainOut;
  std::ostringstream plainErr;
  PlainReporter plain(plainOut, plainErr, true);
  Feed(plain, ending, OstraneResult_succeed, "");
  // The plain lines keep the texts byte for byte, double space included.
  EXPECT_NE(plainErr.str().find("[message] 14 Reseting device ...\n"), std::string::npos);
  EXPECT_NE(plainErr.str().find("[message] 17 Download of [0102030405AB]  successfull.\n"),
            std::string::npos);
}

// Link waits take the status line's place: OnLinkWait(3, 1.5) shows the attempt and the time
// waited, and OnLinkWait(0, 0) puts the last stage back.
TEST(ReportersTest, TerminalShowsASilentDeviceInPlaceOfItsStatusUntilItAnswers) {
  std::ostringstream out;
  std::ostringstream err;
  TerminalReporter reporter(out, err, 80);
  ProgressMeter meter([] { return 0.0; }, 4);
  reporter.BeginDevice("0102030405AB", meter);
  reporter.OnEvent(0, 1, "Querying device status ...", meter);
  reporter.OnLinkWait(3, 1.5);
  reporter.OnLinkWait(0, 0);
  // The eighth field, 8.25, is the time on the simulated channel, added in brackets to the done
  // line.
  reporter.EndDevice({"0102030405AB", OstraneResult_succeed, "", 4, 9, 1.0, {}, 8.25});
  EXPECT_EQ(err.str(),
            "\r\x1b[K0102030405AB  starting ..."
            "\r\x1b[K0102030405AB  Querying device status ..."
            "\r\x1b[K0102030405AB  no answer: attempt 3, 1.50 s waited"
            "\r\x1b[K0102030405AB  Querying device status ..."
            "\r\x1b[K0102030405AB  done: 4 B in 1.00 s (8.25 s on the simulated channel)\n");
}

// BeginRun(2) makes this a batch: warning and error lines carry the device's Neuron ID in front,
// while message lines stay as in a single run.
TEST(ReportersTest, PlainLinesOfABatchNameTheDeviceOnWarningsAndErrors) {
  std::ostringstream out;
  std::ostringstream err;
  PlainReporter reporter(out, err, true);
  ProgressMeter meter([] { return 0.0; }, 4);
  reporter.BeginRun(2);
  reporter.BeginDevice("0102030405AC", meter);
  reporter.OnEvent(0, 0, "Starting download of [0102030405AC] ...", meter);
  reporter.OnEvent(1, 20, "Buffer size of the device is too small.", meter);
  reporter.OnEvent(2, 24, "Device does not respond.", meter);
  EXPECT_EQ(err.str(),
            "[message] 0 Starting download of [0102030405AC] ...\n"
            "0102030405AC  [warning] 20 Buffer size of the device is too small.\n"
            "0102030405AC  [error] 24 Device does not respond.\n");
}

// 2048 bytes in all, and a write of 1024 hex digits, that is 512 bytes, at time 0.
TEST(ReportersTest, ProgressTextShowsRateAndTimeLeft) {
  double now = 0;
  ProgressMeter meter([&] { return now; }, 2048);
  meter.OnEvent(16, "Writing device's memory at [0xF000] : " + std::string(1024, '0') + " ...");
  now = 1;
  // At time 1, 512 of 2048 is 25%, four of sixteen cells; 512 B in 1 s is 512 B/s, and the 1536 B
  // left take 3 s at that rate.
  EXPECT_EQ(TerminalReporter::ProgressText(meter),
            "[####------------]  25%  512 B/2.0 KiB  512 B/s  ETA 0:03");
  ProgressMeter unknownTotal([&] { return now; }, std::nullopt);
  // With no total there is no bar, no percentage, no rate and no time left: just the bytes.
  EXPECT_EQ(TerminalReporter::ProgressText(unknownTotal), "0 B");

  // The read-back of --verify gets a bar of its own, named.
  meter.OnEvent(38, "Verifying device's memory ...");
  // Code 38 begins the verify phase with its own count at zero; until a count comes, only the
  // label and the bytes show.
  EXPECT_EQ(TerminalReporter::ProgressText(meter), "verify 0 B");
  now = 3;
  // Code 41 gives the verified count in words. At time 3, 1024 of 2048 is 50%; 1024 B over the 2 s
  // since verify began is 512 B/s, and the 1024 B left take 2 s.
  meter.OnEvent(41, "Verified device's memory at [0xF000] : 1024 of 2048 bytes.");
  EXPECT_EQ(TerminalReporter::ProgressText(meter),
            "verify [########--------]  50%  1.0 KiB/2.0 KiB  512 B/s  ETA 0:02");
  // At 19 columns the bar goes and the rest is cut mid-unit: 6 columns for verify, 5 for the
  // percentage, 8 for the bytes.
  EXPECT_EQ(FitProgressLine(meter, 19), "verify  50%  1.0 Ki");
}

// A batch ends with the table on out and, on err, one line per failed device, followed by the
// count of failures and the first one's result.
TEST(ReportersTest, BatchEndsWithATableAndTheFirstFailure) {
  RunOutcome run;
  run.batch = true;
  run.devices = {{"0102030405AB", OstraneResult_succeed, "", 1234, 70, 2.5, {}},
                 {"0102030405AC",
                  OstraneResult_deviceabsent,
                  "Device does not respond to request.",
                  0,
                  3,
                  3.3,
                  {}},
                 {"0102030405AD", OstraneResult_succeed, "", 1234, 70, 2.0, {}}};
  run.result = OstraneResult_deviceabsent;
  run.message = "Device does not respond to request.";
  std::ostringstream out;
  std::ostringstream err;
  WriteRunEnd(run, out, err);
  // A device that succeeded shows ok in the Message column; bytes are aligned right, and seconds
  // are written with two decimals.
  EXPECT_EQ(out.str(),
            "Neuron ID     Result  Message                              Bytes    Time\n"
            "0102030405AB       0  ok                                    1234  2.50 s\n"
            "0102030405AC      12  Device does not respond to request.      0  3.30 s\n"
            "0102030405AD       0  ok                                    1234  2.00 s\n");
  EXPECT_EQ(err.str(),
            "ostrane: download of [0102030405AC] failed: result 12: Device does not respond to "
            "request.\n"
            "ostrane: 1 of 3 downloads failed, the first with result 12: Device does not respond "
            "to request.\n");

  // When the driver cannot be opened, no device ran, and the failure line says so instead of
  // naming a device.
  RunOutcome notOpened;
  notOpened.batch = true;
  notOpened.driverOpenFailed = true;
  notOpened.result = OstraneResult_cannotopendriver;
  notOpened.message = "Cannot open driver.";
  EXPECT_EQ(FormatFailureLine(notOpened),
            "ostrane: cannot open the driver: result 3: Cannot open driver.");
}

// The same 25% state at 1 s as above, fitted to narrower and narrower widths.
TEST(ReportersTest, ANarrowLineNarrowsTheBarBeforeDroppingTheRateAndTheTimeLeft) {
  double now = 0;
  ProgressMeter meter([&] { return now; }, 2048);
  meter.OnEvent(16, "Writing device's memory at [0xF000] : " + std::string(1024, '0') + " ...");
  now = 1;
  // Each text is what the narrowest width it fits gives; one column less gives the next.
  const std::vector<std::string> shrinking = {
      "[####------------]  25%  512 B/2.0 KiB  512 B/s  ETA 0:03",
      "[###------------]  25%  512 B/2.0 KiB  512 B/s  ETA 0:03",
      "[#---]  25%  512 B/2.0 KiB  512 B/s  ETA 0:03",
      "[#---]  25%  512 B/2.0 KiB  512 B/s",
      "[#---]  25%  512 B/2.0 KiB",
      " 25%  512 B/2.0 KiB",
  };
  // The bar loses one cell per column down to four cells, with its fill rounded down (15 cells at
  // 25% give 3), then the time left goes, then the rate, then the bar; each text must need exactly
  // its own length.
  for (const std::string& text : shrinking) {
    EXPECT_EQ(FitProgressLine(meter, text.size()), text);
    EXPECT_NE(FitProgressLine(meter, text.size() - 1), text);
  }
  // At 4 columns only the padded percentage is left.
  EXPECT_EQ(FitProgressLine(meter, 4), " 25%");
}

// The width comes from a callable, so changing columns takes effect from the next redraw.
TEST(ReportersTest, TerminalFollowsTheWidthAndNumbersTheDevicesOfABatch) {
  std::ostringstream out;
  std::ostringstream err;
  int columns = 80;
  TerminalReporter reporter(out, err, [&] { return columns; });
  double now = 0;
  ProgressMeter meter([&] { return now += 1; }, 4);
  reporter.BeginRun(3);
  reporter.BeginDevice("0102030405AB", meter);
  // A batch of three puts the device's place before each status line and adds a counter line below
  // it; the output is compared as the lines Screen makes of the stream.
  EXPECT_EQ(Screen(err.str()), (std::vector<std::string>{
                                   "[1/3] 0102030405AB  starting ...",
                                   "batch: 0 done, 0 failed, 1 running, 2 left",
                               }));
  // The ended device's line stays with its result, and the next device's status and the counter
  // are drawn below it.
  reporter.EndDevice({"0102030405AB", OstraneResult_succeed, "", 4, 9, 1.0, {}});
  reporter.BeginDevice("0102030405AC", meter);
  reporter.OnEvent(2, 24, "Device does not respond.", meter);
  // The serial batch counts as a parallel one does: one device ended in 1 s, two to go.
  EXPECT_EQ(Screen(err.str()), (std::vector<std::string>{
                                   "[1/3] 0102030405AB  done: 4 B in 1.00 s",
                                   "0102030405AC  [error] 24 Device does not respond.",
                                   "[2/3] 0102030405AC  starting ...",
                                   "batch: 1 done, 0 failed, 1 running, 1 left, ETA 0:02",
                               }));
  // From here on, lines are drawn one column short of 45, at 44.
  columns = 45;
  meter.OnEvent(16, "Writing device's memory at [0xF00D] : 0102 ...");
  reporter.OnEvent(0, 16, "Writing device's memory at [0xF00D] : 0102 ...", meter);
  // 44 columns: the bar narrows to fit beside the place in the batch and the Neuron ID.
  const std::vector<std::string> screen = Screen(err.str());
  ASSERT_EQ(screen.size(), 4u);
  // The 6 + 12 + 2 columns of prefix leave 24 for the bar line: eight cells, half filled, then 50%
  // and the bytes.
  EXPECT_EQ(screen[2], "[2/3] 0102030405AC  [####----]  50%  2 B/4 B");
  // The counter is cut at 44 columns, which drops its ETA.
  EXPECT_EQ(screen[3], "batch: 1 done, 0 failed, 1 running, 1 left, ");

  reporter.EndDevice({"0102030405AC", OstraneResult_deviceabsent, "", 0, 3, 3.0, {}});
  // The failed device moves from running to failed, and the counter keeps its 44-column cut.
  EXPECT_EQ(Screen(err.str()).back(), "batch: 1 done, 1 failed, 0 running, 1 left, ");
  RunOutcome run;
  run.batch = true;
  // EndRun for a batch clears the counter, and the failed device's line keeps its place in the
  // batch.
  reporter.EndRun(run);
  const std::vector<std::string> end = Screen(err.str());
  EXPECT_EQ(std::count_if(end.begin(), end.end(),
                          [](const std::string& line) { return line.starts_with("batch:"); }),
            0)
      << "the counter is cleared at the end";
  EXPECT_NE(std::find(end.begin(), end.end(), "[2/3] 0102030405AC  failed: result 12"), end.end());
}

// A single device has no counter: its status line is the only line redrawn.
TEST(ReportersTest, TerminalShowsNoCounterForOneDevice) {
  std::ostringstream out;
  std::ostringstream err;
  TerminalReporter reporter(out, err, 80);
  ProgressMeter meter([] { return 0.0; }, 4);
  // With one device there is no [1/1] prefix and no counter, and the status line is only redrawn,
  // never ended by a newline before EndDevice.
  reporter.BeginRun(1);
  reporter.BeginDevice("0102030405AB", meter);
  EXPECT_EQ(Screen(err.str()), std::vector<std::string>{"0102030405AB  starting ..."});
  EXPECT_EQ(err.str().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace ostrane::cli
