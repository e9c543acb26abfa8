// DeviceProcess: the built ostrane-device program run as a child process for a test.
//
// Start spawns it with the given arguments, its stdout on a pipe and its stderr in a file;
// WaitListening reads the "listening on ADDR:PORT" line it prints once bound. Stop sends SIGTERM
// and reaps it; the destructor kills and reaps a child still running. Every wait is bounded.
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

class DeviceProcess {
 public:
  DeviceProcess() = default;
  DeviceProcess(const DeviceProcess&) = delete;
  DeviceProcess& operator=(const DeviceProcess&) = delete;
  ~DeviceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // False when the program cannot be started.
  bool Start(const std::vector<std::string>& arguments, const std::filesystem::path& stderrFile) {
    stderrFile_ = stderrFile;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = DeviceProgramPath().string();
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
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd descriptor{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[256];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    return driver::ParseIp852Endpoint(line.substr(prefix.size(), line.find('\n') - prefix.size()),
                                      0);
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
  std::filesystem::path stderrFile_;
};

}  // namespace ostrane::test
