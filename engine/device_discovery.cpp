// Discovery: the devices on the channel, found by broadcast Query ID or by their service pins,
// each then asked for its status.
#include "engine/device_discovery.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/c_network.h"
#include "engine/hex_text.h"

namespace ostrane {
namespace {

constexpr std::uint8_t kQueryId = 0x61;
constexpr std::uint8_t kQueryIdSuccess = 0x21;
constexpr std::uint8_t kRespondToQuery = 0x62;
constexpr std::uint8_t kServicePinMessage = 0x7F;
constexpr std::uint8_t kSelectUnconfigured = 0;
constexpr std::uint8_t kSelectSelected = 1;
constexpr std::size_t kNeuronIdBytes = 6;
constexpr std::size_t kAnnouncementBytes = 14;  // Neuron ID and program ID
constexpr int kStatusAttempts = 3;              // as many as a download makes
constexpr std::uint8_t kQueryStatusSuccess = 0x31;
constexpr std::size_t kNodeStateByte = 11;
// Status queries under way at once, each its own transaction: as many as there are TIDs to tell
// their answers apart (a Neuron-ID addressed answer names no device).
constexpr std::size_t kMostStatusQueriesAtOnce = 15;
constexpr int kMostMessagesPerWait = 64;

// Transmit timer code 0..15 in milliseconds: 16, 24, 32, 48, ... 3072.
std::uint32_t TransmitTimerMs(std::int32_t code) {
  const std::uint32_t base = 16u << (code / 2);
  return code % 2 == 0 ? base : base + base / 2;
}

}  // namespace

void cNetwork::Announce(std::span<const std::uint8_t> data, std::size_t mostDevices) {
  if (data.size() < kAnnouncementBytes) return;
  DiscoveredDevice device;
  device.neuronId = hex_text::Bytes(data.first(kNeuronIdBytes));
  device.programId = hex_text::Bytes(data.subspan(kNeuronIdBytes, 8));
  const bool known =
      std::any_of(discovered_.begin(), discovered_.end(),
                  [&](const DiscoveredDevice& d) { return d.neuronId == device.neuronId; });
  if (known) return;
  if (discovered_.size() >= mostDevices) {
    discoveryLimits_.mostDevicesReached = true;
    return;
  }
  discovered_.push_back(device);
}

std::int16_t cNetwork::QueryIds(std::uint32_t waitMs, std::size_t mostDevices,
                                const std::function<std::uint32_t()>& left) {
  const auto retries = static_cast<std::uint8_t>(retries_);
  const auto timer = static_cast<std::uint8_t>(transmitTimer_);
  const auto take = [this, mostDevices](std::uint8_t code, std::span<const std::uint8_t> data) {
    if (code == kQueryIdSuccess) Announce(data, mostDevices);
  };
  const auto ignore = [](std::uint8_t, std::span<const std::uint8_t>) {};
  // Selecting needs no more time than one transaction's attempts.
  const std::uint32_t selectWait = TransmitTimerMs(transmitTimer_) * (retries_ + 1);
  const std::array<std::uint8_t, 1> unconfigured{kSelectUnconfigured};
  const std::array<std::uint8_t, 1> selected{kSelectSelected};
  const std::array<std::uint8_t, 1> select{1};
  const std::array<std::uint8_t, 1> deselect{0};
  // Unconfigured devices answer in any domain. Configured ones answer only when selected, and
  // take the selection only in their own domain: the local node's.
  const auto within = [&left](std::uint32_t wait) { return std::min(wait, left()); };
  std::int16_t status =
      library_.BroadcastRequest(retries, timer, kQueryId, unconfigured, within(waitMs), take);
  if (status == kVkSuccess) {
    status = library_.BroadcastRequest(retries, timer, kRespondToQuery, select, within(selectWait),
                                       ignore);
  }
  if (status == kVkSuccess) {
    status = library_.BroadcastRequest(retries, timer, kQueryId, selected, within(waitMs), take);
    // Left selected, the devices would answer every later selected query, anyone's: the
    // clearing gets its time even past the bound.
    const std::int16_t cleared =
        library_.BroadcastRequest(retries, timer, kRespondToQuery, deselect, selectWait, ignore);
    if (status == kVkSuccess) status = cleared;
  }
  return status;
}

std::int16_t cNetwork::ListenForServicePins(std::uint32_t waitMs, std::size_t mostDevices) {
  std::array<std::uint8_t, 256> buffer{};
  std::uint32_t left = waitMs;
  while (discovered_.empty()) {
    const std::int16_t status = library_.WaitForMessage(left);
    if (status == kVkNoMessage) return kVkSuccess;
    if (status != kVkSuccess) return status;
    std::int32_t code = 0;
    std::uint8_t service = 0;
    std::int32_t length = 0;
    for (int taken = 0; taken < kMostMessagesPerWait; ++taken) {
      if (library_.VkMsgReceive(code, service, length, buffer) != kVkSuccess) break;
      if (code != kServicePinMessage) continue;
      const std::size_t size =
          std::min<std::size_t>(static_cast<std::size_t>(length), buffer.size());
      Announce(std::span<const std::uint8_t>(buffer).first(size), mostDevices);
    }
    if (left == 0) break;
  }
  return kVkSuccess;
}

void cNetwork::ReadDiscoveredStatuses(const std::function<std::uint32_t()>& left) {
  // Every device takes part in the first round; the later ones ask again those that did not
  // answer, as a download asks three times.
  std::vector<std::size_t> asking(discovered_.size());
  for (std::size_t i = 0; i < asking.size(); ++i) asking[i] = i;
  for (int round = 0; round < kStatusAttempts && !asking.empty() && left() > 0; ++round) {
    std::vector<std::array<std::uint8_t, kNeuronIdBytes>> neuronIds(asking.size());
    for (std::size_t i = 0; i < asking.size(); ++i) {
      hex_text::ParseBytes(discovered_[asking[i]].neuronId, neuronIds[i]);
    }
    std::vector<bool> answered(asking.size(), false);
    const std::size_t started = library_.RequestEach(
        static_cast<std::uint8_t>(retries_), static_cast<std::uint8_t>(repeatTimer_),
        static_cast<std::uint8_t>(transmitTimer_), nm::kQueryStatus, {}, neuronIds,
        kMostStatusQueriesAtOnce, [&left] { return left() > 0; },
        [&](std::size_t index, std::int16_t status, std::uint8_t code,
            std::span<const std::uint8_t> data) {
          if (status != kVkSuccess || code != kQueryStatusSuccess ||
              data.size() <= kNodeStateByte ||
              DecodeNodeState(data[kNodeStateByte]) == tDeviceState_noresponse) {
            return;
          }
          DiscoveredDevice& device = discovered_[asking[index]];
          device.statusAnswered = true;
          device.nodeState = data[kNodeStateByte];
          answered[index] = true;
        });
    std::vector<std::size_t> again;
    for (std::size_t i = 0; i < asking.size(); ++i) {
      if (i >= started && round == 0) {
        discovered_[asking[i]].statusNotAsked = true;
        ++discoveryLimits_.statusNotAsked;
      } else if (i < started && !answered[i]) {
        again.push_back(asking[i]);
      }
    }
    asking = std::move(again);
  }
}

OstraneResult cNetwork::DiscoverDevices(const DiscoveryOptions& options) {
  InitDriverLibrary();
  discovered_.clear();
  discoveryErrorString_.clear();
  discoveryLimits_ = {};
  const auto now = [&options] {
    if (options.clock) return options.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  };
  const std::chrono::milliseconds end = now() + std::chrono::milliseconds(options.timeoutMs);
  const std::function<std::uint32_t()> left = [&] {
    const auto remaining = (end - now()).count();
    return static_cast<std::uint32_t>(std::max<std::int64_t>(remaining, 0));
  };
  return WithDriverSilently([&] {
    OstraneResult result = OstraneResult_succeed;
    const std::int16_t status =
        options.servicePin
            ? ListenForServicePins(std::min(options.waitMs, left()), options.mostDevices)
            : QueryIds(options.waitMs, options.mostDevices, left);
    if (status != kVkSuccess) {
      discoveryErrorString_ =
          status == kVkNotSupported
              ? "the driver's channel cannot broadcast requests or wait for messages"
              : "the driver library failed with status " + std::to_string(status);
      result = OstraneResult_genericdownloaderror;
    }
    std::sort(discovered_.begin(), discovered_.end(),
              [](const DiscoveredDevice& a, const DiscoveredDevice& b) {
                return a.neuronId < b.neuronId;
              });
    ReadDiscoveredStatuses(left);
    return result;
  });
}

}  // namespace ostrane
