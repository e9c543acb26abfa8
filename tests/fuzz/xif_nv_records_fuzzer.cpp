// The second reading of an XIF: every network-variable record through XifNvReader. Its only
// documented way to refuse a file is std::runtime_error; anything else escapes and is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "files/xif_nv_reader.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ostrane::fuzz::FuzzInputFile file(".xif");
  const std::string& path = file.Write(data, size);
  try {
    ostrane::XifNvReader reader(path);
    // Each record takes at least one line of the input, so a reader that keeps handing out
    // records beyond that is stuck.
    std::size_t records = 0;
    while (reader.Next()) {
      if (++records > size) __builtin_trap();
    }
    static_cast<void>(reader.aliasCount());
  } catch (const std::runtime_error&) {
  }
  return 0;
}
