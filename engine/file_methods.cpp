// The two public methods that read a file's identification without touching a device.
#include <cstdint>
#include <string>

#include "engine/c_network.h"
#include "files/nxe_reader.h"
#include "files/xif_reader.h"

namespace ostrane {

OstraneResult cNetwork::ExtractXIFInformations(std::int16_t& modelNo, std::int16_t& FirmWareVersion,
                                               std::string& programID) {
  InitDriverLibrary();
  if (xifFile_.empty()) return OstraneResult_XIFfilenotset;
  if (ReadXifInformation(xifFile_, modelNo, FirmWareVersion, programID)) {
    return OstraneResult_errorreadingXIFfile;
  }
  return OstraneResult_succeed;
}

OstraneResult cNetwork::ExtractNXEpid(std::string& programID) {
  InitDriverLibrary();
  if (nxeFile_.empty()) return OstraneResult_NXEfilenotset;
  if (ReadNxeProgramId(nxeFile_, programID)) return OstraneResult_errorreadingNXEFile;
  return OstraneResult_succeed;
}

}  // namespace ostrane
