#include "files/nxe_check.h"

#include "files/nxe_reader.h"
#include "platform/text_file.h"

namespace ostrane {

long FirstBadNxeLine(const std::string& path) {
  TextFile file(path);
  NxeRecord record;
  while (!file.AtEnd()) {
    if (ParseNxeLine(file.ReadLine(), record)) return file.lineNumber();
  }
  return 0;
}

}  // namespace ostrane
