// Ip852DriverState: what an IP-852 driver keeps between two opens, in the file `ip852-state`
// of its key directory: per peer, the newest session, sequence number and timestamp taken
// (with the sessions it has retired), so that a packet recorded in an earlier run is refused
// in a later one; and the channel members a configuration server named, with when.
//
//   # written by the ip852 driver; edits are lost at its next close
//   peer 127.0.0.1:1700 session 0A0B0C0D sequence 41 timestamp 123456 past 01020304 05060708
//   member 127.0.0.1:1700 learnt 1765640000
//   membership 3974629000
//
// Saving writes a new file beside the old one, private to its owner (mode 0600: it tells who
// the members are and how far their counters went), and renames it over the old one, so a
// reader sees the old file or the new, never half of one. A value type; Load and Save are the
// only I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/ip852_endpoint.h"

namespace ostrane::driver {

inline constexpr const char* kIp852StateFile = "ip852-state";

struct Ip852PeerState {
  Ip852Endpoint endpoint;
  std::uint32_t session = 0;
  std::uint32_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::vector<std::uint32_t> pastSessions;  // newest last, at most kMostPastSessions
  bool operator==(const Ip852PeerState&) const = default;
};

struct Ip852Member {
  Ip852Endpoint endpoint;
  std::int64_t learntAt = 0;  // seconds since 1970
  bool operator==(const Ip852Member&) const = default;
};

struct Ip852DriverState {
  static constexpr std::size_t kMostPastSessions = 16;
  std::vector<Ip852PeerState> peers;
  std::vector<Ip852Member> members;
  std::uint32_t membershipDateTime = 0;  // of the last Channel Membership taken

  const Ip852PeerState* FindPeer(const Ip852Endpoint& endpoint) const;
  // Replaces the entry of the same endpoint, or adds one.
  void PutPeer(const Ip852PeerState& peer);

  std::string Format() const;
  // Nothing, with error naming the line, for text this driver did not write.
  static std::optional<Ip852DriverState> Parse(const std::string& text, std::string& error);

  bool operator==(const Ip852DriverState&) const = default;
};

// An empty state when the file does not exist; nothing, with error, when it cannot be read or
// parsed.
std::optional<Ip852DriverState> LoadIp852DriverState(const std::filesystem::path& path,
                                                     std::string& error);
bool SaveIp852DriverState(const std::filesystem::path& path, const Ip852DriverState& state,
                          std::string& error);

}  // namespace ostrane::driver
