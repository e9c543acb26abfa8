#include "driver/layer5_session.h"

#include "driver/vk_status.h"
#include "lon/ldv_constants.h"
#include "platform/driver_library.h"

namespace ostrane::driver {

namespace {

constexpr lon::Micros kStatusWait{2'000'000};
// An interface resets after a mode switch; it gets this long to come back.
constexpr lon::Micros kResetWait{3'000'000};

std::optional<Layer5Session::InterfaceStatus> ReadStatus(const lon::LdvFrame& frame) {
  if (frame.data.size() < lon::kNiStatusSize) return {};
  return Layer5Session::InterfaceStatus{
      frame.data[lon::kNiStatusModeOffset] == lon::kNiStatusLayer5,
      frame.data[lon::kNiStatusVersionOffset], frame.data[3]};
}

bool IsResponseCommand(std::uint8_t command) {
  return (command & lon::kNiQueueMask) == lon::kNiResponse;
}

}  // namespace

Layer5Session::Layer5Session(std::unique_ptr<Layer5Link> link, const lon::NeuronId& hostNeuronId)
    : link_(std::move(link)), node_(hostNeuronId) {}

std::unique_ptr<Layer5Session> Layer5Session::Open(std::unique_ptr<Layer5Link> link,
                                                   const lon::NeuronId& hostNeuronId,
                                                   std::string& error) {
  std::unique_ptr<Layer5Session> session(new Layer5Session(std::move(link), hostNeuronId));
  if (!session->link_->hostSetsMode()) {
    session->AskForLayer5();
    session->AwaitModeAnswer();
    if (session->status_ && !session->status_->layer5) {
      error =
          "the interface answers Layer 2 mode to the switch to Layer 5; Ostrane needs Layer 5 "
          "(docs/usb.md, \"Layer 2 interfaces\")";
      return nullptr;
    }
    return session;
  }
  if (!session->SetUpMode(error)) return nullptr;
  return session;
}

bool Layer5Session::SetUpMode(std::string& error) {
  auto status = QueryStatus();
  if (!status) {
    error = "the interface does not answer its status request" +
            (link_->error().empty() ? std::string() : ": " + link_->error());
    return false;
  }
  if (status_->layer5) return true;
  return SwitchToLayer5(error);
}

bool Layer5Session::SwitchToLayer5(std::string& error) {
  if (!link_->Send(lon::LdvFrame::Local(lon::kNiLayer5))) {
    error = "the interface is in Layer 2 mode and did not take the switch to Layer 5: " +
            link_->error();
    return false;
  }
  AwaitModeAnswer();
  if (!QueryStatus() || !status_->layer5) {
    error =
        "the interface is in Layer 2 mode and stays there after the switch to Layer 5; Ostrane "
        "needs Layer 5 (docs/usb.md, \"Layer 2 interfaces\")";
    return false;
  }
  return true;
}

void Layer5Session::AwaitModeAnswer() {
  // A switch ends in a reset; an interface already in the mode answers with the command instead.
  const lon::Micros deadline = link_->clock().Now() + kResetWait;
  while (auto frame = link_->Receive(deadline)) {
    if (frame->command == lon::kNiReset || frame->command == lon::kNiLayer5) return;
    if (frame->command == lon::kNiLayer && !frame->data.empty()) {
      status_ = InterfaceStatus{frame->data.front() == lon::kNiStatusLayer5, std::nullopt, 0};
      return;
    }
    TakeStray(*frame);
  }
}

void Layer5Session::AskForLayer5() {
  // A failure shows at the first transaction, with the link's own error.
  link_->Send(lon::LdvFrame::Local(lon::kNiLayer, {0}));
}

std::optional<lon::LdvFrame> Layer5Session::QueryStatus() {
  if (!link_->Send(lon::LdvFrame::Local(lon::kNiStatus))) return {};
  const lon::Micros deadline = link_->clock().Now() + kStatusWait;
  while (auto frame = link_->Receive(deadline)) {
    if (frame->command == lon::kNiStatus) {
      status_ = ReadStatus(*frame);
      if (!status_) return {};
      link_->SetFirmwareVersion(*status_->firmwareVersion);
      return frame;
    }
    TakeStray(*frame);
  }
  return {};
}

bool Layer5Session::Matches(const lon::LdvFrame& frame, std::uint8_t tag) const {
  return frame.IsMessage() && IsResponseCommand(frame.command) && frame.header.tag == tag;
}

Layer5Session::Result Layer5Session::Send(std::uint8_t command, std::uint8_t serviceType,
                                          const lon::LdvAddress& address, std::uint8_t messageCode,
                                          std::span<const std::uint8_t> request, lon::Micros wait) {
  lon::LdvHeader header;
  header.service = serviceType;
  header.tag = nextTag_;
  nextTag_ = static_cast<std::uint8_t>((nextTag_ + 1) % lon::kLdvPrivateTag);
  lon::Bytes data{messageCode};
  data.insert(data.end(), request.begin(), request.end());
  Result result;
  if (!link_->Send(lon::LdvFrame::Message(command, header, address, std::move(data)))) {
    result.status = kVkStatusChannelError;
    return result;
  }
  const bool wantsResponse = serviceType == kVkServiceRequestResponse;
  // The interface's own node sends no completion event.
  const bool local = (command & 0xF0) == lon::kNiNetMgmt;
  if (local && !wantsResponse) return result;
  bool responded = false;
  const lon::Micros deadline = link_->clock().Now() + wait + kLinkMargin;
  while (auto frame = link_->Receive(deadline)) {
    if (!Matches(*frame, header.tag)) {
      if (TakeStray(*frame)) break;  // the interface reset: the transaction is gone
      continue;
    }
    if (frame->header.response) {
      if (!frame->data.empty() && !responded) {
        responded = true;
        result.responseCode = frame->data.front();
        result.response.assign(frame->data.begin() + 1, frame->data.end());
      }
      if (local) return result;
      continue;
    }
    if (frame->header.completion == lon::kLdvCompletionSuccess && (responded || !wantsResponse)) {
      return result;
    }
    if (frame->header.completion != lon::kLdvCompletionNone) break;
  }
  result.status = kVkStatusNoResponse;
  result.responseCode = 0;
  result.response.clear();
  return result;
}

bool Layer5Session::TakeStray(const lon::LdvFrame& frame) {
  if (frame.command == lon::kNiReset) {
    if (!link_->hostSetsMode()) AskForLayer5();
    return true;
  }
  const bool incoming = frame.command == (lon::kNiComm | lon::kNiIncoming) &&
                        frame.header.completion == lon::kLdvCompletionNone &&
                        !frame.header.response && !frame.data.empty();
  if (!incoming) return false;
  if (inbox_.size() >= kInboxCapacity) {
    ++dropped_;
    return false;
  }
  inbox_.push_back({frame.data.front(), frame.header.service,
                    std::vector<std::uint8_t>(frame.data.begin() + 1, frame.data.end())});
  return false;
}

std::optional<Layer5Session::Incoming> Layer5Session::TakeIncoming() {
  while (auto frame = link_->Receive(link_->clock().Now())) TakeStray(*frame);
  if (inbox_.empty()) return {};
  Incoming message = std::move(inbox_.front());
  inbox_.pop_front();
  return message;
}

}  // namespace ostrane::driver
