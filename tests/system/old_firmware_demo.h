// The demo files made fit for a device with firmware 7, written into a driver's key directory:
// demo.xif naming firmware 7 on its model line (so the download applies the firmware patch),
// and demo.nxe whose read-only byte 10 also holds the demo's 8 NVs in bits 5-0 (0x48, with the
// run-when-unconfigured bit), because firmware 15 and older takes its NV count from there and
// not from byte 41 (github izot/lon-stack-dx include/izot/lon_types.h, IzotReadOnlyData).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "driver/driver_catalogue_fixture.h"

namespace ostrane::test {

struct OldFirmwareDemo {
  std::string xif;
  std::string nxe;
};

inline OldFirmwareDemo WriteOldFirmwareDemo(CatalogueDirectory& catalogue,
                                            const std::string& driver,
                                            const std::string& examples) {
  const auto copy = [&](const std::string& name, const std::string& from, const std::string& to,
                        const std::string& as) {
    std::ifstream in(examples + "/" + name, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto at = text.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << name << " no longer holds " << from;
    } else {
      text.replace(at, from.size(), to);
    }
    catalogue.WriteDriverFile(driver, as, text);
    return (catalogue.DriverDirectory(driver) / as).string();
  };
  return {copy("demo.xif", "\n14 1 16 12 ", "\n14 1 7 12 ", "demo7.xif"),
          copy("demo.nxe", ":01F00A0040C5", ":01F00A0048BD", "demo7.nxe")};
}

}  // namespace ostrane::test
