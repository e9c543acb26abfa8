// Ip852Channel: a LonTalk channel over IP-852 (CEA-852, "CN/IP"): every frame travels as the
// payload of a CN/IP data packet in a UDP datagram (IPv4), exchanged with a static list of peers.
//
// Sending: Send wraps the frame in a data packet (version 1, type data, vendor 0, protocol
// LonTalk, timestamp: the low 32 bits of the wall clock in milliseconds) and sends one datagram
// to each peer. The packet carries the channel's
// session ID (drawn at random when the channel opens, never 0) and the peer's own sequence
// number, counted from 0. With a secret, the security flag is set and the MD5 digest
// (cnip_digest.h) follows the packet. A datagram the socket refuses is counted and otherwise
// treated as lost: the transaction's retries cover it, as for any loss on the way.
//
// Receiving: Receive(deadline) waits for the socket (udp_socket.h) on the steady clock and returns
// the next frame that passes every check below, in arrival order; several packets in one datagram
// are taken in turn. Everything dropped is counted in Ip852Counters, under the first check it
// fails:
//   1. the sender's address and port must be a peer's (with acceptLoopbackSenders, a sender on
//      127.0.0.0/8 becomes a peer once one of its packets passed every check below; at most
//      kMostLearnedPeers are kept, and a learned peer is forgotten for a newcomer only after
//      kLearnedPeerIdle of silence, so that junk from many ports cannot reset a busy peer);
//   2. the datagram must walk cleanly by the size fields (the packets before a bad one are kept);
//   3. only data packets of version 1, vendor 0, protocol LonTalk, not vendor-private, are taken;
//   4. with a secret, the security flag must be set and the digest right; without one, a packet
//      with the security flag is dropped too, since nothing could vouch for it;
//   5. the frame must decode (lon::Frame::Decode): CRC, length and headers;
//   6. with a secret, freshness: the timestamp must lie within the window (timestampWindow
//      milliseconds, or the channel timeout a configuration server set; 0 turns the check off)
//      of the wall clock, either way (the members of a secured channel keep their clocks in
//      step). A timestamp of 0 is a member without a clock: the check is skipped for it and only
//      the session and sequence rules below vouch for freshness;
//   7. session and sequence, per peer (address and port): the peer's first packet starts its
//      session. A new session ID (the peer restarted) starts afresh, with a secret only when its
//      timestamp is later than every one taken from that peer, or, from a peer that stamps 0,
//      when the session ID is not one the peer has used before, so that a recorded older
//      session cannot come back; a session ID that another peer uses now is dropped (a packet of
//      that peer replayed from elsewhere). Within a session packets are delivered in sequence
//      order only: the next number is delivered at once, with any held ones that follow it; one
//      ahead of it (less than kReorderWindow) is held in escrow for escrowTime milliseconds,
//      waiting for the gap to fill, and then delivered in order with the gap given up; one
//      further ahead ends the escrow at once. A number at or behind the last one delivered is
//      dropped, as a duplicate (delivered already), as late (its gap was given up) or as too
//      old. Taking packets in order only is what keeps an answer withheld by someone on the path
//      from being handed in after a newer one. One exception: a number at or behind the last
//      one delivered whose timestamp is later than every one taken from that peer is the peer
//      counting afresh in the same session (a member keeps one count per destination and
//      starts it again when it admits us anew, on a new port, say); it is taken as the start
//      of the new count. A withheld or recorded packet is never later than the newest one
//      taken, and a peer stamping 0 never counts afresh this way. From then on a packet of that
//      session stamped earlier than the restart belongs to the old count and is dropped as late,
//      wherever its number lies.
// Only packets that passed every check change the peer's state. With a state path, the peers'
// states are read from it when the channel opens (and when a learned peer is admitted) and
// written back when it ends (and by SaveState), so that a packet recorded in an earlier run is
// refused in a later one as well (ip852_driver_state.h). Packets from the configuration server
// are not a peer's: they are taken as configuration packets only. Without a secret nothing vouches
// for a packet's fields, so timestamps are not checked and any new session ID is taken: what
// remains is the dropping of duplicates and late packets within a session.
//
// Tracing: with a pcap path, every datagram sent and every datagram received (before any check,
// so that a refused sender shows in the trace) is written to a pcap file (pcap_writer.h). A
// channel bound to 0.0.0.0 does not know which of its addresses a datagram used: the trace shows
// 0.0.0.0 for its side.
//
// Deliberate loss (lossShare, for rehearsals and tests of a lossy network): each datagram sent or
// received is lost with that probability, drawn from std::mt19937 seeded with lossSeed. A lost
// datagram is not traced; a lost sent datagram still uses its sequence number.
//
// Life cycle: Open binds the socket (port 0: any free port) and opens the trace; the channel owns
// both and closes them when it ends. Single-threaded, like every Channel, but for
// WaitForDatagram (below), which lets several threads share one channel under a lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver/cnip_digest.h"
#include "driver/ip852_config_client.h"
#include "driver/ip852_driver_state.h"
#include "driver/ip852_endpoint.h"
#include "driver/pcap_writer.h"
#include "driver/udp_socket.h"
#include "lon/channel.h"
#include "lon/clock.h"
#include "lon/cnip_packet.h"

namespace ostrane::driver {

struct Ip852Counters {
  std::uint64_t framesSent = 0;         // Send calls
  std::uint64_t datagramsSent = 0;      // one per peer and Send, less the lost and refused ones
  std::uint64_t sendFailures = 0;       // refused by the socket
  std::uint64_t datagramsReceived = 0;  // everything the socket gave, lost ones included
  std::uint64_t framesReceived = 0;     // returned by Receive
  std::uint64_t sessionsStarted = 0;    // a peer's first packet or a new session ID
  std::uint64_t countsRestarted = 0;    // the same session counted from a new start
  std::uint64_t sequenceGaps = 0;       // packets taken after a gap in the sequence
  std::uint64_t escrowed = 0;           // packets held for a gap before them to fill
  // Drops, in the order of the checks.
  std::uint64_t notFromPeer = 0;         // datagrams
  std::uint64_t malformedDatagrams = 0;  // datagrams whose walk stopped at a bad packet
  std::uint64_t otherPackets = 0;        // not a standard LonTalk data packet
  std::uint64_t missingDigest = 0;       // a secret is set, the packet has no security flag
  std::uint64_t badDigest = 0;           // a secret is set, the digest is wrong
  std::uint64_t unverifiable = 0;        // no secret is set, the packet has a digest
  std::uint64_t badCrc = 0;
  std::uint64_t badFrameLength = 0;   // frame too short, or its fields run past its end
  std::uint64_t badFrameHeader = 0;   // NPDU version or PDU type that does not exist
  std::uint64_t staleTimestamps = 0;  // a secret is set, the timestamp is outside the window
  std::uint64_t staleSessions = 0;    // a secret is set, a new session ID with an old timestamp
  std::uint64_t foreignSessions = 0;  // the session ID another peer uses
  std::uint64_t unstamped = 0;        // taken with timestamp 0, from a member without a clock
  std::uint64_t duplicates = 0;       // a sequence number delivered or held already
  std::uint64_t late = 0;             // behind the last delivered one, in a gap given up
  std::uint64_t tooOld = 0;           // a sequence number behind the reordering window
  std::uint64_t configPackets = 0;    // configuration packets handed to the member's side
  std::uint64_t lostSent = 0;         // deliberate loss
  std::uint64_t lostReceived = 0;     // deliberate loss

  bool operator==(const Ip852Counters&) const = default;
};

// "frames-sent=3 datagrams-sent=3 ... lost-received=0": every counter, in declaration order.
std::string Describe(const Ip852Counters& counters);

struct Ip852ChannelConfig {
  Ip852Endpoint local;  // port 0: any free port
  std::vector<Ip852Endpoint> peers;
  bool acceptLoopbackSenders = false;
  std::optional<CnipSecret> secret;
  std::filesystem::path pcapPath;  // empty: no trace
  double lossShare = 0.0;          // 0 to 1
  std::uint32_t lossSeed = 1;
  // With a secret, how far a packet's timestamp may lie from the wall clock, in milliseconds.
  std::uint32_t timestampWindow = 1000;
  // How long a packet that came early waits for the ones before it, in milliseconds; 0 gives up
  // every gap at once.
  std::uint32_t escrowTime = 200;
  // Milliseconds since 1970 of the wall clock; the system clock when empty. Tests set their own.
  std::function<std::uint64_t()> wallClock;
  // false: every packet goes out with timestamp 0, for channels whose members keep no time.
  bool stampTimestamps = true;
  // Where the peers' states are kept between runs; empty: nowhere.
  std::filesystem::path statePath;
  // A configuration server to join through (ip852_config_client.h): its members become peers
  // beside the static ones. Open waits up to joinWait milliseconds for its membership, then
  // starts from the members the state kept, and fails when there are none.
  std::optional<Ip852Endpoint> configServer;
  std::uint32_t joinWait = 3000;
};

// What a peer did with the Device Configuration Request of ProbePeers.
struct Ip852PeerAnswer {
  Ip852Endpoint peer;
  bool answered = false;
  // With a secret: the answer's digest was right. Without one: the answer came unsigned.
  bool authentic = false;
  lon::Micros roundTrip{0};  // from the request to the answer; 0 when none came
};

class Ip852Channel final : public lon::Channel {
 public:
  // Sees the configuration packets of peers before the member's side does, with whether they
  // passed the digest and freshness checks; true when it took the packet. The member's side sees
  // only packets that passed.
  using ConfigListener =
      std::function<bool(const lon::CnipPacket&, const Ip852Endpoint&, bool authentic)>;

  static constexpr std::size_t kMostLearnedPeers = 16;
  // Sequence numbers less than this behind the newest one taken may still come, once each.
  static constexpr std::uint32_t kReorderWindow = 64;
  // Bounds of timestampWindow: below, a clock kept in step by NTP could still miss; above, a
  // recording would stay good for too long.
  static constexpr std::uint32_t kLeastTimestampWindow = 10;
  static constexpr std::uint32_t kMostTimestampWindow = 60'000;
  // Above this, a lost packet would hold everything behind it longer than a transaction waits.
  static constexpr std::uint32_t kMostEscrowTime = 5'000;
  // A learned peer silent this long may give its place to a new sender.
  static constexpr lon::Micros kLearnedPeerIdle{30'000'000};

  // Nothing, with error set, when the configuration is unsound (no peer, a peer twice, port 0,
  // a loss share outside 0 to 1, a timestamp window or escrow time outside its bounds) or the
  // socket or the trace cannot be opened.
  static std::unique_ptr<Ip852Channel> Open(Ip852ChannelConfig config, std::string& error);
  ~Ip852Channel() override;

  Ip852Channel(const Ip852Channel&) = delete;
  Ip852Channel& operator=(const Ip852Channel&) = delete;

  void Send(std::span<const std::uint8_t> frame) override;
  std::optional<lon::Bytes> Receive(lon::Micros deadline) override;
  const lon::Clock& clock() const override { return clock_; }

  // The address and port the socket is bound to (the port chosen when 0 was asked for).
  const Ip852Endpoint& localEndpoint() const { return local_; }
  // Where the frame Receive returned last came from.
  const Ip852Endpoint& lastSender() const { return lastSender_; }
  std::vector<Ip852Endpoint> peers() const;
  std::uint32_t session() const { return session_; }
  const Ip852Counters& counters() const { return counters_; }
  // Lines that explain drops a user would otherwise blame on the secret or the device: stale
  // timestamps with both clocks, wrong digests; empty when nothing was dropped for them.
  std::vector<std::string> DropNotes() const override;
  // The freshness window from now on, in milliseconds; 0 turns the check off. A configuration
  // server's channel timeout.
  void SetTimestampWindow(std::uint32_t milliseconds) { window_ = milliseconds; }
  std::uint32_t timestampWindow() const { return window_; }
  // Proves the path to every peer: sends each a Device Configuration Request, which every
  // member answers (to any sender, even one whose digest is wrong), and waits up to `wait` on
  // the steady clock for their Device Configurations. Data frames that arrive meanwhile are kept
  // for Receive.
  std::vector<Ip852PeerAnswer> ProbePeers(lon::Micros wait);
  void SetConfigListener(ConfigListener listener) { listener_ = std::move(listener); }
  // Sends a configuration packet (type and payload set) to one endpoint, sealed as every packet.
  void SendConfigPacket(lon::CnipPacket packet, const Ip852Endpoint& to);
  // Writes the peers' states to the state path; false, with error, when that fails.
  bool SaveState(std::string& error);
  // The member's side of the configuration server; nullptr without one.
  const Ip852ConfigClient* configClient() const { return client_.get(); }
  // Milliseconds since 1970 of the channel's wall clock.
  std::uint64_t WallClockMillis() const;

  // Receive's wait apart from its reading, for a channel that threads share
  // (ip852_channel_share.h): WaitEnd, called like every other member, says when a wait for the
  // deadline must end so that escrows end on time; WaitForDatagram touches nothing but the
  // socket, so it alone may run while another thread sends; Receive with a deadline passed then
  // takes what came.
  lon::Micros WaitEnd(lon::Micros deadline) const { return std::min(deadline, NextEscrowEnd()); }
  // Until a datagram can be read or the clock reaches until; false on time-out.
  bool WaitForDatagram(lon::Micros until) const;

 private:
  struct Held {
    std::uint32_t sequence;
    std::uint32_t timestamp;
    lon::Bytes frame;
  };
  struct Peer {
    Ip852Endpoint endpoint;
    bool learned = false;
    bool fromServer = false;  // named by the configuration server
    std::uint32_t nextSendSequence = 0;
    bool heard = false;  // a packet of this peer was taken: the fields below are set
    std::uint32_t session = 0;
    std::uint32_t newestSequence = 0;   // the last one delivered
    std::uint64_t seenBehind = 0;       // bit i: newestSequence - i was delivered
    std::uint32_t newestTimestamp = 0;  // the latest timestamp taken, in any session
    std::uint32_t countStart = 0;       // timestamp of the packet that restarted the count, if any
    std::vector<std::uint32_t> pastSessions{};  // retired session IDs, newest last
    std::vector<Held> held{};                   // in escrow, at most kReorderWindow - 1
    lon::Micros heldSince{0};                   // when the first of them came
    lon::Micros lastTaken{0};
  };
  struct StaleNote {
    Ip852Endpoint sender;
    std::uint32_t theirs = 0;
    std::uint32_t ours = 0;
  };
  struct Arrival {
    Ip852Endpoint sender;
    lon::Bytes frame;
  };

  Ip852Channel(std::unique_ptr<UdpSocket> socket, Ip852ChannelConfig config,
               std::unique_ptr<PcapWriter> trace);

  void ReadAvailable();
  void TakeDatagram(const Ip852Endpoint& sender, std::span<const std::uint8_t> datagram);
  // The listed or learned peer the sender is; nullptr for any other.
  Peer* PeerOf(const Ip852Endpoint& sender);
  // Makes room for a new learned peer; false when every place is taken by a busy one.
  bool RoomForLearnedPeer();
  void TakePackets(Peer& peer, lon::CnipDatagram& decoded);
  bool Authentic(const lon::CnipPacket& packet);
  bool FrameSound(const lon::Bytes& frame);
  bool Fresh(const lon::CnipPacket& packet);
  bool SessionTaken(const Peer& peer, std::uint32_t session) const;
  bool NewSessionAllowed(const Peer& peer, const lon::CnipPacket& packet) const;
  void Order(Peer& peer, lon::CnipPacket& packet);
  void StartSession(Peer& peer, lon::CnipPacket& packet);
  void RestartCount(Peer& peer, lon::CnipPacket& packet);
  void Hold(Peer& peer, lon::CnipPacket& packet);
  void Deliver(Peer& peer, std::uint32_t sequence, std::uint32_t timestamp, lon::Bytes frame);
  // Delivers the held packets that follow the last delivered one without a gap.
  void DeliverFollowing(Peer& peer);
  // Gives up the gaps: every held packet is delivered, in order.
  void ReleaseHeld(Peer& peer);
  void ReleaseDueEscrows();
  // When the earliest escrow ends; Micros::max() when nothing is held.
  lon::Micros NextEscrowEnd() const;
  bool Join(std::string& error);
  void ApplyMembers();
  // The configuration server's datagrams: configuration packets only, never a peer's data.
  void TakeServerDatagram(lon::CnipDatagram& decoded);
  void TakeConfigPacket(const lon::CnipPacket& packet, const Ip852Endpoint& sender,
                        bool fromServer);
  // A Device Configuration from a peer while ProbePeers waits; false when none is awaited.
  bool TakeProbeAnswer(const lon::CnipPacket& packet, const Ip852Endpoint& sender);
  // Seals the packet (session, timestamp, digest) and sends it, or loses it deliberately.
  void Dispatch(lon::CnipPacket& packet, const Ip852Endpoint& to);
  void Restore(Peer& peer) const;
  // The low 32 bits of the wall clock's milliseconds: the packets' timestamp.
  std::uint32_t WallMillis() const;
  bool Lose();

  std::unique_ptr<UdpSocket> socket_;
  Ip852ChannelConfig config_;
  std::unique_ptr<PcapWriter> trace_;
  lon::SteadyClock clock_;
  Ip852Endpoint local_;
  Ip852Endpoint lastSender_;
  std::uint32_t session_;
  std::vector<Peer> peers_;
  std::deque<Arrival> arrivals_;
  std::vector<std::uint8_t> receiveBuffer_;
  lon::Bytes sendBuffer_;
  std::mt19937 lossGenerator_;
  Ip852Counters counters_;
  std::uint32_t window_;
  std::optional<StaleNote> lastStale_;
  Ip852Endpoint lastSenderOfTake_;
  Ip852DriverState state_;
  std::unique_ptr<Ip852ConfigClient> client_;
  std::uint32_t configSequence_ = 0;
  ConfigListener listener_;
  struct Probe {
    lon::Micros sentAt{0};
    std::vector<Ip852PeerAnswer> answers;
  };
  std::optional<Probe> probe_;
};

}  // namespace ostrane::driver
