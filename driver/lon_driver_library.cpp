#include "driver/lon_driver_library.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "driver/channel_factory.h"
#include "driver/driver_catalogue.h"
#include "driver/driver_definition.h"
#include "driver/ip852_channel_share.h"
#include "driver/ip852_definition.h"
#include "driver/layer5_session.h"
#include "driver/local_node.h"
#include "driver/pcap_writer.h"
#include "driver/shared_channels.h"
#include "driver/sim_channel.h"
#include "driver/sim_state_file.h"
#include "driver/traced_channel.h"
#include "driver/tracing_channel.h"
#include "driver/tracing_layer5_link.h"
#include "driver/vk_status.h"
#include "lon/frame.h"
#include "lon/ldv_constants.h"
#include "lon/transaction_sender.h"
#include "lon/transaction_timers.h"
#include "platform/utf8_path.h"
#include "sim/virtual_channel.h"

namespace ostrane::driver {

namespace {

constexpr std::uint8_t kTimerChannel = 1;
constexpr std::uint8_t kServiceRepeated = 1;
constexpr std::uint8_t kServiceUnacknowledged = 2;

// The response data into the caller's buffer, at most its size; the true length beside it.
void CopyResponse(std::span<const std::uint8_t> data, std::span<std::uint8_t> buffer,
                  std::int32_t& length) {
  const std::size_t n = std::min(data.size(), buffer.size());
  std::copy_n(data.begin(), n, buffer.begin());
  length = static_cast<std::int32_t>(data.size());
}

// The message code and its data, as one APDU.
lon::Bytes Apdu(std::uint8_t messageCode, std::span<const std::uint8_t> request) {
  lon::Bytes apdu;
  apdu.reserve(request.size() + 1);
  apdu.push_back(messageCode);
  apdu.insert(apdu.end(), request.begin(), request.end());
  return apdu;
}

// The Vk service number of a frame that carries a message; false for answers and the rest.
bool MessageService(lon::PduKind kind, std::uint8_t& service) {
  switch (kind) {
    case lon::PduKind::kAckd:
      service = kVkServiceAcknowledged;
      return true;
    case lon::PduKind::kUnackdRepeat:
      service = kServiceRepeated;
      return true;
    case lon::PduKind::kUnackd:
      service = kServiceUnacknowledged;
      return true;
    case lon::PduKind::kRequest:
      service = kVkServiceRequestResponse;
      return true;
    default:
      return false;
  }
}

}  // namespace

struct LonDriverLibrary::Session {
  Session(lon::Channel& channel, std::unique_ptr<lon::Channel> owned, const lon::NeuronId& id,
          const DriverOptions& options)
      : ownedChannel(std::move(owned)),
        tracer(options.frameObserver
                   ? std::make_unique<TracingChannel>(channel, options.frameObserver)
                   : nullptr),
        channel(tracer ? *tracer : channel),
        node(id),
        sender(this->channel, {}) {}

  std::unique_ptr<lon::Channel> ownedChannel;  // declared first: the sender refers to it
  std::unique_ptr<lon::Channel> tracer;        // in front of the channel when tracing
  lon::Channel& channel;
  LocalNode node;
  lon::TransactionSender sender;
  // The handle that ownedChannel is, on a channel shared with other libraries; else nullptr.
  Ip852ChannelShare::Handle* shared = nullptr;
  // A sim driver with a state file: the network saved there when the session closes.
  sim::VirtualChannel* simulated = nullptr;
  std::filesystem::path stateFile;
};

LonDriverLibrary::LonDriverLibrary(Registry& registry, DriverOptions options)
    : registry_(registry), options_(std::move(options)) {}

LonDriverLibrary::~LonDriverLibrary() {
  if (session_) VkDrvClose();
}

std::int16_t LonDriverLibrary::VkSetLdvDllName(const std::string&) {
  return kVkSuccess;
}

std::int16_t LonDriverLibrary::VkInitMemoryInternal() {
  return kVkSuccess;
}

std::int16_t LonDriverLibrary::VkDrvOpen(const std::string& driverName) {
  if (isOpen()) {
    lastOpenError_ = "a driver is already open";
    return kVkStatusAlreadyOpen;
  }
  lastOpenError_.clear();
  lastLinkError_.clear();
  DriverDefinition definition;
  if (const std::int16_t status = ResolveDriver(registry_, driverName, definition, lastOpenError_);
      status != kVkSuccess) {
    return status;
  }
  if (const ChannelType* type = FindChannelType(definition.channel); type && type->makeLayer5) {
    return OpenLayer5(*type, definition);
  }
  std::unique_ptr<lon::Channel> owned;
  std::int16_t status = kVkSuccess;
  lon::Channel* channel = SetUpChannel(driverName, definition, owned, status);
  if (!channel) return status;
  // Each opening takes the network as the last run left it: another process may have loaded a
  // device since this one built its channel.
  const std::optional<std::filesystem::path> stateFile =
      definition.channel == "sim" ? SimStateFile(definition) : std::nullopt;
  auto* simulated = dynamic_cast<sim::VirtualChannel*>(channel);
  if (stateFile && simulated) {
    std::string why;
    if (!LoadSimState(*simulated, *stateFile, why)) {
      lastOpenError_ =
          "state file '" + Utf8FromPath(*stateFile) + "' of driver '" + driverName + "': " + why;
      return kVkStatusChannelFailed;
    }
  }
  // An IP-852 channel traces its own datagrams; the simulated channel is traced here, as the
  // same datagrams would have been.
  if (!options_.pcapPath.empty() && definition.channel == "sim") {
    auto trace = PcapWriter::Create(options_.pcapPath, lastOpenError_);
    if (!trace) return kVkStatusChannelFailed;
    owned = std::make_unique<TracedChannel>(*channel, std::move(trace));
    channel = owned.get();
  }
  session_ =
      std::make_unique<Session>(*channel, std::move(owned), definition.hostNeuronId, options_);
  session_->shared = dynamic_cast<Ip852ChannelShare::Handle*>(session_->ownedChannel.get());
  if (stateFile && simulated) {
    session_->simulated = simulated;
    session_->stateFile = *stateFile;
  }
  session_->sender.SetUnmatchedFrameHandler(
      [this](const lon::Frame& frame) { TakeUnsolicited(frame); });
  // On a real network a fresh run must not repeat the TIDs of the last one: a device still
  // holding its last answer would take a new request for a repeat of the old.
  if (definition.channel == "ip852") session_->sender.StartTidsAt(std::random_device{}());
  RefreshLocalAddress();
  inbox_.clear();
  return kVkSuccess;
}

std::int16_t LonDriverLibrary::OpenLayer5(const ChannelType& type,
                                          const DriverDefinition& definition) {
  ChannelSetupError error;
  std::unique_ptr<Layer5Link> link = type.makeLayer5(definition, options_, error);
  if (!link) {
    lastOpenError_ = error.text;
    return error.status != kVkSuccess ? error.status : kVkStatusChannelFailed;
  }
  if (options_.linkObserver) {
    link = std::make_unique<TracingLayer5Link>(std::move(link), options_.linkObserver);
  }
  layer5_ = Layer5Session::Open(std::move(link), definition.hostNeuronId, lastOpenError_);
  if (!layer5_) return kVkStatusChannelFailed;
  inbox_.clear();
  return kVkSuccess;
}

lon::Channel* LonDriverLibrary::SetUpChannel(const std::string& driverName,
                                             const DriverDefinition& definition,
                                             std::unique_ptr<lon::Channel>& ownedChannel,
                                             std::int16_t& status) {
  const ChannelType* type = FindChannelType(definition.channel);
  if (!type) {
    status = kVkStatusBadDefinition;
    lastOpenError_ = "unknown channel type '" + definition.channel + "'";
    return nullptr;
  }
  if (type->persistent) {
    if (auto kept = persistentChannels_.find(driverName); kept != persistentChannels_.end()) {
      return kept->second.get();
    }
  }
  ChannelSetupError error;
  std::unique_ptr<lon::Channel> channel;
  if (options_.sharedChannels && definition.channel == "ip852") {
    channel = options_.sharedChannels->Open(
        driverName, [&] { return OpenIp852Channel(definition, options_, error); });
  } else {
    channel = type->make(definition, options_, error);
  }
  if (!channel) {
    status = error.status != kVkSuccess ? error.status : kVkStatusChannelFailed;
    lastOpenError_ = error.text;
    // Setting errors name their line; the file they are a line of is the driver's definition.
    if (error.text.starts_with("line ") && !definition.baseDirectory.empty()) {
      lastOpenError_ = "definition of driver '" + driverName + "' (" +
                       Utf8FromPath(definition.baseDirectory / kDefinitionValue) + "), " +
                       error.text;
    }
    return nullptr;
  }
  if (!type->persistent) {
    ownedChannel = std::move(channel);
    return ownedChannel.get();
  }
  lon::Channel* kept = channel.get();
  persistentChannels_[driverName] = std::move(channel);
  return kept;
}

std::vector<std::string> LonDriverLibrary::LastChannelNotes() const {
  return session_ ? session_->channel.DropNotes() : lastDropNotes_;
}

std::int16_t LonDriverLibrary::VkDrvClose() {
  if (layer5_) {
    layer5_.reset();
    return kVkSuccess;
  }
  if (!session_) return kVkStatusNotOpen;
  lastDropNotes_ = session_->channel.DropNotes();
  lastCloseError_.clear();
  std::string why;
  if (session_->simulated && !SaveSimState(*session_->simulated, session_->stateFile, why)) {
    lastCloseError_ = "state file '" + Utf8FromPath(session_->stateFile) + "': " + why;
  }
  session_.reset();
  inbox_.clear();
  return lastCloseError_.empty() ? kVkSuccess : kVkStatusChannelFailed;
}

std::int16_t LonDriverLibrary::VkMultiChannelSetNonGroupTimer(std::uint8_t channel,
                                                              std::uint8_t timer) {
  if (!isOpen()) return kVkStatusNotOpen;
  LocalNode& node = layer5_ ? layer5_->node() : session_->node;
  if (channel != kTimerChannel || !node.SetNonGroupTimer(timer)) {
    return kVkStatusBadArgument;
  }
  return kVkSuccess;
}

std::int16_t LonDriverLibrary::VkMsgReceive(std::int32_t& info1, std::uint8_t& info2,
                                            std::int32_t& info3, std::span<std::uint8_t> buffer) {
  if (layer5_) {
    auto message = layer5_->TakeIncoming();
    if (!message) return kVkNoMessage;
    info1 = message->code;
    info2 = message->service;
    CopyResponse(message->data, buffer, info3);
    return kVkSuccess;
  }
  if (!session_) return kVkStatusNotOpen;
  PollChannel();
  if (inbox_.empty()) return kVkNoMessage;
  const Incoming message = std::move(inbox_.front());
  inbox_.pop_front();
  info1 = message.code;
  info2 = message.service;
  CopyResponse(message.data, buffer, info3);
  return kVkSuccess;
}

std::int16_t LonDriverLibrary::VkMsgSendLocal(std::uint8_t serviceType, std::uint8_t messageCode,
                                              std::span<const std::uint8_t> request, std::uint16_t,
                                              std::uint8_t& responseCode,
                                              std::int32_t& responseLength,
                                              std::span<std::uint8_t> response) {
  if (!isOpen()) return kVkStatusNotOpen;
  if (serviceType > kVkServiceRequestResponse || request.size() + 1 > kMaxApduSize) {
    return kVkStatusBadArgument;
  }
  if (layer5_) {
    if (request.size() + 1 > lon::kLdvMaxData) return kVkStatusBadArgument;
    const auto result = layer5_->Send(lon::kNiNetMgmt | lon::kNiTq, serviceType, {}, messageCode,
                                      request, lon::Micros(0));
    responseCode = result.responseCode;
    CopyResponse(result.response, response, responseLength);
    NoteLinkFailure(result.status);
    // The library's local node mirrors what the interface's own node was told.
    if (result.status == kVkSuccess) layer5_->node().Handle(serviceType, messageCode, request);
    return result.status;
  }
  const LocalNode::Answer answer = session_->node.Handle(serviceType, messageCode, request);
  RefreshLocalAddress();
  responseCode = answer.responded ? answer.code : 0;
  CopyResponse(answer.data, response, responseLength);
  return kVkSuccess;
}

std::int16_t LonDriverLibrary::VkMsgSendNID_RTFAR(
    std::int32_t, std::uint8_t serviceType, std::uint8_t, std::uint8_t retries,
    std::uint8_t repeatTimer, std::uint8_t transmitTimer, std::uint8_t,
    std::span<const std::uint8_t, 6> neuronId, std::uint8_t messageCode,
    std::span<const std::uint8_t> request, std::int32_t, std::int32_t, std::uint16_t,
    std::uint8_t& responseCode, std::int32_t& responseLength, std::span<std::uint8_t> response) {
  if (!isOpen()) return kVkStatusNotOpen;
  const bool isRequest = serviceType == kVkServiceRequestResponse;
  if ((!isRequest && serviceType != kVkServiceAcknowledged) || retries > 15 || transmitTimer > 15 ||
      request.size() + 1 > kMaxApduSize) {
    return kVkStatusBadArgument;
  }
  if (layer5_) {
    if (request.size() + 1 > lon::kLdvMaxData || repeatTimer > 15) return kVkStatusBadArgument;
    lon::NeuronId target;
    std::copy(neuronId.begin(), neuronId.end(), target.begin());
    const auto result =
        layer5_->Send(lon::kNiComm | lon::kNiTq, serviceType,
                      lon::LdvAddress::ToNeuronId(target, retries, repeatTimer, transmitTimer),
                      messageCode, request, lon::TransmitTimer(transmitTimer) * (retries + 1));
    responseCode = result.responseCode;
    responseLength = 0;
    CopyResponse(result.response, response, responseLength);
    NoteLinkFailure(result.status);
    return result.status;
  }
  const lon::Bytes apdu = Apdu(messageCode, request);
  lon::NeuronId id;
  std::copy(neuronId.begin(), neuronId.end(), id.begin());
  const lon::Address destination = lon::Address::ToNeuronId({}, id, 0);
  const lon::TransactionOptions options{retries, transmitTimer, false};

  responseCode = 0;
  responseLength = 0;
  const lon::TransactionResult result =
      isRequest ? session_->sender.Request(destination, apdu, options)
                : session_->sender.SendAcknowledged(destination, apdu, options);
  if (!result.ok()) return kVkStatusNoResponse;
  if (isRequest) {
    responseCode = result.apdu.front();
    CopyResponse(std::span<const std::uint8_t>(result.apdu).subspan(1), response, responseLength);
  }
  return kVkSuccess;
}

std::int16_t LonDriverLibrary::BroadcastRequest(
    std::uint8_t retries, std::uint8_t transmitTimer, std::uint8_t messageCode,
    std::span<const std::uint8_t> request, std::uint32_t waitMs,
    const std::function<void(std::uint8_t, std::span<const std::uint8_t>)>& onResponse) {
  if (layer5_) return kVkNotSupported;
  if (!session_) return kVkStatusNotOpen;
  if (retries > 15 || transmitTimer > 15 || request.size() + 1 > kMaxApduSize) {
    return kVkStatusBadArgument;
  }
  const lon::Bytes apdu = Apdu(messageCode, request);
  session_->sender.RequestMany(lon::Address::Broadcast({}), apdu, {retries, transmitTimer, false},
                               std::chrono::milliseconds(waitMs), [&](const lon::Frame& answer) {
                                 if (answer.apdu.empty()) return;
                                 onResponse(answer.apdu.front(),
                                            std::span<const std::uint8_t>(answer.apdu).subspan(1));
                               });
  return kVkSuccess;
}

std::size_t LonDriverLibrary::RequestEach(std::uint8_t retries, std::uint8_t repeatTimer,
                                          std::uint8_t transmitTimer, std::uint8_t messageCode,
                                          std::span<const std::uint8_t> request,
                                          std::span<const std::array<std::uint8_t, 6>> neuronIds,
                                          std::size_t mostOutstanding,
                                          const std::function<bool()>& mayStart,
                                          const RequestDone& onDone) {
  if (!session_ || retries > 15 || transmitTimer > 15 || request.size() + 1 > kMaxApduSize) {
    return DriverLibrary::RequestEach(retries, repeatTimer, transmitTimer, messageCode, request,
                                      neuronIds, mostOutstanding, mayStart, onDone);
  }
  const lon::Bytes apdu = Apdu(messageCode, request);
  std::vector<lon::Address> destinations;
  destinations.reserve(neuronIds.size());
  for (const auto& neuronId : neuronIds) {
    lon::NeuronId id;
    std::copy(neuronId.begin(), neuronId.end(), id.begin());
    destinations.push_back(lon::Address::ToNeuronId({}, id, 0));
  }
  return session_->sender.RequestEach(
      destinations, apdu, {retries, transmitTimer, false}, mostOutstanding, mayStart,
      [&onDone](std::size_t index, const lon::TransactionResult& result) {
        if (!result.ok() || result.apdu.empty()) {
          onDone(index, kVkStatusNoResponse, 0, {});
          return;
        }
        const std::span<const std::uint8_t> answer(result.apdu);
        onDone(index, kVkSuccess, answer.front(), answer.subspan(1));
      });
}

std::int16_t LonDriverLibrary::WaitForMessage(std::uint32_t& waitMs) {
  if (layer5_) return kVkNotSupported;
  if (!session_) return kVkStatusNotOpen;
  lon::Channel& channel = session_->channel;
  const lon::Micros end = channel.clock().Now() + std::chrono::milliseconds(waitMs);
  PollChannel();
  while (inbox_.empty() && channel.clock().Now() < end) {
    const auto bytes = channel.Receive(end);
    if (!bytes) continue;
    if (auto frame = lon::Frame::Decode(*bytes)) TakeUnsolicited(*frame);
  }
  const lon::Micros left = std::max(end - channel.clock().Now(), lon::Micros(0));
  waitMs = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
  return inbox_.empty() ? kVkNoMessage : kVkSuccess;
}

const LocalNode* LonDriverLibrary::localNode() const {
  if (layer5_) return &layer5_->node();
  return session_ ? &session_->node : nullptr;
}

std::optional<std::vector<Ip852PeerAnswer>> LonDriverLibrary::ProbeIp852Peers(lon::Micros wait) {
  if (!session_) return {};
  auto* channel = dynamic_cast<Ip852Channel*>(session_->ownedChannel.get());
  if (channel == nullptr) return {};
  return channel->ProbePeers(wait);
}

sim::VirtualChannel* LonDriverLibrary::virtualChannel(const std::string& driverName) {
  DriverDefinition definition;
  std::string error;
  if (ResolveDriver(registry_, driverName, definition, error) != kVkSuccess) return nullptr;
  const ChannelType* type = FindChannelType(definition.channel);
  if (!type || !type->persistent) return nullptr;
  std::unique_ptr<lon::Channel> unused;
  std::int16_t status = kVkSuccess;
  const std::string keepError = lastOpenError_;
  lon::Channel* channel = SetUpChannel(driverName, definition, unused, status);
  lastOpenError_ = keepError;
  return dynamic_cast<sim::VirtualChannel*>(channel);
}

void LonDriverLibrary::NoteLinkFailure(std::int16_t status) {
  if (status != kVkSuccess && !layer5_->link().error().empty()) {
    lastLinkError_ = layer5_->link().error();
  }
}

void LonDriverLibrary::RefreshLocalAddress() {
  session_->sender.SetLocalAddress({session_->node.SourceDomain(), session_->node.SourceAddress()});
  if (session_->shared) {
    session_->shared->SetLocalAddress(session_->node.SourceDomain(),
                                      session_->node.SourceAddress());
  }
}

void LonDriverLibrary::PollChannel() {
  lon::Channel& channel = session_->channel;
  // Bounded, so that frames that keep coming cannot hold the caller; the rest waits for the
  // next poll.
  constexpr int kMostFramesPerPoll = 64;
  for (int i = 0; i < kMostFramesPerPoll; ++i) {
    const auto bytes = channel.Receive(channel.clock().Now());
    if (!bytes) break;
    if (auto frame = lon::Frame::Decode(*bytes)) TakeUnsolicited(*frame);
  }
}

void LonDriverLibrary::TakeUnsolicited(const lon::Frame& frame) {
  std::uint8_t service = 0;
  if (!MessageService(frame.kind, service) || frame.apdu.empty()) return;
  const LocalNode& node = session_->node;
  const lon::Address& address = frame.address;
  bool forUs = false;
  switch (address.form) {
    case lon::AddressForm::kBroadcast:
      forUs = true;
      break;
    case lon::AddressForm::kSubnetNode:
      forUs = node.configured() && address.destination == node.SourceAddress();
      break;
    case lon::AddressForm::kNeuronId:
      forUs = address.neuronId == node.neuronId();
      break;
    default:
      break;
  }
  // A configured host listens in its own domain only; Neuron-ID addressing reaches it anywhere,
  // and so does a device announcing itself.
  const bool servicePin =
      frame.apdu.front() == sim::kServicePinMessage && address.form == lon::AddressForm::kBroadcast;
  if (node.configured() && address.form != lon::AddressForm::kNeuronId && !servicePin &&
      frame.domain != node.SourceDomain()) {
    forUs = false;
  }
  if (!forUs) return;
  if (inbox_.size() >= kInboxCapacity) {
    ++droppedMessages_;
    return;
  }
  inbox_.push_back({frame.apdu.front(), service,
                    std::vector<std::uint8_t>(frame.apdu.begin() + 1, frame.apdu.end())});
}

std::unique_ptr<DriverLibrary> MakeLonDriverLibrary(Registry& registry,
                                                    const DriverOptions& options) {
  return std::make_unique<LonDriverLibrary>(registry, options);
}

std::optional<LonDriverLibrary::InterfaceStatus> LonDriverLibrary::interfaceStatus() const {
  if (!layer5_ || !layer5_->interfaceStatus()) return {};
  const auto& status = *layer5_->interfaceStatus();
  return InterfaceStatus{status.layer5, status.firmwareVersion, layer5_->link().linkName()};
}

}  // namespace ostrane::driver
