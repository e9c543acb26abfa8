// SharedChannels: the channels that the driver libraries of one process's workers share, by
// driver name. Every library built with the same SharedChannels (DriverOptions) opens an IP-852
// driver as a handle on one channel for that name (ip852_channel_share.h) while any handle on it
// is open: the first opening builds the channel, the others join it, and the last handle to end
// ends it (the channel then saves its replay state, and the next opening builds a new one).
//
// Opening and ending hold one lock, so that an ending channel has let its socket go before a
// new one binds the same port; a channel being built (its socket, a configuration server's
// join) holds the other openings meanwhile.
//
// Life cycle: made with std::make_shared (each handle keeps it alive). Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver/ip852_channel.h"
#include "driver/ip852_channel_share.h"

namespace ostrane::driver {

class SharedChannels : public std::enable_shared_from_this<SharedChannels> {
 public:
  // Builds the channel; nothing when it cannot (the maker keeps its own error).
  using Maker = std::function<std::unique_ptr<Ip852Channel>()>;

  // A handle on the channel open under name, or on the one make builds when none is; nothing
  // when make builds nothing.
  std::unique_ptr<Ip852ChannelShare::Handle> Open(const std::string& name, const Maker& make);
  // Channels open now.
  std::size_t openChannels() const;

 private:
  struct Entry {
    std::unique_ptr<Ip852ChannelShare> share;
    int handles = 0;
  };
  void Release(const std::string& name);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace ostrane::driver
