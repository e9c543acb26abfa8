// PcapWriter: a trace of UDP datagrams in the classic pcap file format, for reading with
// Wireshark or tshark.
//
// The file has link type LINKTYPE_RAW (101): each record is an IPv4 packet as it would have
// travelled, with a complete IPv4 header (checksum computed, don't-fragment, TTL 64) and UDP
// header (checksum computed), then the datagram. Timestamps are the system clock's, in
// microseconds. tshark decodes the CN/IP payload once told the port:
// `tshark -r FILE -d udp.port==1628,cnip`.
//
// Frames are kept whole, as Wireshark needs them: a trace of an authenticated channel holds the
// key of any Update Domain request it carries. The file is made private (output_file.h).
//
// Life cycle: Create replaces or creates the file and writes the file header; each Write
// appends one record and flushes it, so the trace is complete up to the last datagram even if
// the program is stopped. After a write error the writer stops writing and failed() says so; the
// traffic itself is never disturbed by the trace. Single-threaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "driver/ip852_endpoint.h"

namespace ostrane::driver {

inline constexpr std::uint32_t kPcapLinkTypeRaw = 101;

class PcapWriter {
 public:
  // Nothing, with error set, when the file cannot be created.
  static std::unique_ptr<PcapWriter> Create(const std::filesystem::path& path, std::string& error);
  ~PcapWriter();

  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  void Write(const Ip852Endpoint& source, const Ip852Endpoint& destination,
             std::span<const std::uint8_t> payload);
  void Write(const Ip852Endpoint& source, const Ip852Endpoint& destination,
             std::span<const std::uint8_t> payload, std::chrono::system_clock::time_point when);

  bool failed() const { return failed_; }
  std::uint64_t records() const { return records_; }

 private:
  explicit PcapWriter(std::FILE* file) : file_(file) {}

  std::FILE* file_;
  std::uint16_t nextIdentification_ = 1;
  std::uint64_t records_ = 0;
  bool failed_ = false;
};

}  // namespace ostrane::driver
