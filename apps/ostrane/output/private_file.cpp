/*
 * Writes a file that only its owner can read and write. WriteNew creates the target exclusively,
 * while Replace fills a uniquely named file beside the target and renames it over the target. Both
 * pass the descriptor through FillPrivate, remove their partial file on any failure, and then
 * throw UsageError.
 */
#include "apps/ostrane/output/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/text_util.h"

namespace ostrane::cli {

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

[[noreturn]] void FailWrite(const std::string& path, int error) {
  throw UsageError(path + ": cannot write: " + ErrnoText(error));
}

// Makes the open file private and fills it; the error number on failure, 0 on success.
int FillPrivate(int fd, std::string_view content) {
  // The mode given to open is reduced by the umask, so fchmod sets 0600 again before any byte is
  // written.
  if (fchmod(fd, kOwnerOnly) != 0) return errno;
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than asked, so the loop carries on from the first byte not yet
    // written.
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (fsync(fd) != 0) return errno;
  return 0;
}

void WriteNew(const std::string& path, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) {
    if (errno == EEXIST) throw UsageError(path + ": already exists");
    FailWrite(path, errno);
  }
  const int error = FillPrivate(fd, content);
  // The close error is kept apart so that a failed fill reports its own cause first.
  const int closeError = close(fd) != 0 ? errno : 0;
  if (error != 0 || closeError != 0) {
    unlink(path.c_str());
    FailWrite(path, error != 0 ? error : closeError);
  }
}

void Replace(const std::string& path, std::string_view content) {
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // mkostemp creates the file exclusively with mode 0600.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) FailWrite(path, errno);
  // mkostemp replaced the Xs in name, so temp now holds the real name to rename or remove.
  temp.assign(name.data());
  int error = FillPrivate(fd, content);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    FailWrite(path, error);
  }
}

}  // namespace

void WritePrivateFile(const std::string& path, std::string_view content, bool overwrite) {
  if (overwrite) {
    Replace(path, content);
  } else {
    WriteNew(path, content);
  }
}

}  // namespace ostrane::cli
