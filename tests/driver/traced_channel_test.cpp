// The trace of the simulated channel (--pcap with a sim driver): every frame, each way, as a
// CN/IP data packet on UDP port 1628, timed by the channel's modelled clock; and a trace file that
// cannot be made fails the opening instead of going unnoticed.
#include "driver/traced_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "driver/lon_driver_library.h"
#include "driver/vk_status.h"
#include "driver_catalogue_fixture.h"
#include "lon/cnip_packet.h"
#include "lon/frame.h"
#include "pcap_file.h"

namespace ostrane::driver {
namespace {

constexpr std::array<std::uint8_t, 6> kDemoId = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
constexpr std::array<std::uint8_t, 6> kAbsentId = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

class TracedSimChannel : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(trace.parent_path(), ignored);
  }

  std::int16_t QueryStatus(LonDriverLibrary& library, const std::array<std::uint8_t, 6>& id) {
    std::uint8_t code = 0;
    std::int32_t length = 0;
    std::vector<std::uint8_t> response(32);
    return library.VkMsgSendNID_RTFAR(0, kVkServiceRequestResponse, 0, 1, 4, 4, 0, id, 0x51, {}, 0,
                                      0, 200, code, length, response);
  }

  test::CatalogueDirectory catalogue;
  const std::filesystem::path trace = test::UniqueTestDirectory("trace") / "sim.pcap";
};

TEST_F(TracedSimChannel, EveryFrameIsACnipPacketOnPort1628AtTheModelledTime) {
  std::filesystem::create_directories(trace.parent_path());
  LonDriverLibrary library(catalogue.registry(), {.pcapPath = trace.string()});
  ASSERT_EQ(library.VkDrvOpen("sim"), kVkSuccess);
  ASSERT_EQ(QueryStatus(library, kDemoId), kVkSuccess);
  ASSERT_NE(QueryStatus(library, kAbsentId), kVkSuccess);  // the request and its one retry
  ASSERT_EQ(library.VkDrvClose(), kVkSuccess);

  const test::PcapFile file = test::ReadPcapFile(trace);
  EXPECT_EQ(file.linkType, kPcapLinkTypeRaw);
  ASSERT_EQ(file.records.size(), 4u) << "request and response, then two unanswered requests";
  const std::array<bool, 4> fromHost = {true, false, true, true};
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    const test::PcapRecord& record = file.records[i];
    EXPECT_EQ(record.DestinationPort(), 1628);
    // Source address 127.0.0.1 for the host's frames, 127.0.0.2 for the channel's.
    EXPECT_EQ(record.packet[15], fromHost[i] ? 1 : 2) << "record " << i;
    const lon::CnipDatagram datagram = lon::DecodeDatagram(record.UdpPayload());
    ASSERT_EQ(datagram.packets.size(), 1u) << "record " << i;
    EXPECT_EQ(datagram.packets[0].type, lon::kCnipTypeData);
    EXPECT_TRUE(lon::Frame::Decode(datagram.packets[0].payload).has_value()) << "record " << i;
  }
  // The device's answer comes after its turnaround on the modelled channel (1 ms and more), not
  // after the microseconds the simulation took.
  const auto micros = [&](std::size_t i) {
    return std::int64_t{file.records[i].seconds} * 1000000 + file.records[i].micros;
  };
  EXPECT_GE(micros(1) - micros(0), 1000);
  EXPECT_GE(micros(3) - micros(2), 1000) << "the retry waits for the transmit timer";
}

TEST_F(TracedSimChannel, ATraceThatCannotBeMadeFailsTheOpening) {
  LonDriverLibrary library(catalogue.registry(),
                           {.pcapPath = (trace.parent_path() / "no/such/dir.pcap").string()});
  EXPECT_EQ(library.VkDrvOpen("sim"), kVkStatusChannelFailed);
  EXPECT_NE(library.lastOpenError().find("no/such/dir.pcap"), std::string::npos)
      << library.lastOpenError();
}

}  // namespace
}  // namespace ostrane::driver
