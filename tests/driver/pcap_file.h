// ReadPcapFile: the records of a classic pcap file as our PcapWriter writes it (native byte
// order, microsecond timestamps), for tests that check a trace. Malformed input gives a test
// failure, never a read outside the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace ostrane::test {

struct PcapRecord {
  std::uint32_t seconds = 0, micros = 0;
  std::vector<std::uint8_t> packet;  // as captured: for link type 101, an IPv4 packet

  // The UDP payload of an IPv4 packet with a 20-byte header.
  std::vector<std::uint8_t> UdpPayload() const {
    if (packet.size() < 28) return {};
    return {packet.begin() + 28, packet.end()};
  }
  std::uint16_t DestinationPort() const {
    return packet.size() < 28 ? 0 : static_cast<std::uint16_t>(packet[22] << 8 | packet[23]);
  }
};

struct PcapFile {
  std::uint32_t magic = 0, linkType = 0, snapLength = 0;
  std::uint16_t major = 0, minor = 0;
  std::vector<PcapRecord> records;
};

inline PcapFile ReadPcapFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const auto native32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  PcapFile file;
  if (bytes.size() < 24) {
    ADD_FAILURE() << path << " has no pcap header";
    return file;
  }
  file.magic = native32(0);
  std::memcpy(&file.major, bytes.data() + 4, 2);
  std::memcpy(&file.minor, bytes.data() + 6, 2);
  file.snapLength = native32(16);
  file.linkType = native32(20);
  std::size_t at = 24;
  while (at + 16 <= bytes.size()) {
    const std::uint32_t included = native32(at + 8);
    EXPECT_EQ(included, native32(at + 12)) << "nothing is cut";
    if (included > bytes.size() - at - 16) break;
    PcapRecord record{native32(at), native32(at + 4), {}};
    record.packet.assign(bytes.begin() + at + 16, bytes.begin() + at + 16 + included);
    file.records.push_back(std::move(record));
    at += 16 + included;
  }
  EXPECT_EQ(at, bytes.size()) << "a record is cut short";
  return file;
}

}  // namespace ostrane::test
