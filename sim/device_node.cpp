#include "sim/device_node.h"

#include <algorithm>

#include "lon/frame_builders.h"
#include "lon/transaction_timers.h"

namespace ostrane::sim {

namespace {

constexpr std::size_t kDomainSubnetOffset = 6;
constexpr std::size_t kDomainNodeOffset = 7;
constexpr std::uint8_t kDomainUnused = 0xFF;

lon::ReceiverSettings SettingsOf(const NeuronDevice& device) {
  lon::ReceiverSettings settings;
  settings.records = (device.memory().at(kReadOnlyBase + kRoReceiveTransactions) & 0x0F) + 1u;
  return settings;
}

bool IsMessage(lon::PduKind kind) {
  return kind == lon::PduKind::kRequest || kind == lon::PduKind::kAckd ||
         kind == lon::PduKind::kUnackdRepeat || kind == lon::PduKind::kUnackd;
}

// Whether the device took the last request in: a silenced or oversized request was never
// delivered, so an acknowledged message gets no ACK for it.
bool Delivered(const NeuronDevice& device) {
  if (device.log().empty()) return false;
  const RequestOutcome outcome = device.log().back().outcome;
  return outcome != RequestOutcome::kSilenced && outcome != RequestOutcome::kOverflow;
}

}  // namespace

DeviceNode::DeviceNode(NeuronDevice device, const lon::Clock& clock)
    : device_(std::move(device)), receiver_(clock, SettingsOf(device_)) {}

lon::NeuronId DeviceNode::neuronId() const {
  const auto id = device_.neuronId();
  lon::NeuronId result;
  std::copy(id.begin(), id.end(), result.begin());
  return result;
}

bool DeviceNode::Configured() const {
  const std::uint8_t state = device_.nodeState();
  return state == kStateConfigured || state == kStateHardOffline;
}

std::optional<std::size_t> DeviceNode::MatchingDomain(const lon::Domain& domain) const {
  for (std::size_t i = 0; i < kDomainEntries; ++i) {
    const auto entry = device_.domainEntry(i);
    const std::uint8_t length = entry[kDomainLengthOffset];
    if (length == kDomainUnused || length != domain.length) continue;
    if (std::equal(entry.begin(), entry.begin() + length, domain.id.begin())) return i;
  }
  return std::nullopt;
}

DeviceNode::Acceptance DeviceNode::Accepts(const lon::Frame& frame) const {
  const lon::Address& address = frame.address;
  const bool configured = Configured();
  const std::optional<std::size_t> domain =
      configured ? MatchingDomain(frame.domain) : std::nullopt;
  lon::SubnetNode self;  // flex domain: answer from 0/0
  if (domain) {
    const auto entry = device_.domainEntry(*domain);
    self = {entry[kDomainSubnetOffset], static_cast<std::uint8_t>(entry[kDomainNodeOffset] & 0x7F)};
    if (address.source == self) return {};  // our own echo
  }
  switch (address.form) {
    case lon::AddressForm::kNeuronId:
      return {address.neuronId == neuronId(), self};
    case lon::AddressForm::kBroadcast:
      if (!configured) return {true, self};
      return {
          domain && (address.destination.subnet == 0 || address.destination.subnet == self.subnet),
          self};
    case lon::AddressForm::kSubnetNode:
      return {domain && address.destination == self, self};
    default:
      return {};
  }
}

std::vector<lon::Bytes> DeviceNode::ServicePinFrames() const {
  const auto message = device_.ServicePinMessage();
  lon::Bytes apdu{kServicePinMessage};
  apdu.insert(apdu.end(), message.begin(), message.end());
  std::vector<lon::Bytes> frames;
  if (Configured()) {
    for (std::size_t i = 0; i < kDomainEntries; ++i) {
      const auto entry = device_.domainEntry(i);
      const std::uint8_t length = entry[kDomainLengthOffset];
      if (length > lon::kMaxDomainLength) continue;  // unused
      const auto domain =
          lon::Domain::FromBytes(std::span<const std::uint8_t>(entry).first(length));
      if (!domain) continue;
      const lon::SubnetNode self{entry[kDomainSubnetOffset],
                                 static_cast<std::uint8_t>(entry[kDomainNodeOffset] & 0x7F)};
      frames.push_back(lon::MakeUnackdFrame(lon::Address::Broadcast(self), *domain, apdu).Encode());
    }
  }
  if (frames.empty()) {
    frames.push_back(lon::MakeUnackdFrame(lon::Address::Broadcast({}), {}, apdu).Encode());
  }
  return frames;
}

std::optional<lon::Bytes> DeviceNode::Resend(std::span<const std::uint8_t> savedAnswer) {
  ++counters_.duplicates;
  if (savedAnswer.empty()) return std::nullopt;
  lon::Bytes bytes(savedAnswer.begin(), savedAnswer.end());
  if (device_.faults().corruptCrc()) bytes.back() ^= 0xFF;
  ++counters_.answersSent;
  device_.Count(Statistic::kLayer3Transmitted);
  return bytes;
}

std::optional<lon::Bytes> DeviceNode::OnFrame(std::span<const std::uint8_t> frameBytes) {
  ++counters_.framesHeard;
  const std::optional<lon::Frame> frame = lon::Frame::Decode(frameBytes);
  if (!frame) {
    ++counters_.corruptFrames;
    device_.Count(Statistic::kTransmissionErrors);
    return std::nullopt;
  }
  device_.Count(Statistic::kLayer2Received);
  if (!IsMessage(frame->kind)) return std::nullopt;
  const Acceptance acceptance = Accepts(*frame);
  if (!acceptance.accepted) return std::nullopt;
  ++counters_.framesForUs;
  // Both are drawn for every frame, so that the one share does not shift the other's draws.
  const bool dropped = device_.faults().DropFrame();
  if (device_.faults().LoseFrame() || dropped) {
    ++counters_.framesLost;
    return std::nullopt;
  }

  const std::uint8_t timerCode = device_.memory().at(kConfigBase + kCfgNonGroupTimer) >> 4;
  receiver_.SetNonGroupReceiveTimer(lon::ReceiveTimer(timerCode));
  const lon::ReceiveDecision decision = receiver_.Admit(*frame);
  if (decision.verdict == lon::ReceiveVerdict::kDuplicate) return Resend(decision.answer);
  if (decision.verdict == lon::ReceiveVerdict::kFull) {
    ++counters_.recordsFull;
    device_.Count(Statistic::kReceiveTransactionFull);
    return std::nullopt;
  }
  device_.Count(Statistic::kLayer3Received);

  const Framing framing{frame->address.EncodedSize(), frame->domain.length};
  const std::uint8_t code = frame->apdu.front();
  const std::uint64_t resetsBefore = device_.resetCount();
  const std::optional<Response> response =
      device_.Handle(code, std::span<const std::uint8_t>(frame->apdu).subspan(1), framing);

  std::optional<lon::Frame> answer;
  bool corrupt = device_.faults().corruptCrc();
  if (frame->kind == lon::PduKind::kRequest && response) {
    lon::Bytes apdu;
    apdu.reserve(1 + response->data.size());
    apdu.push_back(response->code);
    apdu.insert(apdu.end(), response->data.begin(), response->data.end());
    answer = lon::MakeResponseFrame(*frame, acceptance.self, apdu);
    corrupt = response->corruptCrc;
  } else if (frame->kind == lon::PduKind::kAckd && Delivered(device_)) {
    answer = lon::MakeAckFrame(*frame, acceptance.self);
  }

  lon::Bytes bytes = answer ? answer->Encode() : lon::Bytes{};
  if (device_.resetCount() != resetsBefore) {
    receiver_.Clear();
  } else if (answer) {
    receiver_.SaveAnswer(*frame, bytes);
  }
  if (!answer) return std::nullopt;
  if (corrupt) bytes.back() ^= 0xFF;
  ++counters_.answersSent;
  device_.Count(Statistic::kLayer3Transmitted);
  return bytes;
}

}  // namespace ostrane::sim
