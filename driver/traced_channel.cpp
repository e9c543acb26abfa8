#include "driver/traced_channel.h"

#include <utility>

#include "lon/cnip_packet.h"

namespace ostrane::driver {

namespace {

constexpr Ip852Endpoint kHost{0x7F000001, 1628};
constexpr Ip852Endpoint kChannel{0x7F000002, 1628};
// One session per side and per opening, as a restarted IP-852 member starts a new one.
constexpr std::uint32_t kHostSession = 1;
constexpr std::uint32_t kChannelSession = 2;

}  // namespace

TracedChannel::TracedChannel(lon::Channel& channel, std::unique_ptr<PcapWriter> trace)
    : channel_(channel),
      trace_(std::move(trace)),
      wallStart_(std::chrono::system_clock::now()),
      channelStart_(channel.clock().Now()) {}

void TracedChannel::Send(std::span<const std::uint8_t> frame) {
  Trace(true, frame);
  channel_.Send(frame);
}

std::optional<lon::Bytes> TracedChannel::Receive(lon::Micros deadline) {
  std::optional<lon::Bytes> frame = channel_.Receive(deadline);
  if (frame) Trace(false, *frame);
  return frame;
}

void TracedChannel::Trace(bool outgoing, std::span<const std::uint8_t> frame) {
  const auto when = wallStart_ + (channel_.clock().Now() - channelStart_);
  if (outgoing) {
    const auto packet = lon::CnipPacket::Data(frame, kHostSession, ++sentSequence_);
    trace_->Write(kHost, kChannel, packet.Encode(), when);
  } else {
    const auto packet = lon::CnipPacket::Data(frame, kChannelSession, ++receivedSequence_);
    trace_->Write(kChannel, kHost, packet.Encode(), when);
  }
}

}  // namespace ostrane::driver
