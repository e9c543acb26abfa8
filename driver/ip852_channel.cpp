/*
 * Carries link-layer frames over UDP between a fixed or server-supplied set of peers, as CNIP data
 * packets with an optional shared-secret digest and a millisecond timestamp. Open checks the
 * settings, binds the socket, loads the kept per-peer replay state and, with a configuration
 * server, joins before returning. Send stamps one packet per peer through Dispatch. Receive reads
 * through ReadAvailable, TakeDatagram and TakePackets, where each data packet passes Authentic,
 * FrameSound and Fresh and then Order, which either delivers it into arrivals_ at once or holds it
 * in escrow until the gap closes or its time runs out. The peers, the counters and the state saved
 * at destruction are shared by all these paths.
 */
#include "driver/ip852_channel.h"

#include <algorithm>
#include <chrono>

#include "lon/cnip_fields.h"
#include "lon/cnip_request.h"
#include "lon/frame.h"

namespace ostrane::driver {

namespace {

// The largest UDP payload over IPv4.
constexpr std::size_t kMostDatagramBytes = 65507;
// Datagrams read in one go that give no frame, before Receive looks at its deadline again, so
// that a flood of refused datagrams cannot hold it.
constexpr int kMostDatagramsPerRead = 64;

// Draws again until the value is non-zero, so this channel never sends with session ID 0.
std::uint32_t DrawSession() {
  std::random_device entropy;
  std::uint32_t session = 0;
  while (session == 0) session = entropy();
  return session;
}

}  // namespace

std::string Describe(const Ip852Counters& c) {
  // The names and their order here fix the text; for example a channel that sent three frames to
  // two peers starts "frames-sent=3 datagrams-sent=6".
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"frames-sent", c.framesSent},
      {"datagrams-sent", c.datagramsSent},
      {"send-failures", c.sendFailures},
      {"datagrams-received", c.datagramsReceived},
      {"frames-received", c.framesReceived},
      {"sessions-started", c.sessionsStarted},
      {"counts-restarted", c.countsRestarted},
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
      {"unstamped", c.unstamped},
      {"duplicates", c.duplicates},
      {"late", c.late},
      {"too-old", c.tooOld},
      {"config-packets", c.configPackets},
      {"lost-sent", c.lostSent},
      {"lost-received", c.lostReceived},
  };
  std::string text;
  // Pairs are joined by single spaces, with none before the first or after the last.
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += ' ';
    text += name;
    text += '=';
    text += std::to_string(value);
  }
  return text;
}

// Returns null with error set on the first setting that fails, checked in this order, and on a
// failed bind, state load, trace file or join; nothing is kept open then.
std::unique_ptr<Ip852Channel> Ip852Channel::Open(Ip852ChannelConfig config, std::string& error) {
  // A channel with no listed peer is still allowed when it may learn loopback senders or get its
  // members from a server.
  if (config.peers.empty() && !config.acceptLoopbackSenders && !config.configServer) {
    error = "an IP-852 channel needs at least one peer";
    return nullptr;
  }
  for (std::size_t i = 0; i < config.peers.size(); ++i) {
    const Ip852Endpoint& peer = config.peers[i];
    if (peer.port == 0 || peer.address == 0) {
      error = "peer " + peer.ToString() + " is not an address and port to send to";
      return nullptr;
    }
    // Searches only the entries before i, so each repeated endpoint is reported once, at its
    // second listing.
    if (std::find(config.peers.begin(), config.peers.begin() + static_cast<std::ptrdiff_t>(i),
                  peer) != config.peers.begin() + static_cast<std::ptrdiff_t>(i)) {
      error = "peer " + peer.ToString() + " is listed twice";
      return nullptr;
    }
  }
  // Written as a negation so that a NaN share fails the check too.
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

  // Checked only after binding, because the bound endpoint, which local() reports, may differ from
  // what config.local asked for.
  std::unique_ptr<UdpSocket> socket = UdpSocket::Bind(config.local, error);
  if (!socket) return nullptr;
  const Ip852Endpoint local = socket->local();
  if (std::find(config.peers.begin(), config.peers.end(), local) != config.peers.end()) {
    error = "peer " + local.ToString() + " is the channel's own address";
    return nullptr;
  }

  // Starts empty when no state file is named; a named file that cannot be loaded fails the open.
  std::optional<Ip852DriverState> state = Ip852DriverState{};
  if (!config.statePath.empty()) {
    state = LoadIp852DriverState(config.statePath, error);
    if (!state) return nullptr;
  }
  std::unique_ptr<PcapWriter> trace;
  if (!config.pcapPath.empty()) {
    trace = PcapWriter::Create(config.pcapPath, error);
    if (!trace) return nullptr;
  }
  std::unique_ptr<Ip852Channel> channel(
      new Ip852Channel(std::move(socket), std::move(config), std::move(trace)));
  channel->local_ = local;
  channel->state_ = std::move(*state);
  // Each configured peer takes up the session, sequence and timestamp an earlier run kept for it,
  // before any datagram is read.
  for (Peer& peer : channel->peers_) channel->Restore(peer);
  // Join reads from the socket and fills peers_, so it needs local_, state_ and the restored peers
  // set before it.
  if (channel->config_.configServer && !channel->Join(error)) return nullptr;
  return channel;
}

// lossGenerator_ and window_ read the member config_, not the moved-from parameter, which holds
// only while config_ is declared before them in the class.
Ip852Channel::Ip852Channel(std::unique_ptr<UdpSocket> socket, Ip852ChannelConfig config,
                           std::unique_ptr<PcapWriter> trace)
    : socket_(std::move(socket)),
      config_(std::move(config)),
      trace_(std::move(trace)),
      session_(DrawSession()),
      receiveBuffer_(kMostDatagramBytes + 1),
      lossGenerator_(config_.lossSeed),
      window_(config_.timestampWindow) {
  for (const Ip852Endpoint& endpoint : config_.peers) {
    peers_.emplace_back();
    peers_.back().endpoint = endpoint;
  }
}

// Saves what the peers reached, so that the next open refuses a replay of this run, and then
// erases the secret.
Ip852Channel::~Ip852Channel() {
  std::string ignored;  // nobody is left to tell; the next open starts from the older state
  SaveState(ignored);
  if (config_.secret) EraseCnipSecret(*config_.secret);
}

// A peer with no kept entry is left unheard and starts a session on its first packet.
void Ip852Channel::Restore(Peer& peer) const {
  const Ip852PeerState* kept = state_.FindPeer(peer.endpoint);
  if (kept == nullptr) return;
  // Everything up to the kept sequence number counts as taken: a recording of it is refused.
  peer.heard = true;
  peer.session = kept->session;
  peer.newestSequence = kept->sequence;
  // All bits set marks every sequence number behind the kept one as already seen, so those count
  // as duplicates.
  peer.seenBehind = ~std::uint64_t{0};
  peer.newestTimestamp = kept->timestamp;
  peer.pastSessions = kept->pastSessions;
}

// Only heard peers are put into state_; unheard ones leave whatever state_ held for them
// unchanged. Without a state path nothing is written and it succeeds.
bool Ip852Channel::SaveState(std::string& error) {
  if (config_.statePath.empty()) return true;
  for (const Peer& peer : peers_) {
    if (!peer.heard) continue;
    state_.PutPeer({peer.endpoint, peer.session, peer.newestSequence, peer.newestTimestamp,
                    peer.pastSessions});
  }
  return SaveIp852DriverState(config_.statePath, state_, error);
}

// Gives one line of text for each drop cause whose counter is non-zero; the stale-timestamp line
// also needs the last stale packet's details.
std::vector<std::string> Ip852Channel::DropNotes() const {
  std::vector<std::string> notes;
  if (counters_.staleTimestamps != 0 && lastStale_) {
    notes.push_back(
        "IP-852: " + std::to_string(counters_.staleTimestamps) +
        " packet(s) dropped as stale (counter stale-timestamps), not for the secret: the last "
        "from " +
        lastStale_->sender.ToString() + " stamped " + std::to_string(lastStale_->theirs) +
        " ms, our clock " + std::to_string(lastStale_->ours) + " ms (low 32 bits), window " +
        std::to_string(window_) +
        " ms; keep both clocks in step, or set `timestamps = none` on a channel whose "
        "members keep no time");
  }
  if (counters_.staleSessions != 0) {
    notes.push_back("IP-852: " + std::to_string(counters_.staleSessions) +
                    " packet(s) dropped as a replayed session (counter stale-sessions)");
  }
  if (counters_.badDigest != 0) {
    notes.push_back("IP-852: " + std::to_string(counters_.badDigest) +
                    " packet(s) dropped for a wrong digest (counter bad-digest): the secret "
                    "differs from the sender's");
  }
  if (counters_.missingDigest != 0) {
    notes.push_back("IP-852: " + std::to_string(counters_.missingDigest) +
                    " packet(s) dropped without a digest (counter missing-digest): the sender "
                    "does not authenticate");
  }
  return notes;
}

std::vector<Ip852Endpoint> Ip852Channel::peers() const {
  std::vector<Ip852Endpoint> endpoints;
  for (const Peer& peer : peers_) endpoints.push_back(peer.endpoint);
  return endpoints;
}

// A configured clock, when set, replaces the system clock's milliseconds since the epoch.
std::uint64_t Ip852Channel::WallClockMillis() const {
  if (config_.wallClock) return config_.wallClock();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Keeps the low 32 bits, as carried in a packet's timestamp field.
std::uint32_t Ip852Channel::WallMillis() const {
  return static_cast<std::uint32_t>(WallClockMillis());
}

// A share of 0 or less never draws, so the generator's sequence only advances on channels that
// simulate loss.
bool Ip852Channel::Lose() {
  if (config_.lossShare <= 0.0) return false;
  // Compared on the generator's raw output, whose sequence the standard fixes, so that a seed
  // loses the same datagrams everywhere.
  const double draw = static_cast<double>(lossGenerator_()) / 4294967296.0;
  // For example a share of 0.25 loses each draw whose raw value is below 2^30.
  return draw < config_.lossShare;
}

// framesSent counts each frame once, however many peers receive a copy.
void Ip852Channel::Send(std::span<const std::uint8_t> frame) {
  ++counters_.framesSent;
  for (Peer& peer : peers_) {
    // Each peer has its own sequence counter, incremented for each packet addressed to it, even
    // when the datagram is then lost or fails to send.
    lon::CnipPacket packet = lon::CnipPacket::Data(frame, session_, peer.nextSendSequence++);
    Dispatch(packet, peer.endpoint);
  }
}

// Session, timestamp and security flag are set before the digest is taken over the packet's
// encoding.
void Ip852Channel::Dispatch(lon::CnipPacket& packet, const Ip852Endpoint& to) {
  packet.session = session_;
  // With timestamps off the field is 0, which receivers treat as unstamped and exempt from the
  // freshness check.
  packet.timestamp = config_.stampTimestamps ? WallMillis() : 0;
  if (config_.secret) {
    packet.flags |= lon::kCnipFlagSecurity;
    packet.digest = ComputeCnipDigest(packet.Encode(), *config_.secret);
  }
  // Simulated loss comes after the digest and before the socket, so a lost datagram is neither
  // sent nor traced.
  if (Lose()) {
    ++counters_.lostSent;
    return;
  }
  sendBuffer_.clear();
  packet.AppendTo(sendBuffer_);
  if (!socket_->SendTo(sendBuffer_, to)) {
    ++counters_.sendFailures;
    return;
  }
  ++counters_.datagramsSent;
  // The trace records only datagrams the socket accepted.
  if (trace_) trace_->Write(local_, to, sendBuffer_);
}

// Waits up to joinWait ms for the server to answer, reading the socket meanwhile, then turns the
// membership into peers.
bool Ip852Channel::Join(std::string& error) {
  const Ip852Endpoint server = *config_.configServer;
  if (local_.address == 0) {
    error =
        "with a configuration server, 'local' must name this machine's address: the "
        "server lists its members by address";
    return false;
  }
  Ip852ConfigClientSettings settings;
  settings.server = server;
  settings.local = local_;
  settings.authenticated = config_.secret.has_value();
  // The window, in ms, is capped at the largest value the 16-bit field holds.
  settings.channelTimeout = static_cast<std::uint16_t>(std::min<std::uint32_t>(window_, 0xFFFF));
  client_ = std::make_unique<Ip852ConfigClient>(
      settings,
      [this](lon::CnipPacket packet, const Ip852Endpoint& to) {
        // Configuration packets share configSequence_ with SendConfigPacket and the probe, apart
        // from the per-peer data sequence numbers.
        packet.sequence = configSequence_++;
        Dispatch(packet, to);
      },
      [this] { return WallClockMillis(); });
  // A membership kept from an earlier run is handed over before Start, so the client starts from
  // it.
  client_->Restore(state_.members, state_.membershipDateTime);
  client_->Start();
  const lon::Micros deadline = clock_.Now() + lon::Micros(std::int64_t{config_.joinWait} * 1000);
  // Done when refused, or when joined and at least as many members are routed as the membership
  // lists.
  const auto complete = [this] {
    return client_->refused() ||
           (client_->joined() && client_->routedMembers() >= client_->members().size());
  };
  // Each wait is at most the time left to the deadline and each read is a bounded batch.
  while (!complete() && clock_.Now() < deadline) {
    if (socket_->WaitReadable(std::max(deadline - clock_.Now(), lon::Micros(0)))) ReadAvailable();
  }
  if (client_->refused()) {
    error = "the configuration server " + server.ToString() + " refused this member " +
            local_.ToString();
    return false;
  }
  // A kept or received membership lets the open go on even when the join itself did not finish in
  // time.
  if (!client_->joined() && client_->members().empty()) {
    error = "the configuration server " + server.ToString() +
            " sent no channel membership within " + std::to_string(config_.joinWait) +
            " ms (is it running, and does its member list name " + local_.ToString() + "?)";
    return false;
  }
  ApplyMembers();
  return true;
}

// Members the server no longer names are dropped only if they came from the server; configured and
// learned peers stay.
void Ip852Channel::ApplyMembers() {
  const std::vector<Ip852Member>& members = client_->members();
  const auto named = [&](const Ip852Endpoint& endpoint) {
    return std::any_of(members.begin(), members.end(),
                       [&](const Ip852Member& m) { return m.endpoint == endpoint; });
  };
  std::erase_if(peers_, [&](const Peer& peer) { return peer.fromServer && !named(peer.endpoint); });
  for (const Ip852Member& member : members) {
    const bool known = std::any_of(peers_.begin(), peers_.end(),
                                   [&](const Peer& p) { return p.endpoint == member.endpoint; });
    if (known) continue;
    peers_.emplace_back();
    peers_.back().endpoint = member.endpoint;
    peers_.back().fromServer = true;
    // A member new to peers_ takes up what an earlier run kept for its endpoint.
    Restore(peers_.back());
  }
  // Stored so that SaveState writes the membership and the next open can restore it.
  state_.members = members;
  state_.membershipDateTime = client_->membershipDateTime();
  // The server's channel timeout is the channel's staleness window; 0 turns the check off.
  if (client_->channelTimeout()) window_ = *client_->channelTimeout();
}

// Takes a configuration packet from the server (fromServer) or from a member, routing it to a
// running probe, the listener or the client, in that order.
void Ip852Channel::TakeConfigPacket(const lon::CnipPacket& packet, const Ip852Endpoint& sender,
                                    bool fromServer) {
  if (packet.version != lon::kCnipVersion || packet.vendor != lon::kCnipVendorStandard) {
    ++counters_.otherPackets;
    return;
  }
  // A probe answer is taken only from a member, never from the server.
  if (!fromServer && TakeProbeAnswer(packet, sender)) return;
  if (!client_ && !listener_) {
    ++counters_.otherPackets;
    return;
  }
  // Checked once and handed to the listener as a flag, so the listener sees even packets that fail
  // the digest or timestamp.
  const bool authentic = Authentic(packet) && Fresh(packet);
  if (!fromServer && listener_ && listener_(packet, sender, authentic)) {
    ++counters_.configPackets;
    return;
  }
  // Packets the listener did not take reach the client only when authentic; failures are counted
  // inside Authentic and Fresh.
  if (!authentic || !client_) return;
  ++counters_.configPackets;
  client_->Take(packet, sender);
  // Each packet from the server may change the membership, so peers_ and the window follow it at
  // once.
  if (fromServer) ApplyMembers();
}

// Marks the first unanswered entry for this sender; a second answer from the same sender finds
// none and goes on to the member's side.
bool Ip852Channel::TakeProbeAnswer(const lon::CnipPacket& packet, const Ip852Endpoint& sender) {
  if (!probe_ || packet.type != lon::kCnipTypeDeviceConfiguration) return false;
  const auto answer =
      std::find_if(probe_->answers.begin(), probe_->answers.end(),
                   [&](const Ip852PeerAnswer& a) { return a.peer == sender && !a.answered; });
  if (answer == probe_->answers.end()) return false;
  // A wrong digest still proves the path; what it says of the secret is reported beside it.
  answer->answered = true;
  // With a secret, a present and matching digest is authentic; without one, only an answer that
  // carries no digest is.
  answer->authentic =
      config_.secret
          ? packet.digest && CnipDigestMatches(packet.Encode(), *config_.secret, *packet.digest)
          : !packet.digest.has_value();
  answer->roundTrip = clock_.Now() - probe_->sentAt;
  ++counters_.configPackets;
  return true;
}

void Ip852Channel::SendConfigPacket(lon::CnipPacket packet, const Ip852Endpoint& to) {
  packet.sequence = configSequence_++;
  Dispatch(packet, to);
}

// Sends a configuration request to every peer and waits up to wait for answers; peers that do not
// answer in time are returned with answered false.
std::vector<Ip852PeerAnswer> Ip852Channel::ProbePeers(lon::Micros wait) {
  // While probe_ is set, TakeConfigPacket routes matching answers to it.
  probe_ = Probe{clock_.Now(), {}};
  // Request IDs of the probe lie apart from the member's side's own requests.
  std::uint16_t requestId = 2000;
  for (const Peer& peer : peers_) {
    probe_->answers.push_back({peer.endpoint});
    lon::CnipRequest request;
    request.dateTime = lon::CnipDateTime(WallClockMillis());
    request.requestId = requestId++;
    SendConfigPacket(
        lon::CnipConfigPacket(lon::kCnipTypeDeviceConfigurationRequest, request.Encode()),
        peer.endpoint);
  }
  // The deadline counts from when the probe started, not from the last request sent.
  const lon::Micros deadline = probe_->sentAt + wait;
  const auto allAnswered = [this] {
    return std::all_of(probe_->answers.begin(), probe_->answers.end(),
                       [](const Ip852PeerAnswer& a) { return a.answered; });
  };
  // Bounded by the deadline: each turn waits at most the time left, and reads a bounded batch.
  while (!allAnswered() && clock_.Now() < deadline) {
    if (socket_->WaitReadable(std::max(deadline - clock_.Now(), lon::Micros(0)))) {
      ReadAvailable();
    }
  }
  // probe_ is cleared so later configuration packets are no longer taken as probe answers.
  std::vector<Ip852PeerAnswer> answers = std::move(probe_->answers);
  probe_.reset();
  return answers;
}

// Returns the oldest frame ready, waiting no later than deadline; escrowed frames whose time is up
// are released on each turn before the queue is looked at.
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
    // Also wakes when the earliest escrow ends, so a held frame is released on time even with no
    // datagram arriving.
    const lon::Micros wait = std::min(remaining, std::max(NextEscrowEnd() - now, lon::Micros(0)));
    // An interrupted wait counts as a time-out; the clock is looked at again.
    if (socket_->WaitReadable(wait)) ReadAvailable();
  }
}

// A deadline already past becomes a wait of zero.
bool Ip852Channel::WaitForDatagram(lon::Micros until) const {
  return socket_->WaitReadable(std::max(until - clock_.Now(), lon::Micros(0)));
}

// Reads at most kMostDatagramsPerRead datagrams and stops early when the socket has none left.
void Ip852Channel::ReadAvailable() {
  for (int i = 0; i < kMostDatagramsPerRead; ++i) {
    Ip852Endpoint sender;
    const std::optional<std::size_t> n = socket_->ReceiveFrom(receiveBuffer_, sender);
    if (!n) return;
    ++counters_.datagramsReceived;
    // Simulated loss comes before the trace, so a datagram lost on receipt is counted as received
    // but not traced.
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

// Linear search by endpoint; null when the sender is not a peer.
Ip852Channel::Peer* Ip852Channel::PeerOf(const Ip852Endpoint& sender) {
  const auto found = std::find_if(peers_.begin(), peers_.end(),
                                  [&](const Peer& peer) { return peer.endpoint == sender; });
  return found != peers_.end() ? &*found : nullptr;
}

// Below the limit there is always room; at the limit the learned peer with the oldest lastTaken is
// removed, but only once it has been idle for kLearnedPeerIdle.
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
  // When even the quietest learned peer is too recent, the new sender is refused and no peer is
  // removed.
  if (clock_.Now() - quietest->lastTaken < kLearnedPeerIdle) return false;
  peers_.erase(quietest);
  return true;
}

void Ip852Channel::TakeDatagram(const Ip852Endpoint& sender,
                                std::span<const std::uint8_t> datagram) {
  // Kept for Fresh, which notes the sender of a stale packet without having it passed in.
  lastSenderOfTake_ = sender;
  // The server's datagrams skip the peer lookup and go to configuration handling only.
  if (client_ && sender == *config_.configServer) {
    lon::CnipDatagram decoded = lon::DecodeDatagram(datagram);
    if (decoded.error != lon::CnipError::kNone) ++counters_.malformedDatagrams;
    TakeServerDatagram(decoded);
    return;
  }
  Peer* peer = PeerOf(sender);
  // Only loopback senders may become learned peers, and only when the settings allow it.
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
  // It keeps the place only for a packet that passed every check. What an earlier run kept of
  // it applies before that, so that a recording of that run is refused from it as well.
  Peer candidate{sender, true};
  // The candidate is restored first so that a replay of an earlier run from this sender is refused
  // before it earns a place.
  Restore(candidate);
  const std::size_t delivered = arrivals_.size();
  TakePackets(candidate, decoded);
  // A candidate whose packets all failed, or were only configuration packets, is not added, so its
  // place stays free.
  if (arrivals_.size() > delivered || !candidate.held.empty()) {
    peers_.push_back(std::move(candidate));
  }
}

// Data packets from the server are counted as other packets and dropped; every other packet goes
// on as configuration.
void Ip852Channel::TakeServerDatagram(lon::CnipDatagram& decoded) {
  for (const lon::CnipPacket& packet : decoded.packets) {
    if (packet.type == lon::kCnipTypeData) {  // the server sends no data
      ++counters_.otherPackets;
      continue;
    }
    TakeConfigPacket(packet, *config_.configServer, true);
  }
}

// Configuration packets go to TakeConfigPacket; data packets must carry the standard version,
// vendor and LonTalk protocol, then pass the digest, frame and timestamp checks before Order sees
// them.
void Ip852Channel::TakePackets(Peer& peer, lon::CnipDatagram& decoded) {
  for (lon::CnipPacket& packet : decoded.packets) {
    if (packet.type != lon::kCnipTypeData) {
      // A member's configuration packets go to the member's side; they never change the peers.
      TakeConfigPacket(packet, peer.endpoint, false);
      continue;
    }
    if (packet.version != lon::kCnipVersion || packet.vendor != lon::kCnipVendorStandard ||
        packet.Protocol() != lon::kCnipProtocolLonTalk) {
      ++counters_.otherPackets;
      continue;
    }
    if (!Authentic(packet)) {
      // The rest of the datagram came with the same forgery: no digest more is worth computing.
      break;
    }
    // A bad frame or stale timestamp drops only this packet; the rest of the datagram is still
    // read.
    if (!FrameSound(packet.payload) || !Fresh(packet)) continue;
    Order(peer, packet);
  }
}

// Without a secret, only unsecured packets pass; with one, a packet needs the security flag, a
// digest and a match.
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

// Sorts each decode failure into one counter; any failure other than the CRC, version or PDU type
// is counted as a bad length.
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

// Without a secret, with a window of 0 or on an unstamped packet the check passes.
bool Ip852Channel::Fresh(const lon::CnipPacket& packet) {
  if (!config_.secret || window_ == 0 || packet.timestamp == 0) return true;
  // Timestamps wrap every 49.7 days: the distance is taken modulo 2^32, either way.
  const std::uint32_t ours = WallMillis();
  const std::uint32_t ahead = packet.timestamp - ours;
  // The shorter way round the 2^32 ring: ours 1000 and theirs 4294967000 give ahead 4294966000 and
  // distance 1296, fresh only when the window is at least 1296.
  const std::uint32_t distance = std::min(ahead, static_cast<std::uint32_t>(0u - ahead));
  if (distance <= window_) return true;
  ++counters_.staleTimestamps;
  lastStale_ = StaleNote{lastSenderOfTake_, packet.timestamp, ours};
  return false;
}

// Refuses a session ID another heard peer already uses, so one sender cannot take over another's
// session.
bool Ip852Channel::SessionTaken(const Peer& peer, std::uint32_t session) const {
  return std::any_of(peers_.begin(), peers_.end(), [&](const Peer& other) {
    return &other != &peer && other.heard && other.session == session;
  });
}

// Without a secret, or for a peer never heard, any new session is accepted.
bool Ip852Channel::NewSessionAllowed(const Peer& peer, const lon::CnipPacket& packet) const {
  if (!config_.secret || !peer.heard) return true;
  if (packet.timestamp == 0) {
    // A member without a clock: only a session ID it has never used is a restart.
    return packet.session != peer.session &&
           std::find(peer.pastSessions.begin(), peer.pastSessions.end(), packet.session) ==
               peer.pastSessions.end();
  }
  // Later than every timestamp taken from the peer, modulo 2^32: a restart, not a recording.
  return static_cast<std::int32_t>(packet.timestamp - peer.newestTimestamp) > 0;
}

// Sorts a data packet by session and sequence number into a new session, a restarted count, a late
// or duplicate packet, an immediate delivery or escrow.
void Ip852Channel::Order(Peer& peer, lon::CnipPacket& packet) {
  if (!peer.heard || packet.session != peer.session) {
    StartSession(peer, packet);
    return;
  }
  // After a count restart, any packet stamped before the restart belongs to the old count and is
  // dropped as late.
  if (packet.timestamp != 0 && peer.countStart != 0 &&
      static_cast<std::int32_t>(packet.timestamp - peer.countStart) < 0) {
    ++counters_.late;
    return;
  }
  // The distance is taken modulo 2^32; 0 or anything in the upper half means the packet is not
  // ahead of the newest delivered.
  const std::uint32_t ahead = packet.sequence - peer.newestSequence;
  if (ahead == 0 || ahead >= 0x8000'0000u) {
    // A repeated or older sequence number with a later timestamp means the sender started counting
    // again in the same session.
    if (packet.timestamp != 0 && peer.newestTimestamp != 0 &&
        static_cast<std::int32_t>(packet.timestamp - peer.newestTimestamp) > 0) {
      RestartCount(peer, packet);
      return;
    }
    const std::uint32_t behind = peer.newestSequence - packet.sequence;
    // Bit k of seenBehind stands for newestSequence minus k; a set bit means that number was
    // already delivered.
    if (behind >= kReorderWindow) {
      ++counters_.tooOld;
    } else if ((peer.seenBehind & (std::uint64_t{1} << behind)) != 0) {
      ++counters_.duplicates;
    } else {
      ++counters_.late;
    }
    return;
  }
  // A jump this far leaves the held frames behind, so they go out first, in order, before the new
  // one.
  if (ahead >= kReorderWindow) ReleaseHeld(peer);
  // For example with newest 10 and escrow on, 12 is held; when 11 arrives it is delivered and
  // DeliverFollowing then delivers 12.
  if (ahead == 1 || ahead >= kReorderWindow || config_.escrowTime == 0) {
    Deliver(peer, packet.sequence, packet.timestamp, std::move(packet.payload));
    DeliverFollowing(peer);
    return;
  }
  Hold(peer, packet);
}

// A new session is refused if another peer holds its ID or, with a secret, if it looks like a
// replay.
void Ip852Channel::StartSession(Peer& peer, lon::CnipPacket& packet) {
  if (SessionTaken(peer, packet.session)) {
    ++counters_.foreignSessions;
    return;
  }
  if (!NewSessionAllowed(peer, packet)) {
    ++counters_.staleSessions;
    return;
  }
  // The old session ID is remembered, oldest first, so that an unstamped replay of it is refused
  // later; the list is kept to kMostPastSessions.
  if (peer.heard) {
    // What the old session left in escrow still goes out first, in its order.
    ReleaseHeld(peer);
    peer.pastSessions.push_back(peer.session);
    if (peer.pastSessions.size() > Ip852DriverState::kMostPastSessions) {
      peer.pastSessions.erase(peer.pastSessions.begin());
    }
  }
  peer.heard = true;
  peer.session = packet.session;
  // Set one short of the packet so that Deliver sees it one ahead and counts no gap.
  peer.newestSequence = packet.sequence - 1;
  peer.seenBehind = 0;
  peer.countStart = 0;
  peer.newestTimestamp = packet.timestamp;
  ++counters_.sessionsStarted;
  Deliver(peer, packet.sequence, packet.timestamp, std::move(packet.payload));
}

// Keeps the session but starts sequence tracking over from this packet.
void Ip852Channel::RestartCount(Peer& peer, lon::CnipPacket& packet) {
  // What the old count left in escrow is older than this packet: it goes out first.
  ReleaseHeld(peer);
  peer.newestSequence = packet.sequence - 1;
  peer.seenBehind = 0;
  // Later packets stamped before this one are dropped as late by Order.
  peer.countStart = packet.timestamp;
  ++counters_.countsRestarted;
  Deliver(peer, packet.sequence, packet.timestamp, std::move(packet.payload));
}

// A sequence number already held counts as a duplicate and the new copy is dropped.
void Ip852Channel::Hold(Peer& peer, lon::CnipPacket& packet) {
  const bool heldAlready = std::any_of(peer.held.begin(), peer.held.end(), [&](const Held& held) {
    return held.sequence == packet.sequence;
  });
  if (heldAlready) {
    ++counters_.duplicates;
    return;
  }
  // The escrow time runs from when the peer's held list stopped being empty.
  if (peer.held.empty()) peer.heldSince = clock_.Now();
  peer.lastTaken = clock_.Now();
  peer.held.push_back({packet.sequence, packet.timestamp, std::move(packet.payload)});
  ++counters_.escrowed;
}

// Records the frame as the peer's newest and queues it for Receive; every path that delivers ends
// here.
void Ip852Channel::Deliver(Peer& peer, std::uint32_t sequence, std::uint32_t timestamp,
                           lon::Bytes frame) {
  const std::uint32_t ahead = sequence - peer.newestSequence;
  if (ahead > 1) ++counters_.sequenceGaps;
  if (timestamp == 0) ++counters_.unstamped;
  // For example seenBehind 1 after sequence 10, then 12 arrives: ahead 2 gives 0b101, bits for 12
  // and 10, and a gap is counted; a jump of the window or more keeps only the new bit.
  peer.seenBehind = ahead < kReorderWindow ? (peer.seenBehind << ahead) | 1 : 1;
  peer.newestSequence = sequence;
  // The newest timestamp only moves forward modulo 2^32, so a late older frame does not pull it
  // back.
  if (static_cast<std::int32_t>(timestamp - peer.newestTimestamp) > 0) {
    peer.newestTimestamp = timestamp;
  }
  peer.lastTaken = clock_.Now();
  arrivals_.push_back({peer.endpoint, std::move(frame)});
}

// Delivers held frames while one carries the sequence number right after the newest delivered.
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

// Delivers every held frame in sequence order, leaving the gaps counted by Deliver.
void Ip852Channel::ReleaseHeld(Peer& peer) {
  // The list is moved out before delivering, and cleared so it is empty for the next hold.
  std::vector<Held> held = std::move(peer.held);
  peer.held.clear();
  // Ordered by distance ahead of the newest modulo 2^32, so with newest 0xFFFFFFFE, held
  // 0xFFFFFFFF (1 ahead) goes before 0x00000001 (3 ahead).
  std::sort(held.begin(), held.end(), [&](const Held& a, const Held& b) {
    return a.sequence - peer.newestSequence < b.sequence - peer.newestSequence;
  });
  for (Held& packet : held) {
    // Held ones stay within the window of the last delivered, so each is still ahead of it.
    Deliver(peer, packet.sequence, packet.timestamp, std::move(packet.frame));
  }
}

// Releases each peer whose held frames have waited escrowTime or longer since heldSince.
void Ip852Channel::ReleaseDueEscrows() {
  const lon::Micros now = clock_.Now();
  const lon::Micros escrow = std::chrono::milliseconds(config_.escrowTime);
  for (Peer& peer : peers_) {
    if (!peer.held.empty() && now - peer.heldSince >= escrow) ReleaseHeld(peer);
  }
}

// Returns the maximum Micros when nothing is held, so Receive then waits only on its own deadline.
lon::Micros Ip852Channel::NextEscrowEnd() const {
  lon::Micros end = lon::Micros::max();
  const lon::Micros escrow = std::chrono::milliseconds(config_.escrowTime);
  for (const Peer& peer : peers_) {
    if (!peer.held.empty()) end = std::min(end, peer.heldSince + escrow);
  }
  return end;
}

}  // namespace ostrane::driver
