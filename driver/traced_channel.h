// TracedChannel: a channel that hands every frame on to another one and writes it, as it would
// travel on IP-852, into a pcap trace: each frame in a CN/IP data packet in a UDP datagram
// between two loopback addresses on port 1628 (the host's 127.0.0.1, the channel's 127.0.0.2).
// A trace of the simulated channel then reads in tshark exactly as one of an IP-852 channel
// (`tshark -r FILE -d udp.port==1628,cnip`).
//
// Timestamps follow the wrapped channel's clock from the moment of wrapping, so a trace of the
// simulated channel shows the modelled channel time between frames, not the host's speed.
//
// Life cycle: made when a driver opens (the trace file starts afresh), ended when it closes; the
// wrapped channel must outlive it. A failed write stops the trace, never the traffic.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "driver/pcap_writer.h"
#include "lon/channel.h"

namespace ostrane::driver {

class TracedChannel final : public lon::Channel {
 public:
  TracedChannel(lon::Channel& channel, std::unique_ptr<PcapWriter> trace);

  void Send(std::span<const std::uint8_t> frame) override;
  std::optional<lon::Bytes> Receive(lon::Micros deadline) override;
  const lon::Clock& clock() const override { return channel_.clock(); }
  std::vector<std::string> DropNotes() const override { return channel_.DropNotes(); }

 private:
  void Trace(bool outgoing, std::span<const std::uint8_t> frame);

  lon::Channel& channel_;
  std::unique_ptr<PcapWriter> trace_;
  std::chrono::system_clock::time_point wallStart_;
  lon::Micros channelStart_;
  std::uint32_t sentSequence_ = 0;
  std::uint32_t receivedSequence_ = 0;
};

}  // namespace ostrane::driver
