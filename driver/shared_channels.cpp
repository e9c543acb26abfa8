#include "driver/shared_channels.h"

namespace ostrane::driver {

std::unique_ptr<Ip852ChannelShare::Handle> SharedChannels::Open(const std::string& name,
                                                                const Maker& make) {
  const std::lock_guard lock(mutex_);
  auto found = entries_.find(name);
  if (found == entries_.end()) {
    std::unique_ptr<Ip852Channel> channel = make();
    if (!channel) return nullptr;
    found = entries_.emplace(name, Entry{std::make_unique<Ip852ChannelShare>(std::move(channel))})
                .first;
  }
  ++found->second.handles;
  return found->second.share->Join([self = shared_from_this(), name] { self->Release(name); });
}

std::size_t SharedChannels::openChannels() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void SharedChannels::Release(const std::string& name) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return;
  if (--found->second.handles == 0) entries_.erase(found);
}

}  // namespace ostrane::driver
