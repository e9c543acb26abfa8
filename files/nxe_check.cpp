#include "files/nxe_check.h"

#include "files/nxe_reader.h"
#include "platform/line_too_long.h"
#include "platform/text_file.h"

namespace ostrane {

long FirstBadNxeLine(const std::string& path) {
  // The image stage reads with the NXE bound: a longer line is as bad as any other bad line.
  TextFile file(path, kNxeMostLineLength);
  NxeRecord record;
  try {
    while (!file.AtEnd()) {
      if (ParseNxeLine(file.ReadLine(), record)) return file.lineNumber();
    }
  } catch (const LineTooLong& tooLong) {
    return tooLong.line();
  }
  return 0;
}

}  // namespace ostrane
