// The terminal view of a parallel batch, read back through a small model of a terminal
// (terminal_screen.h).
#include "apps/ostrane/batch/batch_progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/download_event.h"
#include "terminal_screen.h"

namespace ostrane::cli {
namespace {

// Two of three devices start; each running device keeps one live line under what stays, and the
// batch line is always last. Errors and results are written above the live lines and stay after
// the run ends.
TEST(BatchProgressTest, RunningDevicesHaveALineEachAndWhatStaysIsWrittenAboveThem) {
  std::ostringstream out;
  std::ostringstream err;
  double now = 0;
  // Width 60 and a clock that reads `now`, so the test sets the time by assigning `now`. Both
  // meters share the same clock.
  BatchProgress progress(out, err, 60, [&now] { return now; });
  ProgressMeter meterA([&now] { return now; }, 100);
  ProgressMeter meterB([&now] { return now; }, 100);

  progress.DeviceStarted("0102030405A1", 1, 3);
  progress.DeviceStarted("0102030405A2", 2, 3);
  progress.DeviceEvent("0102030405A1", tDownloadTypeEvent_message, 2, "Getting device's state ...",
                       meterA);
  progress.DeviceEvent("0102030405A2", tDownloadTypeEven_error, 24, "Device does not respond.",
                       meterB);
  // A2's error is kept above the live lines, while A2's own line still shows "starting ...". The
  // count "1 left" is the three devices less the two started.
  EXPECT_EQ(Screen(err.str()), (std::vector<std::string>{
                                   "0102030405A2  [error] 24 Device does not respond.",
                                   "[1/3] 0102030405A1  Getting device's state ...",
                                   "[2/3] 0102030405A2  starting ...",
                                   "batch: 0 done, 0 failed, 2 running, 1 left",
                               }));

  // Ending A2 with the device-absent result turns its live line into a kept "failed: result 12"
  // line. Running drops to one.
  progress.DeviceEnded({"0102030405A2", OstraneResult_deviceabsent, "", 0, 0, 1.0, {}});
  // One second has passed since the start, which gives the ETA its pace.
  now = 1;
  // The record is over 100 characters, so A1's live line must be cut to fit the width.
  const std::string record = "Writing device's memory at [0x4000] : " + std::string(100, 'A');
  // The meter is fed the event before the progress sees it, so A1's line starts with the meter's
  // "[" instead of the record's text.
  meterA.OnEvent(tDownloadCodeEvent_writememory, record + " ...");
  progress.DeviceEvent("0102030405A1", tDownloadTypeEvent_message, tDownloadCodeEvent_writememory,
                       record + " ...", meterA);
  const auto screen = Screen(err.str());
  ASSERT_EQ(screen.size(), 4u);
  EXPECT_EQ(screen[1], "0102030405A2  failed: result 12");
  EXPECT_TRUE(screen[2].starts_with("[1/3] 0102030405A1  [")) << screen[2];
  EXPECT_LE(screen[2].size(), 59u);  // cut to the width, less one column
  // One device ended in the first second: the two left take two more at that pace.
  EXPECT_EQ(screen[3], "batch: 0 done, 1 failed, 1 running, 1 left, ETA 0:02");

  // 100 bytes in 2.0 seconds becomes the kept line "done: 100 B in 2.00 s".
  progress.DeviceEnded({"0102030405A1", OstraneResult_succeed, "", 100, 0, 2.0, {}});
  RunOutcome run;
  run.batch = true;
  // Ending a batch run clears the live lines and the batch line. Only the three kept lines remain
  // on the screen.
  progress.EndRun(run);
  EXPECT_EQ(Screen(err.str()), (std::vector<std::string>{
                                   "0102030405A2  [error] 24 Device does not respond.",
                                   "0102030405A2  failed: result 12",
                                   "0102030405A1  done: 100 B in 2.00 s",
                               }));
}

}  // namespace
}  // namespace ostrane::cli
