#include "driver/ip852_channel_share.h"

#include <algorithm>

#include "lon/frame.h"

namespace ostrane::driver {

Ip852ChannelShare::Ip852ChannelShare(std::unique_ptr<Ip852Channel> channel)
    : channel_(std::move(channel)) {}

Ip852ChannelShare::~Ip852ChannelShare() = default;

std::unique_ptr<Ip852ChannelShare::Handle> Ip852ChannelShare::Join(std::function<void()> left) {
  std::unique_ptr<Handle> handle(new Handle(*this, std::move(left)));
  const std::lock_guard lock(mutex_);
  handles_.push_back(handle.get());
  return handle;
}

std::size_t Ip852ChannelShare::handles() const {
  const std::lock_guard lock(mutex_);
  return handles_.size();
}

std::size_t Ip852ChannelShare::unaddressed() const {
  const std::lock_guard lock(mutex_);
  return unaddressed_;
}

void Ip852ChannelShare::Inspect(const std::function<void(const Ip852Channel&)>& inspect) const {
  const std::lock_guard lock(mutex_);
  inspect(*channel_);
}

void Ip852ChannelShare::Leave(Handle& handle) {
  const std::lock_guard lock(mutex_);
  std::erase(handles_, &handle);
}

void Ip852ChannelShare::Send(std::span<const std::uint8_t> frame) {
  const std::lock_guard lock(mutex_);
  channel_->Send(frame);
}

std::optional<lon::Bytes> Ip852ChannelShare::Receive(Handle& handle, lon::Micros deadline) {
  std::unique_lock lock(mutex_);
  const lon::Clock& clock = channel_->clock();
  bool lastTurn = false;
  for (;;) {
    if (!handle.queue_.empty()) {
      lon::Bytes frame = std::move(handle.queue_.front());
      handle.queue_.pop_front();
      return frame;
    }
    if (lastTurn) return std::nullopt;
    const lon::Micros now = clock.Now();
    if (now >= deadline) {
      // What the socket holds already is still looked at, unless a reader is at it now.
      if (reading_) return std::nullopt;
      ReadReady();
      lastTurn = true;
      continue;
    }
    if (reading_) {
      read_.wait_for(lock, deadline - now);
      continue;
    }
    const lon::Micros until = channel_->WaitEnd(deadline);
    reading_ = true;
    lock.unlock();
    channel_->WaitForDatagram(until);
    lock.lock();
    reading_ = false;
    ReadReady();
    read_.notify_all();
  }
}

void Ip852ChannelShare::ReadReady() {
  for (int i = 0; i < kMostFramesPerRead; ++i) {
    // A deadline in the past: escrows that are due, then one bounded read of the socket.
    std::optional<lon::Bytes> frame = channel_->Receive(lon::Micros(0));
    if (!frame) return;
    Route(std::move(*frame));
  }
}

void Ip852ChannelShare::Route(lon::Bytes frame) {
  const std::optional<lon::Frame> decoded = lon::Frame::Decode(frame);
  if (!decoded) {  // the channel hands out only frames that decode
    ++unaddressed_;
    return;
  }
  const lon::Address& address = decoded->address;
  const bool toOneNode =
      address.form == lon::AddressForm::kSubnetNode || address.form == lon::AddressForm::kGroupAck;
  bool taken = false;
  for (Handle* handle : handles_) {
    if (toOneNode &&
        (handle->address_ != address.destination || handle->domain_ != decoded->domain)) {
      continue;
    }
    Queue(*handle, frame);
    taken = true;
  }
  if (!taken) ++unaddressed_;
}

void Ip852ChannelShare::Queue(Handle& handle, const lon::Bytes& frame) {
  if (handle.queue_.size() >= kMostQueued) {
    ++handle.dropped_;
    return;
  }
  handle.queue_.push_back(frame);
}

Ip852ChannelShare::Handle::~Handle() {
  share_.Leave(*this);
  if (left_) left_();
}

void Ip852ChannelShare::Handle::Send(std::span<const std::uint8_t> frame) {
  share_.Send(frame);
}

std::optional<lon::Bytes> Ip852ChannelShare::Handle::Receive(lon::Micros deadline) {
  return share_.Receive(*this, deadline);
}

const lon::Clock& Ip852ChannelShare::Handle::clock() const {
  // The channel's steady clock keeps no state: reading it needs no lock.
  return share_.channel_->clock();
}

std::vector<std::string> Ip852ChannelShare::Handle::DropNotes() const {
  const std::lock_guard lock(share_.mutex_);
  return share_.channel_->DropNotes();
}

void Ip852ChannelShare::Handle::SetLocalAddress(const lon::Domain& domain,
                                                lon::SubnetNode address) {
  const std::lock_guard lock(share_.mutex_);
  domain_ = domain;
  address_ = address;
}

std::size_t Ip852ChannelShare::Handle::dropped() const {
  const std::lock_guard lock(share_.mutex_);
  return dropped_;
}

}  // namespace ostrane::driver
