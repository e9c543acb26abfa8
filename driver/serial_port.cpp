#include "driver/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "driver/tty_permission_hint.h"

namespace ostrane::driver {

namespace {

class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  ~PosixSerialPort() override {
    // The exclusive flag belongs to the tty, not to our descriptor: left set, it would keep
    // refusing opens for as long as anyone else holds the tty (an emulator does).
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  void MarkExclusive() { exclusive_ = true; }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  int fd() const { return fd_; }

  bool Write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd out{fd_, POLLOUT, 0};
        if (::poll(&out, 1, 1000) <= 0) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  long Read(std::span<std::uint8_t> buffer, lon::Micros timeout) override {
    pollfd in{fd_, POLLIN, 0};
    const int ms = static_cast<int>((timeout.count() + 999) / 1000);
    const int ready = ::poll(&in, 1, ms < 0 ? 0 : ms);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if (in.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      if (!(in.revents & POLLIN)) return -1;
    }
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    if (n == 0) return -1;  // the device went away
    return n;
  }

 private:
  int fd_;
  bool exclusive_ = false;
};

speed_t SpeedCode(std::uint32_t baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return B0;
  }
}

std::optional<TtyOwnership> OwnershipOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  TtyOwnership ownership;
  const passwd* user = ::getpwuid(info.st_uid);
  ownership.owner = user != nullptr ? user->pw_name : std::to_string(info.st_uid);
  const group* g = ::getgrgid(info.st_gid);
  ownership.group = g != nullptr ? g->gr_name : std::to_string(info.st_gid);
  ownership.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  return ownership;
}

std::string OpenFailure(const std::string& path, int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no tty '" + path +
             "': is the interface plugged in? 'ls /dev/ttyACM*' lists the interfaces the system "
             "sees (docs/usb.md)";
    case EBUSY:
      return "'" + path + "' is busy: another program has the interface open";
    case EACCES:
    case EPERM:
      return "no permission to open '" + path + "'" + TtyPermissionHint(path, OwnershipOf(path));
    default:
      return "cannot open '" + path + "': " + std::strerror(error);
  }
}

}  // namespace

std::unique_ptr<SerialPort> OpenPosixSerialPort(const std::string& path, std::uint32_t baud,
                                                std::string& error) {
  const speed_t speed = SpeedCode(baud);
  if (speed == B0) {
    error = "baud rate " + std::to_string(baud) + " is not one a tty takes";
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = OpenFailure(path, errno);
    return nullptr;
  }
  auto port = std::make_unique<PosixSerialPort>(fd);  // closes fd on every path from here
  if (!::isatty(fd)) {
    error = "'" + path + "' is not a tty";
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    error = OpenFailure(path, EBUSY);
    return nullptr;
  }
  port->MarkExclusive();
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error = "cannot read the settings of '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = "cannot set '" + path + "' raw: " + std::strerror(errno);
    return nullptr;
  }
  ::tcflush(fd, TCIOFLUSH);
  return port;
}

}  // namespace ostrane::driver
