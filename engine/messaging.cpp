// How one network-management or network-diagnostic request is sent and judged, and the two
// decoders of device data.
#include <cstdint>
#include <span>

#include "engine/c_network.h"

namespace ostrane {

namespace {

// Every request waits this long for its answer; the driver library reads the value.
constexpr std::uint16_t kRequestTimeout = 200;

// The first data byte of a Set Node Mode that changes the device's state.
constexpr std::uint8_t kChangeOfStateMode = 3;

// Network management codes lie in 0x60..0x7F and answer with the code minus 0x40; network
// diagnostics lie in 0x50..0x5F and answer with the code minus 0x20.
constexpr std::uint8_t SuccessResponseCode(std::uint8_t messageCode) {
  return messageCode >= 0x60 ? static_cast<std::uint8_t>(messageCode - 0x40)
                             : static_cast<std::uint8_t>(messageCode - 0x20);
}

}  // namespace

bool cNetwork::SendRequest(bool local, std::uint8_t messageCode,
                           std::span<const std::uint8_t> request,
                           std::span<std::uint8_t> response) {
  std::uint8_t responseCode = 0;
  std::int32_t responseLength = 0;
  std::int16_t status = 0;
  // The local interface takes a mode change as an acknowledged message: there is no response
  // to wait for.
  const bool acknowledgedOnly = messageCode == nm::kSetNodeMode;
  if (local) {
    const std::uint8_t service =
        acknowledgedOnly ? kVkServiceAcknowledged : kVkServiceRequestResponse;
    status = library_.VkMsgSendLocal(service, messageCode, request, kRequestTimeout, responseCode,
                                     responseLength, response);
  } else {
    const std::span<const std::uint8_t, 6> neuronId(neuronIdBytes_.data(), 6);
    status = library_.VkMsgSendNID_RTFAR(
        0, kVkServiceRequestResponse, 0, static_cast<std::uint8_t>(retries_),
        static_cast<std::uint8_t>(repeatTimer_), static_cast<std::uint8_t>(transmitTimer_), 0,
        neuronId, messageCode, request, 0, 0, kRequestTimeout, responseCode, responseLength,
        response);
  }
  lastResponseLength_ = status == kVkSuccess ? responseLength : 0;
  lastRequestStatus_ = status;
  lastResponseCode_ = responseCode;
  if (status != kVkSuccess) {
    ++undeliveredRequests_;
    return true;
  }
  // A mode change (off-line, on-line, reset) counts once it got through: devices differ in how
  // they answer one, and where the resulting state matters the download reads the device's status
  // afterwards. A change of state is different: a device refuses it with its failure response
  // (an image that did not take, a bad checksum), and taking that for success would report a
  // download as done while the device stays unconfigured.
  const bool deviceChangeOfState =
      acknowledgedOnly && !local && !request.empty() && request[0] == kChangeOfStateMode;
  if (acknowledgedOnly && !deviceChangeOfState) return false;
  return responseCode != SuccessResponseCode(messageCode);
}

tDeviceState cNetwork::DecodeNodeState(std::int32_t nodeState) {
  switch (nodeState) {
    case 255:
      return tDeviceState_noresponse;
    case 2:
      return tDeviceState_unconfigured;
    case 3:
      return tDeviceState_applicationless;
    case 4:
      return tDeviceState_configured;
    case 6:
      return tDeviceState_hardoffline;
    case 12:
      return tDeviceState_softoffline;
    case 140:
      return tDeviceState_bypassoffline;
    default:
      return tDeviceState_other;
  }
}

std::int32_t cNetwork::DecodeBufferSize(std::int32_t code) {
  switch (code) {
    case 0:
      return 255;
    case 3:
      return 21;
    case 4:
      return 22;
    case 5:
      return 24;
    case 6:
      return 26;
    case 7:
      return 30;
    case 8:
      return 34;
    case 9:
      return 42;
    case 10:
      return 50;
    case 11:
      return 66;
    case 12:
      return 82;
    case 13:
      return 114;
    case 14:
      return 146;
    case 15:
      return 210;
    default:
      return 20;
  }
}

}  // namespace ostrane
