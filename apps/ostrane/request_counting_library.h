// RequestCountingLibrary: a DriverLibrary that hands every call on to another one and counts
// the requests sent to devices (VkMsgSendNID_RTFAR), whatever their answer, so that the tool
// can report how many requests a device's download took. The transport's own retries happen
// beneath the library and are not counted: one count is one network-management request.
//
// Holds a reference to the library it forwards to, which must outlive it.
#pragma once

#include <cstdint>

#include "platform/driver_library.h"

namespace ostrane::cli {

class RequestCountingLibrary final : public DriverLibrary {
 public:
  explicit RequestCountingLibrary(DriverLibrary& library) : library_(library) {}

  std::int64_t requestsSent() const { return requestsSent_; }

  std::int16_t VkSetLdvDllName(const std::string& ldvDllName) override;
  std::int16_t VkInitMemoryInternal() override;
  std::int16_t VkDrvOpen(const std::string& driverName) override;
  std::int16_t VkDrvClose() override;
  std::int16_t VkMultiChannelSetNonGroupTimer(std::uint8_t channel, std::uint8_t timer) override;
  std::int16_t VkMsgReceive(std::int32_t& info1, std::uint8_t& info2, std::int32_t& info3,
                            std::span<std::uint8_t> buffer) override;
  std::int16_t VkMsgSendLocal(std::uint8_t serviceType, std::uint8_t messageCode,
                              std::span<const std::uint8_t> request, std::uint16_t timeout,
                              std::uint8_t& responseCode, std::int32_t& responseLength,
                              std::span<std::uint8_t> response) override;
  std::int16_t VkMsgSendNID_RTFAR(std::int32_t reserved1, std::uint8_t serviceType,
                                  std::uint8_t reserved2, std::uint8_t retries,
                                  std::uint8_t repeatTimer, std::uint8_t transmitTimer,
                                  std::uint8_t reserved3, std::span<const std::uint8_t, 6> neuronId,
                                  std::uint8_t messageCode, std::span<const std::uint8_t> request,
                                  std::int32_t reserved4, std::int32_t reserved5,
                                  std::uint16_t timeout, std::uint8_t& responseCode,
                                  std::int32_t& responseLength,
                                  std::span<std::uint8_t> response) override;
  // Not counted: a broadcast is not a request to one device.
  std::int16_t BroadcastRequest(
      std::uint8_t retries, std::uint8_t transmitTimer, std::uint8_t messageCode,
      std::span<const std::uint8_t> request, std::uint32_t waitMs,
      const std::function<void(std::uint8_t, std::span<const std::uint8_t>)>& onResponse) override {
    return library_.BroadcastRequest(retries, transmitTimer, messageCode, request, waitMs,
                                     onResponse);
  }
  // Each request that started counts once, as it would have through VkMsgSendNID_RTFAR.
  std::size_t RequestEach(std::uint8_t retries, std::uint8_t repeatTimer,
                          std::uint8_t transmitTimer, std::uint8_t messageCode,
                          std::span<const std::uint8_t> request,
                          std::span<const std::array<std::uint8_t, 6>> neuronIds,
                          std::size_t mostOutstanding, const std::function<bool()>& mayStart,
                          const RequestDone& onDone) override {
    const std::size_t started =
        library_.RequestEach(retries, repeatTimer, transmitTimer, messageCode, request, neuronIds,
                             mostOutstanding, mayStart, onDone);
    requestsSent_ += static_cast<std::int64_t>(started);
    return started;
  }
  std::int16_t WaitForMessage(std::uint32_t& waitMs) override {
    return library_.WaitForMessage(waitMs);
  }

 private:
  DriverLibrary& library_;
  std::int64_t requestsSent_ = 0;
};

}  // namespace ostrane::cli
