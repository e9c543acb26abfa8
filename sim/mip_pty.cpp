/*
 * Creates a pseudo-terminal pair with a non-blocking master and a raw slave, and hands both
 * descriptors and an emulator to a MipPty. It then runs a loop that feeds bytes read from the
 * master to the emulator, drives its timers and writes back whatever output it queued. Create
 * wraps each descriptor in an FdGuard, so every failing step closes what was already opened. Only
 * on success are the descriptors released to the constructor, and the destructor closes both.
 */
#include "sim/mip_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ostrane::sim {

namespace {

// Closes a descriptor unless released: every early return of Create closes what it opened.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  // Hands ownership out, so the destructor then closes nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<MipPty> MipPty::Create(std::unique_ptr<MipEmulator> emulator, std::string& error) {
  FdGuard master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) {
    error = SystemError("posix_openpt");
    return nullptr;
  }
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    error = SystemError("unlockpt");
    return nullptr;
  }
  char name[128];
  // Fails, and Create returns nullptr, if the slave path does not fit in the 128-byte buffer.
  if (::ptsname_r(master.get(), name, sizeof name) != 0) {
    error = SystemError("ptsname");
    return nullptr;
  }
  FdGuard slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) {
    error = SystemError("open pty slave");
    return nullptr;
  }
  termios raw{};
  if (::tcgetattr(slave.get(), &raw) != 0) {
    error = SystemError("tcgetattr");
    return nullptr;
  }
  ::cfmakeraw(&raw);
  if (::tcsetattr(slave.get(), TCSANOW, &raw) != 0) {
    error = SystemError("tcsetattr");
    return nullptr;
  }
  // With the master non-blocking, a full pty buffer makes write return EAGAIN, which WriteAll
  // waits out with poll instead of stalling Serve.
  const int flags = ::fcntl(master.get(), F_GETFL);
  ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
  return std::unique_ptr<MipPty>(
      new MipPty(std::move(emulator), master.release(), slave.release(), name));
}

MipPty::MipPty(std::unique_ptr<MipEmulator> emulator, int master, int slave, std::string slavePath)
    : emulator_(std::move(emulator)),
      master_(master),
      slave_(slave),
      slavePath_(std::move(slavePath)) {}

MipPty::~MipPty() {
  ::close(master_);
  ::close(slave_);
}

bool MipPty::WriteAll(const lon::Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{master_, POLLOUT, 0};
      ::poll(&out, 1, 50);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

void MipPty::Serve(const std::function<bool()>& stopRequested, lon::Micros pollPeriod) {
  std::uint8_t buffer[4096];
  while (!stopRequested()) {
    lon::Micros now = clock_.Now();
    lon::Micros wait = pollPeriod;
    if (const auto deadline = emulator_->NextDeadline()) {
      // A passed deadline gives a negative difference, clamped to 0 so poll returns at once; the
      // wait never exceeds pollPeriod.
      wait = std::clamp(*deadline - now, lon::Micros(0), pollPeriod);
    }
    pollfd in{master_, POLLIN, 0};
    // Rounds microseconds up to whole milliseconds, so 1500 µs waits 2 ms and 1 µs waits 1 ms
    // rather than 0.
    const int timeoutMs = static_cast<int>((wait.count() + 999) / 1000);
    if (::poll(&in, 1, timeoutMs) > 0 && (in.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        emulator_->Receive(std::span(buffer, static_cast<std::size_t>(n)), clock_.Now());
      }
    }
    // Read again after the possible read, so Poll sees the time spent waiting.
    now = clock_.Now();
    emulator_->Poll(now);
    WriteAll(emulator_->TakeOutput());
  }
}

}  // namespace ostrane::sim
