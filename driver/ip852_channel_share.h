// Ip852ChannelShare: one IP-852 channel used by several host nodes at once, each on a thread of
// its own (the workers of a parallel batch): one socket, one membership, one replay state, one
// session and sequence towards each peer.
//
// Each user holds a Handle, a lon::Channel of its own with its own local address (domain and
// subnet/node, the address its node sends from) and its own queue of incoming frames. A frame
// the channel takes goes to the handles it is for: one addressed to a subnet/node (a response or
// an acknowledgement, which come back to the address the request came from; a group
// acknowledgement likewise) to every handle with that address in that domain, and to no other;
// a broadcast, group or Neuron-ID addressed frame to every handle, each of whose nodes then
// looks at it as a host alone on the channel would. A frame addressed to no handle is dropped
// (counted by unaddressed()), and so is one that finds its handle's queue full
// (kMostQueued; counted by that handle's dropped()).
//
// Reading: one thread at a time waits on the socket, the one whose Receive found its queue
// empty first, without the lock (Ip852Channel::WaitForDatagram), so that the others send
// meanwhile; when datagrams come or its wait ends it takes what came under the lock, routes it
// and wakes the other readers, one of which then waits on the socket in its turn. A handle
// whose deadline has passed still gets one bounded read of what is queued on the socket, as
// Ip852Channel::Receive gives.
//
// Life cycle: construct over an open channel, Join for each user; a handle leaves the share
// when it ends, and then calls the function given to Join (which may end the share: the handle
// touches nothing of it after). The share must outlive its handles; it ends the channel when it
// ends. Thread-safe: each handle is used by one thread at a time, different handles by any.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/ip852_channel.h"
#include "lon/address.h"
#include "lon/channel.h"
#include "lon/domain.h"

namespace ostrane::driver {

class Ip852ChannelShare {
 public:
  // Frames waiting for one handle, beyond which new ones are dropped.
  static constexpr std::size_t kMostQueued = 64;
  // Frames taken off the channel in one go, so that frames that keep coming cannot hold a
  // reader.
  static constexpr int kMostFramesPerRead = 64;

  class Handle final : public lon::Channel {
   public:
    ~Handle() override;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void Send(std::span<const std::uint8_t> frame) override;
    std::optional<lon::Bytes> Receive(lon::Micros deadline) override;
    const lon::Clock& clock() const override;
    std::vector<std::string> DropNotes() const override;

    // Where frames addressed to a subnet/node must go to reach this handle: the address and
    // domain its node sends from. A new handle has subnet 0, node 0 and the empty domain, as an
    // unconfigured node sends.
    void SetLocalAddress(const lon::Domain& domain, lon::SubnetNode address);
    // Frames for this handle dropped because its queue was full.
    std::size_t dropped() const;

   private:
    friend class Ip852ChannelShare;
    Handle(Ip852ChannelShare& share, std::function<void()> left)
        : share_(share), left_(std::move(left)) {}

    Ip852ChannelShare& share_;
    std::function<void()> left_;
    // Guarded by the share's lock.
    lon::Domain domain_{};
    lon::SubnetNode address_{};
    std::deque<lon::Bytes> queue_;
    std::size_t dropped_ = 0;
  };

  explicit Ip852ChannelShare(std::unique_ptr<Ip852Channel> channel);
  ~Ip852ChannelShare();
  Ip852ChannelShare(const Ip852ChannelShare&) = delete;
  Ip852ChannelShare& operator=(const Ip852ChannelShare&) = delete;

  // A new handle on the channel; left, when set, is called once the handle has left the share.
  std::unique_ptr<Handle> Join(std::function<void()> left = {});
  std::size_t handles() const;
  // Frames addressed to a subnet/node that no handle has.
  std::size_t unaddressed() const;
  // Runs inspect on the channel under the lock (its counters, its peers).
  void Inspect(const std::function<void(const Ip852Channel&)>& inspect) const;

 private:
  void Leave(Handle& handle);
  void Send(std::span<const std::uint8_t> frame);
  std::optional<lon::Bytes> Receive(Handle& handle, lon::Micros deadline);
  // Takes what the channel has ready, at most kMostFramesPerRead frames, and routes it.
  void ReadReady();
  void Route(lon::Bytes frame);
  static void Queue(Handle& handle, const lon::Bytes& frame);

  std::unique_ptr<Ip852Channel> channel_;
  mutable std::mutex mutex_;
  std::condition_variable read_;  // a reader finished its turn
  bool reading_ = false;
  std::vector<Handle*> handles_;
  std::size_t unaddressed_ = 0;
};

}  // namespace ostrane::driver
