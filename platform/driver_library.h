// DriverLibrary: the LonWorks driver library calls through which the engine reaches the network.
//
// Every call is synchronous and made from the control's single thread. A status is a 16-bit
// value, 0 meaning success; VkMsgReceive returns kVkNoMessage once nothing is waiting. The
// constant arguments the engine passes (the 0s, the 200, the 1 of the timer call) are kept in
// the signatures because callers and scripted fakes assert them.
//
// Buffers are spans: an implementation writes at most buffer.size() bytes of response data,
// whatever length the device answers with, and reports the true length in responseLength.
//
// Calls of our own follow the Vk calls (docs/extensions.md): a request broadcast to every device
// that takes it, answered by any number of them, and a wait for incoming messages; a library that
// cannot carry them keeps the defaults, which return kVkNotSupported. And one request to each of
// several devices, in transactions that overlap; the default sends them one after the other.
//
// Production code passes driver::LonDriverLibrary; tests pass a scripted fake.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ostrane {

inline constexpr std::int16_t kVkSuccess = 0;
inline constexpr std::int16_t kVkNoMessage = 51;
// The library, or the channel its driver opened, cannot carry the call.
inline constexpr std::int16_t kVkNotSupported = 52;

// Service types of the send calls.
inline constexpr std::uint8_t kVkServiceAcknowledged = 0;
inline constexpr std::uint8_t kVkServiceRequestResponse = 3;

// The timeout argument RequestEach passes to VkMsgSendNID_RTFAR, as the engine passes it.
inline constexpr std::uint16_t kRequestEachTimeout = 200;

class DriverLibrary {
 public:
  virtual ~DriverLibrary() = default;

  virtual std::int16_t VkSetLdvDllName(const std::string& ldvDllName) = 0;
  virtual std::int16_t VkInitMemoryInternal() = 0;
  virtual std::int16_t VkDrvOpen(const std::string& driverName) = 0;
  virtual std::int16_t VkDrvClose() = 0;
  virtual std::int16_t VkMultiChannelSetNonGroupTimer(std::uint8_t channel, std::uint8_t timer) = 0;

  // Takes one waiting incoming message; kVkNoMessage when none waits.
  virtual std::int16_t VkMsgReceive(std::int32_t& info1, std::uint8_t& info2, std::int32_t& info3,
                                    std::span<std::uint8_t> buffer) = 0;

  // A message to the local network interface (the host's own LonWorks node).
  virtual std::int16_t VkMsgSendLocal(std::uint8_t serviceType, std::uint8_t messageCode,
                                      std::span<const std::uint8_t> request, std::uint16_t timeout,
                                      std::uint8_t& responseCode, std::int32_t& responseLength,
                                      std::span<std::uint8_t> response) = 0;

  // A request to the device with the given 48-bit Neuron ID; status 0 = the device answered.
  virtual std::int16_t VkMsgSendNID_RTFAR(
      std::int32_t reserved1, std::uint8_t serviceType, std::uint8_t reserved2,
      std::uint8_t retries, std::uint8_t repeatTimer, std::uint8_t transmitTimer,
      std::uint8_t reserved3, std::span<const std::uint8_t, 6> neuronId, std::uint8_t messageCode,
      std::span<const std::uint8_t> request, std::int32_t reserved4, std::int32_t reserved5,
      std::uint16_t timeout, std::uint8_t& responseCode, std::int32_t& responseLength,
      std::span<std::uint8_t> response) = 0;

  // A request (service 3) broadcast to the whole domain of the local node (destination subnet
  // 0). Each response that arrives within waitMs goes to onResponse with its code and data; the
  // request is repeated like a Neuron-ID request (retries, transmitTimer) while the wait lasts,
  // so one device may be passed more than once. kVkSuccess however many answered.
  virtual std::int16_t BroadcastRequest(
      std::uint8_t retries, std::uint8_t transmitTimer, std::uint8_t messageCode,
      std::span<const std::uint8_t> request, std::uint32_t waitMs,
      const std::function<void(std::uint8_t responseCode, std::span<const std::uint8_t> data)>&
          onResponse) {
    (void)retries, (void)transmitTimer, (void)messageCode, (void)request, (void)waitMs,
        (void)onResponse;
    return kVkNotSupported;
  }

  // One request (service 3, messageCode and request) to each device of neuronIds, each in a
  // transaction of its own with the retries and timers given, up to mostOutstanding at once, in
  // the list's order. mayStart is asked before each transaction starts; once it says no, the
  // rest are not asked. Each transaction that started ends in one call of onDone: its index in
  // the list, the status a VkMsgSendNID_RTFAR would have returned, and the response's code and
  // data on success. Returns how many started. This default runs them one at a time through
  // VkMsgSendNID_RTFAR.
  using RequestDone =
      std::function<void(std::size_t index, std::int16_t status, std::uint8_t responseCode,
                         std::span<const std::uint8_t> data)>;
  virtual std::size_t RequestEach(std::uint8_t retries, std::uint8_t repeatTimer,
                                  std::uint8_t transmitTimer, std::uint8_t messageCode,
                                  std::span<const std::uint8_t> request,
                                  std::span<const std::array<std::uint8_t, 6>> neuronIds,
                                  std::size_t mostOutstanding,
                                  const std::function<bool()>& mayStart,
                                  const RequestDone& onDone) {
    (void)mostOutstanding;
    std::array<std::uint8_t, 255> response{};
    std::size_t started = 0;
    for (; started < neuronIds.size() && mayStart(); ++started) {
      std::uint8_t code = 0;
      std::int32_t length = 0;
      const std::int16_t status =
          VkMsgSendNID_RTFAR(0, kVkServiceRequestResponse, 0, retries, repeatTimer, transmitTimer,
                             0, neuronIds[started], messageCode, request, 0, 0, kRequestEachTimeout,
                             code, length, response);
      const auto size = static_cast<std::size_t>(
          status == kVkSuccess
              ? std::clamp<std::int32_t>(length, 0, static_cast<std::int32_t>(response.size()))
              : 0);
      onDone(started, status, code, std::span<const std::uint8_t>(response).first(size));
    }
    return started;
  }

  // Waits until VkMsgReceive has a message to give or waitMs have passed: kVkSuccess when one
  // waits, kVkNoMessage when the time ran out. waitMs comes back as the time that was left.
  virtual std::int16_t WaitForMessage(std::uint32_t& waitMs) {
    (void)waitMs;
    return kVkNotSupported;
  }
};

}  // namespace ostrane
