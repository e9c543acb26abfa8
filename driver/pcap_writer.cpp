#include "driver/pcap_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/output_file.h"
#include "platform/utf8_path.h"

namespace ostrane::driver {

namespace {

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps, written natively
constexpr std::uint16_t kPcapVersionMajor = 2;
constexpr std::uint16_t kPcapVersionMinor = 4;
constexpr std::uint32_t kSnapLength = 65535;
constexpr std::size_t kIpv4HeaderSize = 20;
constexpr std::size_t kUdpHeaderSize = 8;
constexpr std::uint8_t kIpProtocolUdp = 17;
constexpr std::uint8_t kTimeToLive = 64;
constexpr std::uint16_t kDontFragment = 0x4000;

template <typename T>
void PutNative(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}

// The Internet checksum's running one's-complement sum of 16-bit big-endian words.
std::uint32_t SumWords(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  if (bytes.size() % 2 != 0) sum += bytes.back() << 8;
  return sum;
}

std::uint16_t FoldChecksum(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

std::unique_ptr<PcapWriter> PcapWriter::Create(const std::filesystem::path& path,
                                               std::string& error) {
  // Private, never through a planted link, replaced (output_file.h): a trace keeps frames whole.
  std::string why;
  std::FILE* file = OpenOutputFile(Utf8FromPath(path), false, why).release();
  if (file == nullptr) {
    error = "pcap file '" + Utf8FromPath(path) + "': " + why;
    return nullptr;
  }
  std::unique_ptr<PcapWriter> writer(new PcapWriter(file));
  std::vector<std::uint8_t> header;
  PutNative(header, kPcapMagic);
  PutNative(header, kPcapVersionMajor);
  PutNative(header, kPcapVersionMinor);
  PutNative(header, std::int32_t{0});   // time zone: timestamps are UTC
  PutNative(header, std::uint32_t{0});  // timestamp accuracy
  PutNative(header, kSnapLength);
  PutNative(header, kPcapLinkTypeRaw);
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size() ||
      std::fflush(file) != 0) {
    error = "pcap file '" + Utf8FromPath(path) + "': " + std::strerror(errno);
    return nullptr;
  }
  return writer;
}

PcapWriter::~PcapWriter() {
  std::fclose(file_);
}

void PcapWriter::Write(const Ip852Endpoint& source, const Ip852Endpoint& destination,
                       std::span<const std::uint8_t> payload) {
  Write(source, destination, payload, std::chrono::system_clock::now());
}

void PcapWriter::Write(const Ip852Endpoint& source, const Ip852Endpoint& destination,
                       std::span<const std::uint8_t> payload,
                       std::chrono::system_clock::time_point when) {
  if (failed_) return;
  if (payload.size() > kSnapLength - kIpv4HeaderSize - kUdpHeaderSize) {
    payload = payload.first(kSnapLength - kIpv4HeaderSize - kUdpHeaderSize);
  }
  const auto udpLength = static_cast<std::uint16_t>(kUdpHeaderSize + payload.size());
  const auto ipLength = static_cast<std::uint16_t>(kIpv4HeaderSize + udpLength);

  std::vector<std::uint8_t> ip;
  ip.reserve(ipLength);
  ip.push_back(0x45);  // version 4, header of five words
  ip.push_back(0);     // type of service
  Put16(ip, ipLength);
  Put16(ip, nextIdentification_++);
  Put16(ip, kDontFragment);
  ip.push_back(kTimeToLive);
  ip.push_back(kIpProtocolUdp);
  Put16(ip, 0);  // checksum, filled in below
  Put32(ip, source.address);
  Put32(ip, destination.address);
  const std::uint16_t ipChecksum = FoldChecksum(SumWords(ip));
  ip[10] = static_cast<std::uint8_t>(ipChecksum >> 8);
  ip[11] = static_cast<std::uint8_t>(ipChecksum);

  const std::size_t udpAt = ip.size();
  Put16(ip, source.port);
  Put16(ip, destination.port);
  Put16(ip, udpLength);
  Put16(ip, 0);  // checksum, filled in below
  ip.insert(ip.end(), payload.begin(), payload.end());
  // The UDP checksum covers a pseudo header: addresses, protocol and UDP length.
  std::uint32_t pseudo = (source.address >> 16) + (source.address & 0xFFFF) +
                         (destination.address >> 16) + (destination.address & 0xFFFF) +
                         kIpProtocolUdp + udpLength;
  std::uint16_t udpChecksum =
      FoldChecksum(SumWords(std::span<const std::uint8_t>(ip).subspan(udpAt), pseudo));
  if (udpChecksum == 0) udpChecksum = 0xFFFF;  // 0 would mean "no checksum"
  ip[udpAt + 6] = static_cast<std::uint8_t>(udpChecksum >> 8);
  ip[udpAt + 7] = static_cast<std::uint8_t>(udpChecksum);

  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  std::vector<std::uint8_t> record;
  record.reserve(16 + ip.size());
  PutNative(record, static_cast<std::uint32_t>(sinceEpoch / 1'000'000));
  PutNative(record, static_cast<std::uint32_t>(sinceEpoch % 1'000'000));
  PutNative(record, static_cast<std::uint32_t>(ip.size()));
  PutNative(record, static_cast<std::uint32_t>(ip.size()));
  record.insert(record.end(), ip.begin(), ip.end());
  if (std::fwrite(record.data(), 1, record.size(), file_) != record.size() ||
      std::fflush(file_) != 0) {
    failed_ = true;
    return;
  }
  ++records_;
}

}  // namespace ostrane::driver
