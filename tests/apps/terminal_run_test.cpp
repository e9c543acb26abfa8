// The built program with its stderr on a pseudo-terminal, as a field engineer sees it: the
// progress line and its waits where the terminal can redraw a line, plain event lines where it
// cannot (TERM=dumb).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "program_run.h"

namespace ostrane::cli {
namespace {

using testing::TempDir;

struct TerminalRun {
  int status = -1;
  std::string terminal;  // everything written to stderr
};

// Runs the program with stdin and stderr on a new pseudo-terminal and TERM set as given, input
// typed ahead on it; stdout goes to a file. Gives up (and fails the test) after a minute.
TerminalRun RunOnTerminal(const TempDir& dir, const std::string& term,
                          std::vector<std::string> args, const std::string& input = {}) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    if (master >= 0) close(master);
    return run;
  }
  const std::string slave = ptsname(master);

  args.insert(args.begin(), testing::kOstraneBinary);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + dir.File("config"), "TERM=" + term,
                                          "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string outPath = dir.File("terminal.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addclose(&actions, master);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, testing::kOstraneBinary.c_str(), &actions, nullptr,
                                  argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << testing::kOstraneBinary;
    close(master);
    return run;
  }
  if (!input.empty() && write(master, input.data(), input.size()) < 0) {
    ADD_FAILURE() << "cannot type on the pseudo-terminal";
  }

  // The terminal is read until the program has closed it: a read of a master whose every slave
  // is closed fails with EIO.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      run.terminal.append(buffer, static_cast<std::size_t>(got));
    } else {
      closed = true;
    }
  }
  if (!closed) {
    ADD_FAILURE() << "the program did not end within a minute";
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> DemoDownload(const std::string& neuronId) {
  return {"download",
          "--driver",
          "sim",
          "--neuron-id",
          neuronId,
          "--xif",
          testing::kDemoXifPath,
          "--nxe",
          testing::kDemoNxePath};
}

TEST(TerminalRunTest, ADownloadEndsWithItsWallAndModelledChannelTime) {
  TempDir dir;
  const TerminalRun run = RunOnTerminal(dir, "xterm", DemoDownload("0102030405AB"));
  EXPECT_EQ(run.status, 0) << run.terminal;
  EXPECT_NE(run.terminal.find("\r\x1b[K"), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find("0102030405AB  done: 517 B in "), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find(" on the simulated channel)"), std::string::npos) << run.terminal;
}

TEST(TerminalRunTest, AVerifiedDownloadShowsTheReadBacksBarAndSaysSoOnItsDoneLine) {
  TempDir dir;
  std::vector<std::string> args = DemoDownload("0102030405AB");
  args.push_back("--verify");
  const TerminalRun verified = RunOnTerminal(dir, "xterm", args);
  EXPECT_EQ(verified.status, 0) << verified.terminal;
  // The read-back has a bar of its own, and its last read always draws: the bar ends full.
  const auto bar = verified.terminal.find("0102030405AB  verify [");
  EXPECT_NE(bar, std::string::npos) << verified.terminal;
  EXPECT_NE(verified.terminal.find("] 100%  ", bar), std::string::npos) << verified.terminal;
  EXPECT_NE(verified.terminal.find(" on the simulated channel), verified\r\n"), std::string::npos)
      << verified.terminal;
  const TerminalRun plain = RunOnTerminal(dir, "xterm", DemoDownload("0102030405AB"));
  EXPECT_EQ(plain.terminal.find("verified"), std::string::npos) << plain.terminal;
}

TEST(TerminalRunTest, ASilentDeviceShowsTheAttemptsAndTheTimeWaited) {
  TempDir dir;
  const TerminalRun run = RunOnTerminal(dir, "xterm", DemoDownload("0102030405FF"));
  EXPECT_EQ(run.status, 12);
  // A status query goes out and is sent again while the device stays silent.
  EXPECT_NE(run.terminal.find("0102030405FF  no answer: attempt 2, "), std::string::npos)
      << run.terminal;
  EXPECT_NE(run.terminal.find(" waited"), std::string::npos);
}

TEST(TerminalRunTest, ADumbTerminalGetsPlainLinesWithoutEscapes) {
  TempDir dir;
  const TerminalRun run = RunOnTerminal(dir, "dumb", DemoDownload("0102030405FF"));
  EXPECT_EQ(run.status, 12);
  EXPECT_EQ(run.terminal.find('\x1b'), std::string::npos) << run.terminal;
  EXPECT_EQ(run.terminal.find("no answer: attempt"), std::string::npos);
  EXPECT_NE(run.terminal.find("[error] 24 Device does not respond."), std::string::npos)
      << run.terminal;
}

// A person at the terminal is asked to press the pin, then whether to load the device pressed.
TEST(TerminalRunTest, AServicePinDownloadAsksForThePressAndForTheGoAhead) {
  TempDir dir;
  const std::string devices = dir.Write(
      "pin.def",
      "[device]\nneuron-id = 0102030405AB\nmodel = 14\nfirmware = 16\nstate = configured\n"
      "program-id = 9FFFFF0501090401\nnv-count = 6\nalias-count = 1\ndomain = 2A 1 5\n"
      "service-pin-every = 1500\n");
  const std::string registry =
      testing::InstallDriver(dir, "lab", "channel = sim\ndevices = " + devices + "\n");
  const std::vector<std::string> args = {
      "download", "--service-pin", "--registry-root",     registry, "--driver",
      "lab",      "--xif",         testing::kDemoXifPath, "--nxe",  testing::kDemoNxePath};
  const std::string question =
      "Load " + testing::kDemoNxePath + " into device 0102030405AB? [y/N] ";

  const TerminalRun declined = RunOnTerminal(dir, "xterm", args, "n\n");
  EXPECT_EQ(declined.status, 1) << declined.terminal;
  EXPECT_NE(declined.terminal.find("ostrane: download: listening on driver 'lab' for up to 60 s: "
                                   "press the service pin now"),
            std::string::npos)
      << declined.terminal;
  EXPECT_NE(declined.terminal.find(question), std::string::npos) << declined.terminal;
  EXPECT_NE(declined.terminal.find("device 0102030405AB not loaded (not confirmed)"),
            std::string::npos)
      << declined.terminal;

  const TerminalRun confirmed = RunOnTerminal(dir, "xterm", args, "y\n");
  EXPECT_EQ(confirmed.status, 0) << confirmed.terminal;
  EXPECT_NE(confirmed.terminal.find(question), std::string::npos) << confirmed.terminal;
  EXPECT_NE(confirmed.terminal.find("0102030405AB  done: 517 B in "), std::string::npos)
      << confirmed.terminal;

  // --yes loads without a question.
  std::vector<std::string> unasked = args;
  unasked.push_back("--yes");
  const TerminalRun yes = RunOnTerminal(dir, "xterm", unasked);
  EXPECT_EQ(yes.status, 0) << yes.terminal;
  EXPECT_EQ(yes.terminal.find("[y/N]"), std::string::npos) << yes.terminal;
}

}  // namespace
}  // namespace ostrane::cli
