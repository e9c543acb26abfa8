// ReadXifInformation on arbitrary file content: it never throws and never crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/xif_reader.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ostrane::fuzz::FuzzInputFile file(".xif");
  const std::string& path = file.Write(data, size);
  std::int16_t modelNo = 0;
  std::int16_t firmware = 0;
  std::string programId;
  ostrane::ReadXifInformation(path, modelNo, firmware, programId);
  return 0;
}
