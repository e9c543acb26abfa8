#include "sim/mip_emulator.h"

#include <algorithm>

#include "lon/ldv_constants.h"
#include "sim/nm_codes.h"

namespace ostrane::sim {

namespace {

// The interface's own node: a Neuron with the interface's Neuron ID, so that it answers the
// local network-management messages a Neuron answers. It starts unconfigured and in no domain,
// as an interface fresh from its box: until the host gives it an address it sends from 0/0.
DeviceDefinition InterfaceDefinition(const lon::NeuronId& neuronId) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.name = "interface";
  definition.state = kStateUnconfigured;
  definition.domain.reset();
  std::copy(neuronId.begin(), neuronId.end(), definition.neuronId.begin());
  return definition;
}

constexpr std::size_t kDomainSubnetOffset = 6;
constexpr std::size_t kDomainNodeOffset = 7;

}  // namespace

MipEmulator::MipEmulator(std::unique_ptr<VirtualChannel> channel, MipFaults faults,
                         lon::NeuronId neuronId, MipLinkSettings link, InterfaceLink kind)
    : channel_(std::move(channel)),
      faults_(faults),
      link_(link),
      u61_(kind == InterfaceLink::kU61 ? std::optional<MipU61Link>(std::in_place) : std::nullopt),
      node_(InterfaceDefinition(neuronId)),
      sender_(*channel_, {}),
      layer5_(!faults.startInLayer2),
      rejectsLeft_(faults.rejectRequests) {
  link_.SetMessageCheck([this](const MipLink::Taken& taken) {
    if (faults_.oldFirmware && taken.lengthByte == lon::kLinkFlag) return false;
    if (faults_.failMessages <= 0) return true;
    --faults_.failMessages;
    return false;
  });
  link_.SetBufferFree([this] {
    if (rejectsLeft_ <= 0) return true;
    --rejectsLeft_;
    return false;
  });
  sender_.SetLocalAddress(SourceAddress());
}

void MipEmulator::Receive(std::span<const std::uint8_t> bytes, lon::Micros now) {
  if (bytes.empty()) return;
  if (!deafUntil_) deafUntil_ = now + faults_.slowStart;
  if (now < *deafUntil_) return;
  if (u61_) {
    u61_->Receive(bytes, now);
    DrainU61();
    return;
  }
  link_.Receive(bytes, now);
  Drain();
  link_.Poll(now);
}

std::optional<lon::Micros> MipEmulator::NextDeadline() const {
  return u61_ ? u61_->NextDeadline() : link_.NextDeadline();
}

std::vector<lon::Bytes> MipEmulator::HandleFrame(std::span<const std::uint8_t> ldvFrame) {
  std::vector<lon::Bytes> up;
  direct_ = &up;
  if (auto frame = lon::LdvFrame::Decode(ldvFrame)) {
    TakeFrame(*frame);
  } else {
    ++counters_.droppedFrames;
  }
  direct_ = nullptr;
  return up;
}

void MipEmulator::Poll(lon::Micros now) {
  if (u61_) {
    u61_->Poll(now);
    return;
  }
  link_.Poll(now);
  Drain();
  link_.Poll(now);
}

lon::Bytes MipEmulator::TakeOutput() {
  lon::Bytes out = u61_ ? u61_->TakeOutput() : link_.TakeOutput();
  lon::Bytes sent;
  sent.reserve(out.size());
  for (std::uint8_t byte : out) {
    const std::size_t index = outputIndex_++;
    if (index == faults_.loseOutputByte) continue;
    sent.push_back(index == faults_.changeOutputByte ? static_cast<std::uint8_t>(~byte) : byte);
  }
  return sent;
}

void MipEmulator::Drain() {
  if (link_.TakeResync()) SendUnsolicited();
  while (auto command = link_.TakeShortCommand()) TakeShortCommand(*command);
  while (auto taken = link_.TakeMessage()) {
    auto frame = lon::LdvFrame::Decode(taken->frame);
    if (!frame && !taken->frame.empty() && taken->frame.back() == 0) {
      // A host padding for old firmware adds a zero byte the message header does not count.
      lon::Bytes trimmed(taken->frame.begin(), taken->frame.end() - 1);
      trimmed[1] = static_cast<std::uint8_t>(trimmed[1] - 1);
      frame = lon::LdvFrame::Decode(trimmed);
    }
    if (frame) {
      TakeFrame(*frame);
    } else {
      ++counters_.droppedFrames;
    }
  }
}

void MipEmulator::DrainU61() {
  while (auto bytes = u61_->TakeMessage()) {
    if (auto frame = lon::LdvFrame::Decode(*bytes)) {
      TakeFrame(*frame);
    } else {
      ++counters_.droppedFrames;
    }
  }
}

void MipEmulator::SetU61Mode(std::uint8_t mode) {
  if (!faults_.refuseLayerSwitch &&
      (mode == lon::kNiStatusLayer5 || mode == lon::kNiStatusLayer2)) {
    layer5_ = mode == lon::kNiStatusLayer5;
  }
  SendUp(
      lon::LdvFrame::Local(lon::kNiLayer, {layer5_ ? lon::kNiStatusLayer5 : lon::kNiStatusLayer2}));
  SendUnsolicited();
}

void MipEmulator::SendUnsolicited() {
  for (int i = 0; i < faults_.unsolicited; ++i) {
    lon::LdvHeader header;
    header.service = lon::kLdvServiceAcknowledged;
    const auto& id = node_.neuronId();
    SendUp(lon::LdvFrame::Message(
        lon::kNiComm | lon::kNiIncoming, header,
        lon::LdvAddress::ToNeuronId({id[0], id[1], id[2], id[3], id[4], id[5]}, 0, 0, 0),
        {0x3F, static_cast<std::uint8_t>(i)}));
  }
}

void MipEmulator::SwitchLayer(std::uint8_t command) {
  const bool toLayer5 = command == lon::kNiLayer5;
  if (faults_.refuseLayerSwitch || layer5_ == toLayer5) {
    // Already there (or stubborn): the interface answers with the command and does not reset.
    SendUp(lon::LdvFrame::Local(command));
    return;
  }
  layer5_ = toLayer5;
  ResetInterface();
}

void MipEmulator::TakeShortCommand(std::uint8_t command) {
  const bool u50Only =
      command == lon::kNiStatus || command == lon::kNiLayer5 || command == lon::kNiLayer2;
  if (u61_ && u50Only) {
    ++counters_.droppedFrames;
    return;
  }
  switch (command) {
    case lon::kNiStatus:
      SendUp(lon::LdvFrame::Local(
          lon::kNiStatus, {lastTid_, faults_.oldFirmware ? kOldFirmwareVersion : kFirmwareVersion,
                           layer5_ ? lon::kNiStatusLayer5 : lon::kNiStatusLayer2,
                           static_cast<std::uint8_t>(
                               std::min<std::uint64_t>(link_.counters().checksumErrors, 255))}));
      return;
    case lon::kNiLayer5:
    case lon::kNiLayer2:
      SwitchLayer(command);
      return;
    case lon::kNiReset:
      ResetInterface();
      return;
    case lon::kNiOnline:
    case lon::kNiOffline:
      online_ = command == lon::kNiOnline;
      return;
    default:
      ++counters_.droppedFrames;
      return;
  }
}

void MipEmulator::TakeFrame(const lon::LdvFrame& frame) {
  if (u61_ && frame.command == lon::kNiLayer && !frame.data.empty()) {
    SetU61Mode(frame.data.front());
    return;
  }
  if (kernelDriver_ && frame.command == lon::kNiLayer && !frame.data.empty()) {
    kernelKeepsLayer5_ = frame.data.front() == 0;
    SwitchLayer(kernelKeepsLayer5_ ? lon::kNiLayer5 : lon::kNiLayer2);
    return;
  }
  if (!frame.IsMessage()) {
    TakeShortCommand(frame.command);
    return;
  }
  const std::uint8_t queue = frame.command & lon::kNiQueueMask;
  if (!layer5_ || (queue != lon::kNiTq && queue != lon::kNiTqPriority) || frame.data.empty()) {
    ++counters_.droppedFrames;
    return;
  }
  if ((frame.command & 0xF0) == lon::kNiNetMgmt) {
    AnswerLocally(frame);
  } else {
    RunTransaction(frame);
  }
}

void MipEmulator::RunTransaction(const lon::LdvFrame& frame) {
  const lon::LdvHeader& header = frame.header;
  const bool request = header.service == lon::kLdvServiceRequest;
  if (frame.address.type() != lon::kLdvAddressNeuronId ||
      (!request && header.service != lon::kLdvServiceAcknowledged)) {
    ++counters_.droppedFrames;
    Complete(header, false);
    return;
  }
  ++counters_.transactions;
  if (counters_.transactions == faults_.resetAtTransaction) {
    // The interface restarts with the transaction pending: the host hears of the reset only.
    ResetInterface();
    return;
  }
  if (!online_) {
    ++counters_.failedTransactions;
    Complete(header, false);
    return;
  }
  const lon::Address destination =
      lon::Address::ToNeuronId({}, frame.address.neuronId(), frame.address.subnet());
  const lon::TransactionOptions options{frame.address.retries(), frame.address.transmitTimer(),
                                        header.priority};
  sender_.SetLocalAddress(SourceAddress());
  const lon::TransactionResult result =
      request ? sender_.Request(destination, frame.data, options)
              : sender_.SendAcknowledged(destination, frame.data, options);
  lastTid_ = result.tid;
  if (!result.ok()) {
    ++counters_.failedTransactions;
    Complete(header, false);
    return;
  }
  if (request) {
    lon::LdvHeader up = header;
    up.response = true;
    SendUp(lon::LdvFrame::Message(lon::kNiComm | lon::kNiResponse, up,
                                  lon::LdvAddress::ToNeuronId(frame.address.neuronId(), 0, 0, 0),
                                  result.apdu));
  }
  Complete(header, true);
}

void MipEmulator::AnswerLocally(const lon::LdvFrame& frame) {
  ++counters_.localMessages;
  const auto answer = node_.Handle(frame.data.front(), std::span(frame.data).subspan(1));
  if (frame.header.service == lon::kLdvServiceRequest && answer) {
    lon::Bytes data{answer->code};
    data.insert(data.end(), answer->data.begin(), answer->data.end());
    lon::LdvHeader up = frame.header;
    up.response = true;
    const auto& id = node_.neuronId();
    SendUp(lon::LdvFrame::Message(
        lon::kNiComm | lon::kNiResponse, up,
        lon::LdvAddress::ToNeuronId({id[0], id[1], id[2], id[3], id[4], id[5]}, 0, 0, 0),
        std::move(data)));
  }
  // No completion event for niNETMGMT.
}

void MipEmulator::Complete(const lon::LdvHeader& request, bool success) {
  lon::LdvHeader up = request;
  up.response = false;
  up.completion = success ? lon::kLdvCompletionSuccess : lon::kLdvCompletionFailed;
  SendUp(lon::LdvFrame::Message(lon::kNiComm | lon::kNiResponse, up, {}, {}));
}

void MipEmulator::SendUp(const lon::LdvFrame& frame) {
  if (direct_) {
    direct_->push_back(frame.Encode());
  } else if (u61_) {
    u61_->SendMessage(frame.Encode());
  } else if (!frame.IsMessage() && frame.data.empty()) {
    link_.SendShortCommand(frame.command);
  } else {
    link_.SendMessage(frame.Encode());
  }
}

void MipEmulator::ResetInterface() {
  ++counters_.resets;
  online_ = true;
  if (kernelDriver_) layer5_ = kernelKeepsLayer5_;
  if (u61_) {
    SendUp(lon::LdvFrame::Local(lon::kNiReset,
                                {layer5_ ? lon::kNiStatusLayer5 : lon::kNiStatusLayer2, lastTid_}));
  } else if (faults_.resetAsMessage) {
    SendUp(lon::LdvFrame::Local(
        lon::kNiReset, {layer5_ ? lon::kNiStatusLayer5 : lon::kNiStatusLayer2, kChannelType}));
  } else {
    SendUp(lon::LdvFrame::Local(lon::kNiReset));
  }
}

lon::LocalAddress MipEmulator::SourceAddress() const {
  const auto entry = node_.domainEntry(0);
  if (node_.nodeState() != kStateConfigured || entry[kDomainLengthOffset] == 0xFF) {
    return {{}, {0, 0}};
  }
  const auto domain = lon::Domain::FromBytes(std::span(entry).first(
      std::min<std::size_t>(entry[kDomainLengthOffset], lon::kMaxDomainLength)));
  return {domain.value_or(lon::Domain{}),
          {entry[kDomainSubnetOffset], static_cast<std::uint8_t>(entry[kDomainNodeOffset] & 0x7F)}};
}

}  // namespace ostrane::sim
