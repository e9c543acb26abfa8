#include "driver/ip852_driver_state.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ostrane::driver {

namespace {

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

std::optional<std::uint64_t> Number(const std::string& text, int base) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::size_t used = 0;
  try {
    const std::uint64_t value = std::stoull(text, &used, base);
    if (used != text.size() || text[0] == '-' || text[0] == '+') return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::uint32_t> Word(const std::string& text, int base) {
  const auto value = Number(text, base);
  if (!value || *value > 0xFFFF'FFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

bool ParsePeer(std::istringstream& words, Ip852DriverState& state) {
  std::string endpoint, key, value;
  words >> endpoint;
  Ip852PeerState peer;
  const auto parsed = ParseIp852Endpoint(endpoint, kIp852DefaultPort);
  if (!parsed) return false;
  peer.endpoint = *parsed;
  bool past = false;
  while (words >> key) {
    if (past) {
      const auto session = Word(key, 16);
      if (!session) return false;
      peer.pastSessions.push_back(*session);
      continue;
    }
    if (key == "past") {
      past = true;
      continue;
    }
    if (!(words >> value)) return false;
    const auto number = Word(value, key == "session" ? 16 : 10);
    if (!number) return false;
    if (key == "session") {
      peer.session = *number;
    } else if (key == "sequence") {
      peer.sequence = *number;
    } else if (key == "timestamp") {
      peer.timestamp = *number;
    } else {
      return false;
    }
  }
  state.PutPeer(peer);
  return true;
}

bool ParseMember(std::istringstream& words, Ip852DriverState& state) {
  std::string endpoint, key, value;
  if (!(words >> endpoint >> key >> value) || key != "learnt") return false;
  const auto parsed = ParseIp852Endpoint(endpoint, kIp852DefaultPort);
  const auto learnt = Number(value, 10);
  if (!parsed || !learnt) return false;
  state.members.push_back({*parsed, static_cast<std::int64_t>(*learnt)});
  return true;
}

}  // namespace

const Ip852PeerState* Ip852DriverState::FindPeer(const Ip852Endpoint& endpoint) const {
  const auto found = std::find_if(peers.begin(), peers.end(),
                                  [&](const Ip852PeerState& p) { return p.endpoint == endpoint; });
  return found == peers.end() ? nullptr : &*found;
}

void Ip852DriverState::PutPeer(const Ip852PeerState& peer) {
  const auto found = std::find_if(peers.begin(), peers.end(), [&](const Ip852PeerState& p) {
    return p.endpoint == peer.endpoint;
  });
  if (found == peers.end()) {
    peers.push_back(peer);
  } else {
    *found = peer;
  }
}

std::string Ip852DriverState::Format() const {
  std::string text = "# written by the ip852 driver; edits are lost at its next close\n";
  for (const Ip852PeerState& peer : peers) {
    text += "peer " + peer.endpoint.ToString() + " session " + Hex8(peer.session) + " sequence " +
            std::to_string(peer.sequence) + " timestamp " + std::to_string(peer.timestamp);
    if (!peer.pastSessions.empty()) {
      text += " past";
      for (const std::uint32_t session : peer.pastSessions) text += " " + Hex8(session);
    }
    text += '\n';
  }
  for (const Ip852Member& member : members) {
    text += "member " + member.endpoint.ToString() + " learnt " + std::to_string(member.learntAt) +
            '\n';
  }
  if (membershipDateTime != 0) text += "membership " + std::to_string(membershipDateTime) + '\n';
  return text;
}

std::optional<Ip852DriverState> Ip852DriverState::Parse(const std::string& text,
                                                        std::string& error) {
  Ip852DriverState state;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind) || kind.starts_with('#')) continue;
    bool good = false;
    if (kind == "peer") {
      good = ParsePeer(words, state);
    } else if (kind == "member") {
      good = ParseMember(words, state);
    } else if (kind == "membership") {
      std::string value;
      const auto dateTime = (words >> value) ? Word(value, 10) : std::nullopt;
      good = dateTime.has_value();
      if (good) state.membershipDateTime = *dateTime;
    }
    if (!good) {
      error = "line " + std::to_string(number) + " is not one this driver writes";
      return std::nullopt;
    }
  }
  return state;
}

std::optional<Ip852DriverState> LoadIp852DriverState(const std::filesystem::path& path,
                                                     std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Ip852DriverState{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the driver state " + path.string();
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  auto state = Ip852DriverState::Parse(text.str(), why);
  if (!state) error = "driver state " + path.string() + ": " + why;
  return state;
}

bool SaveIp852DriverState(const std::filesystem::path& path, const Ip852DriverState& state,
                          std::string& error) {
  namespace fs = std::filesystem;
  const fs::path temporary = path.string() + ".new";
  std::error_code ec;
  {
    // Made private while still empty, before anything is written into it.
    std::ofstream create(temporary, std::ios::binary | std::ios::trunc);
    if (!create) {
      error = "cannot write the driver state " + temporary.string();
      return false;
    }
  }
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << state.Format();
  out.close();
  if (ec || !out) {
    error = "cannot write the driver state " + temporary.string();
    fs::remove(temporary, ec);
    return false;
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    error = "cannot replace the driver state " + path.string() + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace ostrane::driver
