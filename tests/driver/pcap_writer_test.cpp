#include "driver/pcap_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "driver/driver_catalogue_fixture.h"
#include "driver/ip852_channel.h"
#include "driver/loopback_socket.h"
#include "driver/pcap_file.h"

namespace ostrane::driver {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test::PcapFile;
using test::ReadPcapFile;

std::uint16_t Big16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The Internet checksum over bytes, folded; 0xFFFF when the stored checksum is right.
std::uint16_t OnesSum(const Bytes& bytes, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += static_cast<std::uint32_t>(bytes[i] << 8) + (i + 1 < bytes.size() ? bytes[i + 1] : 0);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

void ExpectUdpPacket(const Bytes& ip, const Ip852Endpoint& from, const Ip852Endpoint& to,
                     const Bytes& payload) {
  ASSERT_GE(ip.size(), 28u);
  EXPECT_EQ(ip[0], 0x45);
  EXPECT_EQ(Big16(ip, 2), ip.size());
  EXPECT_EQ(ip[9], 17);  // UDP
  const Bytes header(ip.begin(), ip.begin() + 20);
  EXPECT_EQ(OnesSum(header), 0xFFFF) << "IPv4 header checksum";
  EXPECT_EQ((std::uint32_t{Big16(ip, 12)} << 16 | Big16(ip, 14)), from.address);
  EXPECT_EQ((std::uint32_t{Big16(ip, 16)} << 16 | Big16(ip, 18)), to.address);
  EXPECT_EQ(Big16(ip, 20), from.port);
  EXPECT_EQ(Big16(ip, 22), to.port);
  EXPECT_EQ(Big16(ip, 24), ip.size() - 20);
  const Bytes udp(ip.begin() + 20, ip.end());
  const std::uint32_t pseudo = (from.address >> 16) + (from.address & 0xFFFF) + (to.address >> 16) +
                               (to.address & 0xFFFF) + 17 + udp.size();
  EXPECT_EQ(OnesSum(udp, pseudo), 0xFFFF) << "UDP checksum";
  EXPECT_EQ(Bytes(ip.begin() + 28, ip.end()), payload);
}

class PcapWriterTest : public ::testing::Test {
 protected:
  PcapWriterTest() { fs::create_directories(directory_); }
  ~PcapWriterTest() override {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  fs::path directory_ = test::UniqueTestDirectory("pcap");
};

TEST_F(PcapWriterTest, WritesRawIpv4RecordsWithCorrectHeaders) {
  const fs::path path = directory_ / "trace.pcap";
  const Ip852Endpoint a{0xC0000201, 1628}, b{0x7F000001, 40001};
  const Bytes odd = {1, 2, 3, 4, 5}, empty;
  {
    std::string error;
    auto writer = PcapWriter::Create(path, error);
    ASSERT_TRUE(writer) << error;
    writer->Write(
        a, b, odd,
        std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456)));
    writer->Write(b, a, empty);
    EXPECT_EQ(writer->records(), 2u);
    EXPECT_FALSE(writer->failed());
  }
  const PcapFile file = ReadPcapFile(path);
  EXPECT_EQ(file.magic, 0xA1B2C3D4u);
  EXPECT_EQ(file.major, 2);
  EXPECT_EQ(file.minor, 4);
  EXPECT_EQ(file.linkType, 101u);
  EXPECT_EQ(file.snapLength, 65535u);
  ASSERT_EQ(file.records.size(), 2u);
  EXPECT_EQ(file.records[0].seconds, 1'700'000'000u);
  EXPECT_EQ(file.records[0].micros, 123'456u);
  ExpectUdpPacket(file.records[0].packet, a, b, odd);
  ExpectUdpPacket(file.records[1].packet, b, a, empty);
  EXPECT_NE(Big16(file.records[0].packet, 4), Big16(file.records[1].packet, 4))
      << "each packet has its own identification";
}

TEST_F(PcapWriterTest, CreateFailsForAPathThatCannotBeWritten) {
  std::string error;
  EXPECT_FALSE(PcapWriter::Create(directory_ / "missing" / "trace.pcap", error));
  EXPECT_NE(error.find("missing/trace.pcap"), std::string::npos) << error;
}

TEST_F(PcapWriterTest, ChannelTracesWhatItSendsAndEveryDatagramItReceives) {
  test::LoopbackSocket peer, stranger;
  Ip852ChannelConfig config;
  config.local = {test::kLoopback, 0};
  config.peers = {peer.endpoint()};
  config.pcapPath = directory_ / "channel.pcap";
  std::string error;
  auto channel = Ip852Channel::Open(config, error);
  ASSERT_TRUE(channel) << error;
  const Bytes frame = {0x01, 0x1C, 0x01, 0xFE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                       0xAB, 0x03, 0x6D, 0x01, 0x00, 0x0D, 0x08, 0xCC, 0x7B};
  channel->Send(frame);
  const auto sent = peer.Receive();
  ASSERT_TRUE(sent);
  const Bytes junk = {0xDE, 0xAD};
  stranger.SendTo(channel->localEndpoint(), junk);  // refused, but traced
  peer.SendTo(channel->localEndpoint(), *sent);
  EXPECT_EQ(channel->Receive(channel->clock().Now() + lon::Micros(2'000'000)), frame);

  const PcapFile file = ReadPcapFile(config.pcapPath);
  ASSERT_EQ(file.records.size(), 3u);
  ExpectUdpPacket(file.records[0].packet, channel->localEndpoint(), peer.endpoint(), *sent);
  ExpectUdpPacket(file.records[1].packet, stranger.endpoint(), channel->localEndpoint(), junk);
  ExpectUdpPacket(file.records[2].packet, peer.endpoint(), channel->localEndpoint(), *sent);
  EXPECT_EQ(channel->counters().notFromPeer, 1u);
}

}  // namespace
}  // namespace ostrane::driver
