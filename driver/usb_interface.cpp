#include "driver/usb_interface.h"

#include <algorithm>
#include <ostream>

#include "lon/hex_text.h"
#include "lon/key_bytes.h"
#include "lon/u61_link.h"
#include "lon/usb_link.h"
#include "lon/usb_link_codec.h"

namespace ostrane::driver {

namespace {

// Long enough for every retry of one link item (usb_link.h), rejects included, and then some.
lon::Micros ItemBudget(const lon::UsbLinkSettings& s) {
  return s.ackTimeout * (s.maxAttempts * 2 + 1) + s.rejectLimit;
}

lon::Micros ResyncBudget(const lon::UsbLinkSettings& s) {
  return s.ackTimeout * (s.maxAttempts + 1);
}

}  // namespace

std::unique_ptr<UsbInterface> UsbInterface::Open(std::unique_ptr<SerialPort> port,
                                                 const std::string& path,
                                                 std::unique_ptr<std::ostream> rawLog,
                                                 std::string& error,
                                                 lon::UsbLinkSettings settings) {
  auto link = std::make_unique<lon::UsbLink>(settings);
  lon::UsbLink& u50 = *link;
  std::unique_ptr<UsbInterface> usb(
      new UsbInterface(std::move(port), std::move(rawLog), std::move(link), ItemBudget(settings)));
  usb->u50_ = &u50;
  u50.QueueResync();
  const lon::Micros deadline = usb->clock_.Now() + ResyncBudget(settings);
  usb->RunUntil(deadline, [&] { return u50.idle(); });
  if (!u50.synchronised()) {
    error = usb->portFailed_ ? usb->error_
                             : "the interface on '" + path +
                                   "' does not answer its link resync: is it a USB network "
                                   "interface of the MIP/U50 family (U60 FT, U10 rev C), and is "
                                   "no kernel driver (lonifd) holding it? (docs/usb.md)";
    return nullptr;
  }
  return usb;
}

std::unique_ptr<UsbInterface> UsbInterface::OpenU61(std::unique_ptr<SerialPort> port,
                                                    std::unique_ptr<std::ostream> rawLog) {
  return std::unique_ptr<UsbInterface>(new UsbInterface(
      std::move(port), std::move(rawLog), std::make_unique<lon::U61Link>(), lon::Micros(0)));
}

UsbInterface::UsbInterface(std::unique_ptr<SerialPort> port, std::unique_ptr<std::ostream> rawLog,
                           std::unique_ptr<lon::HostLink> link, lon::Micros itemBudget)
    : port_(std::move(port)),
      rawLog_(std::move(rawLog)),
      link_(std::move(link)),
      itemBudget_(itemBudget),
      openedAt_(clock_.Now()) {}

bool UsbInterface::Send(const lon::LdvFrame& frame) {
  const std::uint64_t failedBefore = link_->failedItems();
  const lon::Bytes bytes = frame.Encode();
  if (frame.IsMessage() || !frame.data.empty()) NoteKeys(bytes);
  link_->QueueFrame(bytes);
  RunUntil(clock_.Now() + itemBudget_, [&] { return link_->idle(); });
  if (portFailed_) return false;
  if (link_->failedItems() != failedBefore || !link_->idle()) {
    error_ = "the interface stopped acknowledging frames on its link";
    return false;
  }
  return true;
}

std::optional<lon::LdvFrame> UsbInterface::Receive(lon::Micros deadline) {
  Collect();
  if (received_.empty() && !portFailed_) {
    RunUntil(deadline, [&] {
      Collect();
      return !received_.empty();
    });
  }
  if (received_.empty()) return {};
  lon::LdvFrame frame = std::move(received_.front());
  received_.pop_front();
  return frame;
}

void UsbInterface::SetFirmwareVersion(std::uint8_t version) {
  if (u50_ != nullptr) u50_->SetPadFlagLength(version <= lon::kLinkLastFlagLengthFirmware);
}

void UsbInterface::Collect() {
  while (auto bytes = link_->TakeFrame()) {
    if (auto frame = lon::LdvFrame::Decode(*bytes)) received_.push_back(std::move(*frame));
  }
}

bool UsbInterface::RunUntil(lon::Micros deadline, const std::function<bool()>& done) {
  std::uint8_t buffer[512];
  while (!portFailed_) {
    lon::Micros now = clock_.Now();
    link_->Poll(now);
    if (!Flush()) return false;
    if (done() || now >= deadline) return true;
    lon::Micros wait = deadline - now;
    if (const auto next = link_->NextDeadline())
      wait = std::min(wait, std::max(*next - now, lon::Micros(0)));
    const long n = port_->Read(buffer, std::max(wait, lon::Micros(1'000)));
    if (n < 0) {
      portFailed_ = true;
      error_ = "the interface's tty failed (unplugged?)";
      return false;
    }
    if (n > 0) {
      const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(n));
      Log('<', bytes);
      link_->Receive(bytes, clock_.Now());
    }
  }
  return false;
}

bool UsbInterface::Flush() {
  const lon::Bytes out = link_->TakeOutput();
  if (out.empty()) return true;
  Log('>', out);
  if (!port_->Write(out)) {
    portFailed_ = true;
    error_ = "writing to the interface's tty failed (unplugged?)";
    return false;
  }
  return true;
}

void UsbInterface::NoteKeys(std::span<const std::uint8_t> message) {
  if (!rawLog_) return;
  // Enough for the domains of the interface and of a device in one session.
  constexpr std::size_t kMostKeys = 16;
  for (std::vector<std::uint8_t>& key : lon::UpdateDomainKeysIn(message)) {
    lon::Bytes stuffed = lon::DoubleFlags(key);
    if (keys_.size() + 2 > kMostKeys) keys_.erase(keys_.begin(), keys_.begin() + 2);
    keys_.push_back(std::move(key));
    keys_.push_back(std::move(stuffed));
  }
}

void UsbInterface::Log(char direction, std::span<const std::uint8_t> bytes) {
  if (!rawLog_) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - openedAt_);
  *rawLog_ << ms.count() << ' ' << direction << ' ' << lon::HexTextWithout(bytes, keys_) << '\n';
  rawLog_->flush();
}

}  // namespace ostrane::driver
