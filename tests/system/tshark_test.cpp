#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/lon_driver_library.h"
#include "driver/pcap_file.h"
#include "lon/cnip_packet.h"
#include "lon/frame.h"
#include "system/ip852_download_fixture.h"

namespace ostrane::test {
namespace {

// tshark's field values are lower-case "0x.." for bytes.
std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

std::string HexId(const lon::NeuronId& id) {
  std::string text;
  for (const std::uint8_t byte : id) text += Hex(byte).substr(2);
  return text;
}

// An independent dissector reads the trace of a download: every packet must read as we meant
// it. A disagreement is a fault of our codec until shown otherwise.
class TsharkReading : public Ip852DownloadFixture {
 protected:
  void SetUp() override {
    if (!DeviceProgramBuilt()) GTEST_SKIP() << DeviceProgramPath() << " was not built";
    if (std::system("tshark --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
  }

  // One row per packet of the trace, one cell per field.
  std::vector<std::vector<std::string>> Fields(const std::filesystem::path& trace,
                                               const std::vector<std::string>& fields) {
    std::string command = "tshark -r '" + trace.string() +
                          "' -d udp.port==" + std::to_string(tool_.port) +
                          ",cnip -T fields -E separator='|'";
    for (const std::string& field : fields) command += " -e " + field;
    command += " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      text.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> row;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '|');) row.push_back(cell);
      row.resize(fields.size());
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(TsharkReading, ReadsEveryPacketOfADownloadAsWeMeantIt) {
  ASSERT_TRUE(StartDevice({"--quiet"}));
  const std::filesystem::path trace = scratch_ / "download.pcap";
  driver::LonDriverLibrary library(catalogue_.registry(), {.pcapPath = trace.string()});
  EventHost host;
  ASSERT_EQ(Download(library, "lon1", host), 0);
  EXPECT_EQ(device_.Stop(), 0);

  enum Field {
    kType,
    kSession,
    kSequence,
    kLength,
    kPduFormat,
    kAddressFormat,
    kSourceSubnet,
    kSourceNode,
    kDomainLength,
    kUid,
    kSpduType,
    kTid,
    kCode,
    kNm,
    kNd
  };
  const auto rows =
      Fields(trace, {"cnip.type", "cnip.sessid", "cnip.seqno", "cnip.len", "lon.pdufmt",
                     "lon.addrfmt", "lon.srcnet", "lon.srcnode", "lon.domainlen", "lon.uid",
                     "lon.spdu_type", "lon.trans_no", "lon.code", "lon.nm", "lon.nd"});
  const PcapFile file = ReadPcapFile(trace);
  ASSERT_EQ(rows.size(), file.records.size());
  ASSERT_GT(rows.size(), 20u);

  std::set<std::uint8_t> requestCodes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i + 1));
    const auto& row = rows[i];
    const lon::CnipDatagram datagram = lon::DecodeDatagram(file.records[i].UdpPayload());
    ASSERT_EQ(datagram.packets.size(), 1u);
    const lon::CnipPacket& packet = datagram.packets[0];
    const auto frame = lon::Frame::Decode(packet.payload);
    ASSERT_TRUE(frame);

    EXPECT_EQ(row[kType], Hex(lon::kCnipTypeData));
    EXPECT_EQ(row[kSession], std::to_string(packet.session));
    EXPECT_EQ(row[kSequence], std::to_string(packet.sequence));
    EXPECT_EQ(row[kLength], std::to_string(packet.Size()));
    EXPECT_EQ(row[kPduFormat], Hex(1)) << "SPDU";
    EXPECT_EQ(row[kAddressFormat], Hex(frame->address.FormatCode()));
    EXPECT_EQ(row[kSourceSubnet], Hex(frame->address.source.subnet));
    EXPECT_EQ(row[kSourceNode], Hex(frame->address.source.node));
    EXPECT_EQ(row[kDomainLength], Hex(frame->domain.LengthCode()));
    EXPECT_EQ(row[kTid], Hex(frame->tid));
    const std::uint8_t code = frame->apdu.at(0);
    EXPECT_EQ(row[kCode], Hex(code));
    if (file.records[i].DestinationPort() == deviceEndpoint_.port) {
      // From the tool: a session-layer request to the device's Neuron ID.
      ASSERT_EQ(frame->kind, lon::PduKind::kRequest);
      EXPECT_EQ(row[kSpduType], Hex(0)) << "request";
      EXPECT_EQ(row[kAddressFormat], Hex(3)) << "Neuron ID addressing";
      EXPECT_EQ(row[kUid], HexId({0x01, 0x02, 0x03, 0x04, 0x05, 0xAB}));
      EXPECT_EQ(row[code >= 0x60 ? kNm : kNd], Hex(code)) << "the command's code";
      requestCodes.insert(code);
    } else {
      ASSERT_EQ(frame->kind, lon::PduKind::kResponse);
      EXPECT_EQ(row[kSpduType], Hex(2)) << "response";
    }
  }
  // The commands of a download, each read as its network-management or diagnostic code.
  for (const std::uint8_t code : {0x51, 0x53, 0x6C, 0x6D, 0x6E, 0x6F}) {
    EXPECT_TRUE(requestCodes.count(code)) << "no request " << Hex(code);
  }
}

}  // namespace
}  // namespace ostrane::test
