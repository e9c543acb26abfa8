#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/ip852_secret.h"

namespace ostrane::driver {

namespace {

// Large enough for the digits with any reasonable layout; a larger file is not a secret file.
constexpr std::size_t kMostFileBytes = 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<CnipSecret> ReadCnipSecretFile(const std::filesystem::path& path,
                                             std::string& error) {
  const std::string name = "secret file '" + path.string() + "'";
  // O_NONBLOCK: a FIFO opens at once (and is then refused) instead of waiting for a writer.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    error = name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    error = name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = name + " is not a regular file";
    return std::nullopt;
  }
  if (status.st_uid != ::geteuid()) {
    error = name + " is not owned by the user running this program";
    return std::nullopt;
  }
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    error = name + " is accessible to group or others (mode " + ModeText(status.st_mode) +
            "); make it private with chmod 600";
    return std::nullopt;
  }

  std::array<char, kMostFileBytes + 1> buffer{};
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t n = ::read(file.get(), buffer.data() + size, buffer.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = name + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > kMostFileBytes) {
    error = name + " is too large for a secret of 32 hexadecimal digits";
    return std::nullopt;
  }

  std::optional<CnipSecret> secret =
      ParseCnipSecret(std::span<const char>(buffer.data(), size), name, error);
  buffer.fill(0);
  return secret;
}

}  // namespace ostrane::driver
