#include "driver/layer5_session.h"

#include "driver/vk_status.h"
#include "lon/ldv_constants.h"
#include "platform/driver_library.h"

namespace ostrane::driver {

namespace {

constexpr lon::Micros kStatusWait{2'000'000};
// An interface resets after a mode switch; it gets this long to come back.
constexpr lon::Micros kResetWait{3'000'000};

bool IsLayer5(const lon::LdvFrame& status) {
  return status.data.size() >= lon::kNiStatusSize && status.data[2] == lon::kNiStatusLayer5;
}

}  // namespace

Layer5Session::Layer5Session(std::unique_ptr<Layer5Link> link, const lon::NeuronId& hostNeuronId)
    : link_(std::move(link)), node_(hostNeuronId) {}

std::unique_ptr<Layer5Session> Layer5Session::Open(std::unique_ptr<Layer5Link> link,
                                                   const lon::NeuronId& hostNeuronId,
                                                   std::string& error) {
  std::unique_ptr<Layer5Session> session(new Layer5Session(std::move(link), hostNeuronId));
  if (!session->link_->hostSetsMode()) return session;
  auto status = session->QueryStatus();
  if (!status) {
    error = "the interface does not answer its status request" +
            (session->link_->error().empty() ? std::string() : ": " + session->link_->error());
    return nullptr;
  }
  if (IsLayer5(*status)) return session;
  // A Layer 2 interface: switch it once, wait for its reset, ask again.
  if (!session->link_->Send(lon::LdvFrame::Local(lon::kNiLayer5))) {
    error = "the interface is in Layer 2 mode and did not take the switch to Layer 5: " +
            session->link_->error();
    return nullptr;
  }
  const lon::Micros deadline = session->link_->clock().Now() + kResetWait;
  while (auto frame = session->link_->Receive(deadline)) {
    if (frame->command == lon::kNiReset) break;
  }
  status = session->QueryStatus();
  if (!status || !IsLayer5(*status)) {
    error =
        "the interface is in Layer 2 mode and stays there after the switch to Layer 5; Ostrane "
        "needs Layer 5 (docs/usb.md, \"Layer 2 interfaces\")";
    return nullptr;
  }
  return session;
}

std::optional<lon::LdvFrame> Layer5Session::QueryStatus() {
  if (!link_->Send(lon::LdvFrame::Local(lon::kNiStatus))) return {};
  const lon::Micros deadline = link_->clock().Now() + kStatusWait;
  while (auto frame = link_->Receive(deadline)) {
    if (frame->command == lon::kNiStatus) return frame;
    TakeStray(*frame);
  }
  return {};
}

Layer5Session::Result Layer5Session::Send(std::uint8_t command, std::uint8_t serviceType,
                                          const lon::LdvAddress& address, std::uint8_t messageCode,
                                          std::span<const std::uint8_t> request, lon::Micros wait) {
  lon::LdvHeader header;
  header.service = serviceType;
  header.tag = nextTag_;
  nextTag_ = static_cast<std::uint8_t>((nextTag_ + 1) & lon::kLdvTagMask);
  lon::Bytes data{messageCode};
  data.insert(data.end(), request.begin(), request.end());
  Result result;
  if (!link_->Send(lon::LdvFrame::Message(command, header, address, std::move(data)))) {
    result.status = kVkStatusChannelError;
    return result;
  }
  const bool wantsResponse = serviceType == kVkServiceRequestResponse;
  bool responded = false;
  const lon::Micros deadline = link_->clock().Now() + wait + kLinkMargin;
  while (auto frame = link_->Receive(deadline)) {
    if (!frame->IsMessage() || frame->header.tag != header.tag) {
      if (TakeStray(*frame)) break;  // the interface reset: the transaction is gone
      continue;
    }
    if (frame->header.response) {
      if (!frame->data.empty() && !responded) {
        responded = true;
        result.responseCode = frame->data.front();
        result.response.assign(frame->data.begin() + 1, frame->data.end());
      }
      continue;
    }
    if (frame->header.completion == lon::kLdvCompletionSuccess && (responded || !wantsResponse)) {
      result.status = kVkSuccess;
      return result;
    }
    if (frame->header.completion != lon::kLdvCompletionNone) break;
    TakeStray(*frame);
  }
  result.status = kVkStatusNoResponse;
  result.responseCode = 0;
  result.response.clear();
  return result;
}

bool Layer5Session::TakeStray(const lon::LdvFrame& frame) {
  if (frame.command == lon::kNiReset) return true;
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
