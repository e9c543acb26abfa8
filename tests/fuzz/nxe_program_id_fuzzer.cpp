// ReadNxeProgramId on arbitrary file content: never throws, and a program ID it finds is hex
// text of at most 8 bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/nxe_reader.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ostrane::fuzz::FuzzInputFile file(".nxe");
  const std::string& path = file.Write(data, size);
  std::string programId;
  if (ostrane::ReadNxeProgramId(path, programId)) return 0;
  if (programId.empty() || programId.size() > 16 || programId.size() % 2 != 0) __builtin_trap();
  if (programId.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
