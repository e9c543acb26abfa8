#include "driver/ip852_channel.h"

#include <algorithm>
#include <chrono>

#include "lon/frame.h"

namespace ostrane::driver {

namespace {

// The largest UDP payload over IPv4.
constexpr std::size_t kMostDatagramBytes = 65507;
// Datagrams read in one go that give no frame, before Receive looks at its deadline again, so
// that a flood of refused datagrams cannot hold it.
constexpr int kMostDatagramsPerRead = 64;

std::uint32_t DrawSession() {
  std::random_device entropy;
  std::uint32_t session = 0;
  while (session == 0) session = entropy();
  return session;
}

}  // namespace

std::string Describe(const Ip852Counters& c) {
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"frames-sent", c.framesSent},
      {"datagrams-sent", c.datagramsSent},
      {"send-failures", c.sendFailures},
      {"datagrams-received", c.datagramsReceived},
      {"frames-received", c.framesReceived},
      {"sessions-started", c.sessionsStarted},
      {"sequence-gaps", c.sequenceGaps},
      {"escrowed", c.escrowed},
      {"not-from-peer", c.notFromPeer},
      {"malformed-datagrams", c.malformedDatagrams},
      {"other-packets", c.otherPackets},
      {"missing-digest", c.missingDigest},
      {"bad-digest", c.badDigest},
      {"unverifiable", c.unverifiable},
      {"bad-crc", c.badCrc},
      {"bad-frame-length", c.badFrameLength},
      {"bad-frame-header", c.badFrameHeader},
      {"stale-timestamps", c.staleTimestamps},
      {"stale-sessions", c.staleSessions},
      {"foreign-sessions", c.foreignSessions},
      {"duplicates", c.duplicates},
      {"late", c.late},
      {"too-old", c.tooOld},
      {"lost-sent", c.lostSent},
      {"lost-received", c.lostReceived},
  };
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += ' ';
    text += name;
    text += '=';
    text += std::to_string(value);
  }
  return text;
}

std::unique_ptr<Ip852Channel> Ip852Channel::Open(Ip852ChannelConfig config, std::string& error) {
  if (config.peers.empty() && !config.acceptLoopbackSenders) {
    error = "an IP-852 channel needs at least one peer";
    return nullptr;
  }
  for (std::size_t i = 0; i < config.peers.size(); ++i) {
    const Ip852Endpoint& peer = config.peers[i];
    if (peer.port == 0 || peer.address == 0) {
      error = "peer " + peer.ToString() + " is not an address and port to send to";
      return nullptr;
    }
    if (std::find(config.peers.begin(), config.peers.begin() + static_cast<std::ptrdiff_t>(i),
                  peer) != config.peers.begin() + static_cast<std::ptrdiff_t>(i)) {
      error = "peer " + peer.ToString() + " is listed twice";
      return nullptr;
    }
  }
  if (!(config.lossShare >= 0.0 && config.lossShare <= 1.0)) {
    error = "the loss share must lie between 0 and 1";
    return nullptr;
  }
  if (config.timestampWindow < kLeastTimestampWindow ||
      config.timestampWindow > kMostTimestampWindow) {
    error = "the timestamp window must lie between " + std::to_string(kLeastTimestampWindow) +
            " and " + std::to_string(kMostTimestampWindow) + " ms";
    return nullptr;
  }
  if (config.escrowTime > kMostEscrowTime) {
    error = "the escrow time must lie between 0 and " + std::to_string(kMostEscrowTime) + " ms";
    return nullptr;
  }

  std::unique_ptr<UdpSocket> socket = UdpSocket::Bind(config.local, error);
  if (!socket) return nullptr;
  const Ip852Endpoint local = socket->local();
  if (std::find(config.peers.begin(), config.peers.end(), local) != config.peers.end()) {
    error = "peer " + local.ToString() + " is the channel's own address";
    return nullptr;
  }

  std::unique_ptr<PcapWriter> trace;
  if (!config.pcapPath.empty()) {
    trace = PcapWriter::Create(config.pcapPath, error);
    if (!trace) return nullptr;
  }
  std::unique_ptr<Ip852Channel> channel(
      new Ip852Channel(std::move(socket), std::move(config), std::move(trace)));
  channel->local_ = local;
  return channel;
}

Ip852Channel::Ip852Channel(std::unique_ptr<UdpSocket> socket, Ip852ChannelConfig config,
                           std::unique_ptr<PcapWriter> trace)
    : socket_(std::move(socket)),
      config_(std::move(config)),
      trace_(std::move(trace)),
      session_(DrawSession()),
      receiveBuffer_(kMostDatagramBytes + 1),
      lossGenerator_(config_.lossSeed) {
  for (const Ip852Endpoint& endpoint : config_.peers) peers_.push_back({endpoint});
}

Ip852Channel::~Ip852Channel() {
  if (config_.secret) EraseCnipSecret(*config_.secret);
}

std::vector<Ip852Endpoint> Ip852Channel::peers() const {
  std::vector<Ip852Endpoint> endpoints;
  for (const Peer& peer : peers_) endpoints.push_back(peer.endpoint);
  return endpoints;
}

std::uint32_t Ip852Channel::WallMillis() const {
  std::uint64_t millis = 0;
  if (config_.wallClock) {
    millis = config_.wallClock();
  } else {
    millis = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  }
  return static_cast<std::uint32_t>(millis);
}

bool Ip852Channel::Lose() {
  if (config_.lossShare <= 0.0) return false;
  // Compared on the generator's raw output, whose sequence the standard fixes, so that a seed
  // loses the same datagrams everywhere.
  const double draw = static_cast<double>(lossGenerator_()) / 4294967296.0;
  return draw < config_.lossShare;
}

void Ip852Channel::Send(std::span<const std::uint8_t> frame) {
  ++counters_.framesSent;
  const std::uint32_t timestamp = WallMillis();
  for (Peer& peer : peers_) {
    lon::CnipPacket packet =
        lon::CnipPacket::Data(frame, session_, peer.nextSendSequence++, timestamp);
    if (config_.secret) {
      packet.flags |= lon::kCnipFlagSecurity;
      packet.digest = ComputeCnipDigest(packet.Encode(), *config_.secret);
    }
    if (Lose()) {
      ++counters_.lostSent;
      continue;
    }
    sendBuffer_.clear();
    packet.AppendTo(sendBuffer_);
    if (!socket_->SendTo(sendBuffer_, peer.endpoint)) {
      ++counters_.sendFailures;
      continue;
    }
    ++counters_.datagramsSent;
    if (trace_) trace_->Write(local_, peer.endpoint, sendBuffer_);
  }
}

std::optional<lon::Bytes> Ip852Channel::Receive(lon::Micros deadline) {
  // The time left is taken from the deadline on every turn, whatever woke the wait: a stream of
  // refused datagrams must not hold a transaction past its timer. Once the deadline has passed,
  // what is already queued on the socket still gets one bounded read.
  bool lastTurn = false;
  for (;;) {
    ReleaseDueEscrows();
    if (!arrivals_.empty()) {
      Arrival arrival = std::move(arrivals_.front());
      arrivals_.pop_front();
      lastSender_ = arrival.sender;
      ++counters_.framesReceived;
      return std::move(arrival.frame);
    }
    if (lastTurn) return std::nullopt;
    const lon::Micros now = clock_.Now();
    const lon::Micros remaining = std::max(deadline - now, lon::Micros(0));
    lastTurn = remaining == lon::Micros(0);
    const lon::Micros wait = std::min(remaining, std::max(NextEscrowEnd() - now, lon::Micros(0)));
    // An interrupted wait counts as a time-out; the clock is looked at again.
    if (socket_->WaitReadable(wait)) ReadAvailable();
  }
}

void Ip852Channel::ReadAvailable() {
  for (int i = 0; i < kMostDatagramsPerRead; ++i) {
    Ip852Endpoint sender;
    const std::optional<std::size_t> n = socket_->ReceiveFrom(receiveBuffer_, sender);
    if (!n) return;
    ++counters_.datagramsReceived;
    if (Lose()) {
      ++counters_.lostReceived;
      continue;
    }
    const std::span<const std::uint8_t> datagram(receiveBuffer_.data(), *n);
    if (trace_) trace_->Write(sender, local_, datagram);
    TakeDatagram(sender, datagram);
    // A frame to hand out ends the reading: one system call less per exchange than reading on
    // until the socket is empty.
    if (!arrivals_.empty()) return;
  }
}

Ip852Channel::Peer* Ip852Channel::PeerOf(const Ip852Endpoint& sender) {
  const auto found = std::find_if(peers_.begin(), peers_.end(),
                                  [&](const Peer& peer) { return peer.endpoint == sender; });
  return found != peers_.end() ? &*found : nullptr;
}

bool Ip852Channel::RoomForLearnedPeer() {
  const auto learned =
      std::count_if(peers_.begin(), peers_.end(), [](const Peer& peer) { return peer.learned; });
  if (static_cast<std::size_t>(learned) < kMostLearnedPeers) return true;
  auto quietest = peers_.end();
  for (auto peer = peers_.begin(); peer != peers_.end(); ++peer) {
    if (peer->learned && (quietest == peers_.end() || peer->lastTaken < quietest->lastTaken)) {
      quietest = peer;
    }
  }
  if (clock_.Now() - quietest->lastTaken < kLearnedPeerIdle) return false;
  peers_.erase(quietest);
  return true;
}

void Ip852Channel::TakeDatagram(const Ip852Endpoint& sender,
                                std::span<const std::uint8_t> datagram) {
  Peer* peer = PeerOf(sender);
  const bool mayLearn = config_.acceptLoopbackSenders && sender.IsLoopback();
  // A new sender needs a place, or one that a peer left idle long enough.
  if (peer == nullptr && (!mayLearn || !RoomForLearnedPeer())) {
    ++counters_.notFromPeer;
    return;
  }
  lon::CnipDatagram decoded = lon::DecodeDatagram(datagram);
  if (decoded.error != lon::CnipError::kNone) ++counters_.malformedDatagrams;
  if (peer != nullptr) {
    TakePackets(*peer, decoded);
    return;
  }
  // It keeps the place only for a packet that passed every check.
  Peer candidate{sender, true};
  TakePackets(candidate, decoded);
  if (candidate.heard) peers_.push_back(std::move(candidate));
}

void Ip852Channel::TakePackets(Peer& peer, lon::CnipDatagram& decoded) {
  for (lon::CnipPacket& packet : decoded.packets) {
    if (packet.type != lon::kCnipTypeData || packet.version != lon::kCnipVersion ||
        packet.vendor != lon::kCnipVendorStandard ||
        packet.Protocol() != lon::kCnipProtocolLonTalk) {
      ++counters_.otherPackets;
      continue;
    }
    if (!Authentic(packet)) {
      // The rest of the datagram came with the same forgery: no digest more is worth computing.
      break;
    }
    if (!FrameSound(packet.payload) || !Fresh(packet)) continue;
    Order(peer, packet);
  }
}

bool Ip852Channel::Authentic(const lon::CnipPacket& packet) {
  if (!config_.secret) {
    if (!packet.Secure()) return true;
    ++counters_.unverifiable;
    return false;
  }
  if (!packet.Secure() || !packet.digest) {
    ++counters_.missingDigest;
    return false;
  }
  if (!CnipDigestMatches(packet.Encode(), *config_.secret, *packet.digest)) {
    ++counters_.badDigest;
    return false;
  }
  return true;
}

bool Ip852Channel::FrameSound(const lon::Bytes& frame) {
  lon::FrameError error = lon::FrameError::kNone;
  if (lon::Frame::Decode(frame, error)) return true;
  switch (error) {
    case lon::FrameError::kBadCrc:
      ++counters_.badCrc;
      break;
    case lon::FrameError::kBadVersion:
    case lon::FrameError::kBadPduType:
      ++counters_.badFrameHeader;
      break;
    default:
      ++counters_.badFrameLength;
      break;
  }
  return false;
}

bool Ip852Channel::Fresh(const lon::CnipPacket& packet) {
  if (!config_.secret) return true;
  // Timestamps wrap every 49.7 days: the distance is taken modulo 2^32, either way.
  const std::uint32_t ahead = packet.timestamp - WallMillis();
  const std::uint32_t distance = std::min(ahead, static_cast<std::uint32_t>(0u - ahead));
  if (distance <= config_.timestampWindow) return true;
  ++counters_.staleTimestamps;
  return false;
}

bool Ip852Channel::SessionTaken(const Peer& peer, std::uint32_t session) const {
  return std::any_of(peers_.begin(), peers_.end(), [&](const Peer& other) {
    return &other != &peer && other.heard && other.session == session;
  });
}

void Ip852Channel::Order(Peer& peer, lon::CnipPacket& packet) {
  if (!peer.heard || packet.session != peer.session) {
    StartSession(peer, packet);
    return;
  }
  const std::uint32_t ahead = packet.sequence - peer.newestSequence;
  if (ahead == 0 || ahead >= 0x8000'0000u) {
    const std::uint32_t behind = peer.newestSequence - packet.sequence;
    if (behind >= kReorderWindow) {
      ++counters_.tooOld;
    } else if ((peer.seenBehind & (std::uint64_t{1} << behind)) != 0) {
      ++counters_.duplicates;
    } else {
      ++counters_.late;
    }
    return;
  }
  if (ahead >= kReorderWindow) ReleaseHeld(peer);
  if (ahead == 1 || ahead >= kReorderWindow || config_.escrowTime == 0) {
    Deliver(peer, packet.sequence, packet.timestamp, std::move(packet.payload));
    DeliverFollowing(peer);
    return;
  }
  Hold(peer, packet);
}

void Ip852Channel::StartSession(Peer& peer, lon::CnipPacket& packet) {
  if (SessionTaken(peer, packet.session)) {
    ++counters_.foreignSessions;
    return;
  }
  // Later than every timestamp taken from the peer, modulo 2^32: a restart, not a recording.
  const bool later = static_cast<std::int32_t>(packet.timestamp - peer.newestTimestamp) > 0;
  if (config_.secret && peer.heard && !later) {
    ++counters_.staleSessions;
    return;
  }
  // What the old session left in escrow still goes out first, in its order.
  if (peer.heard) ReleaseHeld(peer);
  peer.heard = true;
  peer.session = packet.session;
  peer.newestSequence = packet.sequence - 1;
  peer.seenBehind = 0;
  peer.newestTimestamp = packet.timestamp;
  ++counters_.sessionsStarted;
  Deliver(peer, packet.sequence, packet.timestamp, std::move(packet.payload));
}

void Ip852Channel::Hold(Peer& peer, lon::CnipPacket& packet) {
  const bool heldAlready = std::any_of(peer.held.begin(), peer.held.end(), [&](const Held& held) {
    return held.sequence == packet.sequence;
  });
  if (heldAlready) {
    ++counters_.duplicates;
    return;
  }
  if (peer.held.empty()) peer.heldSince = clock_.Now();
  peer.held.push_back({packet.sequence, packet.timestamp, std::move(packet.payload)});
  ++counters_.escrowed;
}

void Ip852Channel::Deliver(Peer& peer, std::uint32_t sequence, std::uint32_t timestamp,
                           lon::Bytes frame) {
  const std::uint32_t ahead = sequence - peer.newestSequence;
  if (ahead > 1) ++counters_.sequenceGaps;
  peer.seenBehind = ahead < kReorderWindow ? (peer.seenBehind << ahead) | 1 : 1;
  peer.newestSequence = sequence;
  if (static_cast<std::int32_t>(timestamp - peer.newestTimestamp) > 0) {
    peer.newestTimestamp = timestamp;
  }
  peer.lastTaken = clock_.Now();
  arrivals_.push_back({peer.endpoint, std::move(frame)});
}

void Ip852Channel::DeliverFollowing(Peer& peer) {
  for (;;) {
    const auto next = std::find_if(peer.held.begin(), peer.held.end(), [&](const Held& held) {
      return held.sequence == peer.newestSequence + 1;
    });
    if (next == peer.held.end()) break;
    Held held = std::move(*next);
    peer.held.erase(next);
    Deliver(peer, held.sequence, held.timestamp, std::move(held.frame));
  }
  // Whatever is left waits for a new gap: its escrow starts again.
  if (!peer.held.empty()) peer.heldSince = clock_.Now();
}

void Ip852Channel::ReleaseHeld(Peer& peer) {
  std::vector<Held> held = std::move(peer.held);
  peer.held.clear();
  std::sort(held.begin(), held.end(), [&](const Held& a, const Held& b) {
    return a.sequence - peer.newestSequence < b.sequence - peer.newestSequence;
  });
  for (Held& packet : held) {
    // Held ones stay within the window of the last delivered, so each is still ahead of it.
    Deliver(peer, packet.sequence, packet.timestamp, std::move(packet.frame));
  }
}

void Ip852Channel::ReleaseDueEscrows() {
  const lon::Micros now = clock_.Now();
  const lon::Micros escrow = std::chrono::milliseconds(config_.escrowTime);
  for (Peer& peer : peers_) {
    if (!peer.held.empty() && now - peer.heldSince >= escrow) ReleaseHeld(peer);
  }
}

lon::Micros Ip852Channel::NextEscrowEnd() const {
  lon::Micros end = lon::Micros::max();
  const lon::Micros escrow = std::chrono::milliseconds(config_.escrowTime);
  for (const Peer& peer : peers_) {
    if (!peer.held.empty()) end = std::min(end, peer.heldSince + escrow);
  }
  return end;
}

}  // namespace ostrane::driver
