// Result codes of the component's methods and the local-address choice of the driver opening.
//
// The values and member names are fixed: hosts store and compare them as numbers, and the
// member names keep the letter case the component has always published.
#pragma once

#include <cstdint>

namespace ostrane {

enum OstraneResult : std::int32_t {
  OstraneResult_succeed = 0,
  OstraneResult_drivernamenotset = 2,
  OstraneResult_cannotopendriver = 3,
  OstraneResult_errsettinglocaladdress = 4,
  OstraneResult_errchangelocalmode = 5,
  OstraneResult_errsettingnongrouptimer = 6,
  OstraneResult_XIFfilenotset = 7,
  OstraneResult_errorreadingXIFfile = 8,
  OstraneResult_NXEfilenotset = 9,
  OstraneResult_errorreadingNXEFile = 10,
  OstraneResult_neuronIDnotset = 11,
  OstraneResult_deviceabsent = 12,
  OstraneResult_pidxifnxedoesnotmatch = 13,
  OstraneResult_firmwaredoesnotmatch = 14,
  OstraneResult_neuronchipmodeldoesnotmatch = 15,
  OstraneResult_errorreadingdeviceprogramid = 16,
  OstraneResult_notcompliantPID = 17,
  OstraneResult_genericdownloaderror = 18,
  OstraneResult_errwritememory = 19,
  OstraneResult_errupdatechecksup = 20,
  OstraneResult_errsettingmode = 21,
  OstraneResult_errsettingchannelid = 22,
  OstraneResult_errsettingpriority = 23,
  OstraneResult_errclearaddresstable = 24,
  OstraneResult_errorupdateingnvconfig = 25,
  OstraneResult_genericxiferror = 26,
  OstraneResult_errnxeformat = 27,
  // Extension results (docs/extensions.md).
  OstraneResult_downloadcancelled = 28,
  OstraneResult_errverifymemory = 29,  // the image read back differs, or could not be read
};

enum OstraneLocalAddressType : std::int32_t {
  OstraneLocalAddressType_keepunchanged = 0,
  OstraneLocalAddressType_mustbeset = 1,
};

}  // namespace ostrane
