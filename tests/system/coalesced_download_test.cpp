// Coalesced writes end to end, on a device whose buffers the image changes: the example images
// write the read-only structure with 66-byte buffers and reset the device, so a device that
// starts with 114-byte buffers takes shorter requests after that reset than before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "control/ostrane_control.h"
#include "driver/driver_catalogue_fixture.h"
#include "driver/lon_driver_library.h"
#include "sim/device_node.h"
#include "sim/virtual_channel.h"
#include "system/recording_host.h"

namespace ostrane {
namespace {

const std::string kExamples = OSTRANE_EXAMPLES;
constexpr std::uint8_t kWriteMemory = 0x6E;

std::string Device(const std::string& bufferCodes) {
  return "[device]\nneuron-id = 0102030405AB\nmodel = 14\nfirmware = 16\nstate = configured\n"
         "program-id = 9FFFFF0501090401\nnv-count = 6\nalias-count = 1\ndomain = 2A 1 5\n"
         "buffer-codes = " +
         bufferCodes + "\n";
}

class CoalescedDownloadTest : public ::testing::TestWithParam<const char*> {
 protected:
  OstraneResult Load(const std::string& name, const std::string& deviceText, bool coalesce) {
    catalogue.WriteDriverFile(name, "devices.def", deviceText);
    catalogue.Install(name, "channel = sim\ndevices = devices.def\n");
    test::RecordingHost host;
    OstraneControl control{host, library, catalogue.registry()};
    control.InitNew();
    control.put_driverName(name);
    control.put_NeuronId("0102030405AB");
    control.put_xifFullPathName(kExamples + "/demo.xif");
    control.put_nxeFullPathName(kExamples + "/" + GetParam());
    control.put_coalesceWrites(coalesce);
    return control.DownloadDevice();
  }

  const sim::NeuronDevice& Loaded(const std::string& driverName) {
    return library.virtualChannel(driverName)->device(0).device();
  }

  test::CatalogueDirectory catalogue;
  driver::LonDriverLibrary library{catalogue.registry()};
};

TEST_P(CoalescedDownloadTest, WritesAfterTheImagesResetFitTheBuffersItGaveTheDevice) {
  const std::string large = Device("DD DD 22 35 35");  // 114-byte buffers: 92-byte blocks
  ASSERT_EQ(Load("plain", large, false), OstraneResult_succeed);
  ASSERT_EQ(Load("merged", large, true), OstraneResult_succeed);
  ASSERT_EQ(Load("demo", Device("BB BB 22 35 35"), true), OstraneResult_succeed);

  const sim::NeuronDevice& plain = Loaded("plain");
  const sim::NeuronDevice& merged = Loaded("merged");
  EXPECT_TRUE(std::equal(plain.memory().all().begin(), plain.memory().all().end(),
                         merged.memory().all().begin(), merged.memory().all().end()));
  EXPECT_TRUE(merged.applicationRunning());
  // Before the reset the image's records are apart from one another, so from its reset on the
  // device takes the writes a device built with 66-byte buffers takes.
  EXPECT_EQ(merged.requestCount(kWriteMemory), Loaded("demo").requestCount(kWriteMemory));
  EXPECT_LT(merged.requestCount(kWriteMemory), plain.requestCount(kWriteMemory));
}

INSTANTIATE_TEST_SUITE_P(Images, CoalescedDownloadTest,
                         ::testing::Values("demo.nxe", "bench32k.nxe"), [](const auto& info) {
                           std::string name = info.param;
                           name.erase(name.find('.'));
                           return name;
                         });

}  // namespace
}  // namespace ostrane
