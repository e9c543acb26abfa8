#include "apps/ostrane/request_counting_library.h"

namespace ostrane::cli {

std::int16_t RequestCountingLibrary::VkSetLdvDllName(const std::string& ldvDllName) {
  return library_.VkSetLdvDllName(ldvDllName);
}

std::int16_t RequestCountingLibrary::VkInitMemoryInternal() {
  return library_.VkInitMemoryInternal();
}

std::int16_t RequestCountingLibrary::VkDrvOpen(const std::string& driverName) {
  return library_.VkDrvOpen(driverName);
}

std::int16_t RequestCountingLibrary::VkDrvClose() {
  return library_.VkDrvClose();
}

std::int16_t RequestCountingLibrary::VkMultiChannelSetNonGroupTimer(std::uint8_t channel,
                                                                    std::uint8_t timer) {
  return library_.VkMultiChannelSetNonGroupTimer(channel, timer);
}

std::int16_t RequestCountingLibrary::VkMsgReceive(std::int32_t& info1, std::uint8_t& info2,
                                                  std::int32_t& info3,
                                                  std::span<std::uint8_t> buffer) {
  return library_.VkMsgReceive(info1, info2, info3, buffer);
}

std::int16_t RequestCountingLibrary::VkMsgSendLocal(
    std::uint8_t serviceType, std::uint8_t messageCode, std::span<const std::uint8_t> request,
    std::uint16_t timeout, std::uint8_t& responseCode, std::int32_t& responseLength,
    std::span<std::uint8_t> response) {
  return library_.VkMsgSendLocal(serviceType, messageCode, request, timeout, responseCode,
                                 responseLength, response);
}

std::int16_t RequestCountingLibrary::VkMsgSendNID_RTFAR(
    std::int32_t reserved1, std::uint8_t serviceType, std::uint8_t reserved2, std::uint8_t retries,
    std::uint8_t repeatTimer, std::uint8_t transmitTimer, std::uint8_t reserved3,
    std::span<const std::uint8_t, 6> neuronId, std::uint8_t messageCode,
    std::span<const std::uint8_t> request, std::int32_t reserved4, std::int32_t reserved5,
    std::uint16_t timeout, std::uint8_t& responseCode, std::int32_t& responseLength,
    std::span<std::uint8_t> response) {
  ++requestsSent_;
  return library_.VkMsgSendNID_RTFAR(
      reserved1, serviceType, reserved2, retries, repeatTimer, transmitTimer, reserved3, neuronId,
      messageCode, request, reserved4, reserved5, timeout, responseCode, responseLength, response);
}

}  // namespace ostrane::cli
