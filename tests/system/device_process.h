// DeviceProcess: the built ostrane-device program run as a child process for a test.
//
// Start spawns it with the given arguments, its stdout on a pipe and its stderr in a file;
// WaitListening reads the "listening on ADDR:PORT" line it prints once bound, ReadLine any later
// line. Stop sends SIGTERM and reaps it; Kill and the destructor kill and reap a child still
// running. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/ip852_endpoint.h"

namespace ostrane::test {

inline std::filesystem::path DeviceProgramPath() {
  return std::filesystem::path(OSTRANE_BINARY_DIR) / "apps" / "ostrane-device" / "ostrane-device";
}

inline std::filesystem::path ConfigServerProgramPath() {
  return std::filesystem::path(OSTRANE_BINARY_DIR) / "apps" / "ostrane-config-server" /
         "ostrane-config-server";
}

class DeviceProcess {
 public:
  DeviceProcess() = default;
  DeviceProcess(const DeviceProcess&) = delete;
  DeviceProcess& operator=(const DeviceProcess&) = delete;
  ~DeviceProcess() {
    Kill();
    if (stdout_ >= 0) ::close(stdout_);
  }

  // False when the program cannot be started.
  bool Start(const std::vector<std::string>& arguments, const std::filesystem::path& stderrFile,
             const std::filesystem::path& programPath = DeviceProgramPath()) {
    stderrFile_ = stderrFile;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = programPath.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    stdout_ = pipeEnds[0];
    if (failed != 0) pid_ = -1;
    return failed == 0;
  }

  // The address the program listens on, from its first line on stdout.
  std::optional<driver::Ip852Endpoint> WaitListening(
      std::chrono::milliseconds wait = std::chrono::milliseconds(20'000)) {
    const std::optional<std::string> line = ReadLine(wait);
    const std::string prefix = "listening on ";
    if (!line || line->rfind(prefix, 0) != 0) return std::nullopt;
    return driver::ParseIp852Endpoint(line->substr(prefix.size()), 0);
  }

  // The next line the program prints on stdout, without its end; nothing after the wait or when
  // the program has closed its stdout.
  std::optional<std::string> ReadLine(
      std::chrono::milliseconds wait = std::chrono::milliseconds(20'000)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (pendingOutput_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd descriptor{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[256];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pendingOutput_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = pendingOutput_.find('\n');
    std::string line = pendingOutput_.substr(0, end);
    pendingOutput_.erase(0, end + 1);
    return line;
  }

  // Sends a signal to the running program; false when none runs.
  bool Signal(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }

  // SIGKILL, and reaps it: the program ends at once, writing nothing more.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // SIGTERM, then the exit status once it ended (-1 when it had to be killed).
  int Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(20'000)) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

  std::string StderrText() const {
    std::ifstream in(stderrFile_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The number after " name=" on the summary line that starts with linePrefix; -1 if absent.
  long long Counter(const std::string& linePrefix, const std::string& name) const {
    std::istringstream lines(StderrText());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(linePrefix, 0) != 0) continue;
      const auto at = line.find(" " + name + "=");
      if (at == std::string::npos) return -1;
      return std::stoll(line.substr(at + name.size() + 2));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string pendingOutput_;  // read from stdout, not yet handed out as lines
  std::filesystem::path stderrFile_;
};

}  // namespace ostrane::test
