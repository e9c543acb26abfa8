// FakeDriverLibrary: a scripted DriverLibrary for engine tests.
//
// Every call is recorded, in order, as a FakeCall with all its arguments (see calls()). The
// library answers as follows:
//
//   VkSetLdvDllName, VkInitMemoryInternal  return 0.
//   VkDrvOpen                              returns drvOpenStatus; 0 marks the fake open.
//   VkDrvClose                             returns 0 and marks the fake closed.
//   VkMultiChannelSetNonGroupTimer         returns nonGroupTimerStatus.
//   VkMsgReceive                           returns 0 (a message, data zero) while pendingMessages
//                                          is above 0 (counting it down) or endlessMessages is
//                                          set; then kVkNoMessage.
//   VkMsgSendLocal, VkMsgSendNID_RTFAR     the "sends". Each one is answered by, in this order:
//                                          1. the front of script (popped), when not empty;
//                                          2. responder(call), when set;
//                                          3. the unscripted policy: Succeed gives status 0,
//                                             the success response code and no data; Fail gives
//                                             status kFakeSendFailed.
//                                          With sendsNeedOpenDriver set, a send while the fake is
//                                          not open returns kFakeSendFailed without consulting
//                                          anything (a real driver library fails that way too).
//
// A reply's data is copied into the caller's buffer up to the buffer's size, and its full
// length is reported in responseLength, as a real library does.
//
// Emulating a device: set responder to a function of the call (messageCode, data, local, ...)
// returning a FakeReply; FakeReply::Ok(code, data) builds the success answer of a request,
// FakeReply::Rejected(code) the device's failure response, FakeReply::Silent() a library
// failure (no answer).
//
// Typical use:
//   ostrane::fake::FakeDriverLibrary library;
//   ostrane::cNetwork network(library);
//   library.script.push_back(FakeReply::Ok(nm::kReadMemory, {0x12}));
//   ... run the engine ...
//   auto sends = library.Sends();   // only the two send kinds, in order
//   EXPECT_EQ(sends[0].messageCode, nm::kReadMemory);
//
// Single-threaded, like the engine. Header-only; no gmock needed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/driver_library.h"

namespace ostrane::fake {

// The status the fake returns for a send that gets no answer.
inline constexpr std::int16_t kFakeSendFailed = 1;

// The response code a device gives when it carries out a request: message code minus 0x40 for
// network management (0x60..0x7F), minus 0x20 for network diagnostics (0x50..0x5F).
inline constexpr std::uint8_t SuccessCode(std::uint8_t messageCode) {
  return messageCode >= 0x60 ? static_cast<std::uint8_t>(messageCode - 0x40)
                             : static_cast<std::uint8_t>(messageCode - 0x20);
}

// The response code a device gives when it refuses a request.
inline constexpr std::uint8_t FailureCode(std::uint8_t messageCode) {
  return static_cast<std::uint8_t>(SuccessCode(messageCode) - 0x20);
}

struct FakeReply {
  std::int16_t status = kVkSuccess;
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;

  static FakeReply Ok(std::uint8_t messageCode, std::vector<std::uint8_t> data = {}) {
    return {kVkSuccess, SuccessCode(messageCode), std::move(data)};
  }
  static FakeReply Rejected(std::uint8_t messageCode) {
    return {kVkSuccess, FailureCode(messageCode), {}};
  }
  static FakeReply Silent() { return {kFakeSendFailed, 0, {}}; }
};

enum class FakeCallKind {
  SetLdvDllName,
  InitMemoryInternal,
  DrvOpen,
  DrvClose,
  SetNonGroupTimer,
  MsgReceive,
  SendLocal,
  SendNid,
};

// One recorded call. Fields that a kind does not have keep their zero value.
struct FakeCall {
  FakeCallKind kind{};
  std::string text;  // VkSetLdvDllName, VkDrvOpen

  std::uint8_t channel = 0;  // VkMultiChannelSetNonGroupTimer
  std::uint8_t timer = 0;

  // Sends.
  bool local = false;  // true for VkMsgSendLocal
  std::uint8_t serviceType = 0;
  std::uint8_t messageCode = 0;
  std::vector<std::uint8_t> data;
  std::uint16_t timeout = 0;
  std::size_t responseCapacity = 0;  // size of the buffer the caller offered
  // VkMsgSendNID_RTFAR only.
  std::uint8_t retries = 0;
  std::uint8_t repeatTimer = 0;
  std::uint8_t transmitTimer = 0;
  std::array<std::uint8_t, 6> neuronId{};
  std::int32_t reserved1 = 0;
  std::uint8_t reserved2 = 0;
  std::uint8_t reserved3 = 0;
  std::int32_t reserved4 = 0;
  std::int32_t reserved5 = 0;

  bool IsSend() const { return kind == FakeCallKind::SendLocal || kind == FakeCallKind::SendNid; }
};

class FakeDriverLibrary : public DriverLibrary {
 public:
  enum class Unscripted { Succeed, Fail };

  // --- Script -----------------------------------------------------------------------------
  std::deque<FakeReply> script;
  std::function<FakeReply(const FakeCall&)> responder;
  Unscripted unscripted = Unscripted::Succeed;
  bool sendsNeedOpenDriver = false;

  std::int16_t drvOpenStatus = kVkSuccess;
  std::int16_t nonGroupTimerStatus = kVkSuccess;
  int pendingMessages = 0;
  bool endlessMessages = false;

  // --- Observation ------------------------------------------------------------------------
  const std::vector<FakeCall>& calls() const { return calls_; }
  bool isOpen() const { return open_; }

  // A copy: hold the vector, not a reference into a temporary one.
  std::vector<FakeCall> Sends() const {
    std::vector<FakeCall> sends;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(sends),
                 [](const FakeCall& c) { return c.IsSend(); });
    return sends;
  }
  std::size_t Count(FakeCallKind kind) const {
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [kind](const FakeCall& c) { return c.kind == kind; }));
  }
  std::vector<FakeCallKind> Kinds() const {
    std::vector<FakeCallKind> kinds;
    for (const FakeCall& c : calls_) kinds.push_back(c.kind);
    return kinds;
  }
  void ClearCalls() { calls_.clear(); }
  // Puts the fake in the open state without recording a call, for tests of requests alone.
  void MarkOpen(bool open = true) { open_ = open; }

  // --- DriverLibrary ----------------------------------------------------------------------
  std::int16_t VkSetLdvDllName(const std::string& ldvDllName) override {
    FakeCall call = MakeCall(FakeCallKind::SetLdvDllName);
    call.text = ldvDllName;
    calls_.push_back(std::move(call));
    return kVkSuccess;
  }
  std::int16_t VkInitMemoryInternal() override {
    calls_.push_back(MakeCall(FakeCallKind::InitMemoryInternal));
    return kVkSuccess;
  }
  std::int16_t VkDrvOpen(const std::string& driverName) override {
    FakeCall call = MakeCall(FakeCallKind::DrvOpen);
    call.text = driverName;
    calls_.push_back(std::move(call));
    if (drvOpenStatus == kVkSuccess) open_ = true;
    return drvOpenStatus;
  }
  std::int16_t VkDrvClose() override {
    calls_.push_back(MakeCall(FakeCallKind::DrvClose));
    open_ = false;
    return kVkSuccess;
  }
  std::int16_t VkMultiChannelSetNonGroupTimer(std::uint8_t channel, std::uint8_t timer) override {
    FakeCall call = MakeCall(FakeCallKind::SetNonGroupTimer);
    call.channel = channel;
    call.timer = timer;
    calls_.push_back(std::move(call));
    return nonGroupTimerStatus;
  }
  std::int16_t VkMsgReceive(std::int32_t& info1, std::uint8_t& info2, std::int32_t& info3,
                            std::span<std::uint8_t> buffer) override {
    calls_.push_back(MakeCall(FakeCallKind::MsgReceive));
    if (!endlessMessages && pendingMessages <= 0) return kVkNoMessage;
    if (pendingMessages > 0) --pendingMessages;
    info1 = 0;
    info2 = 0;
    info3 = 0;
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    return kVkSuccess;
  }
  std::int16_t VkMsgSendLocal(std::uint8_t serviceType, std::uint8_t messageCode,
                              std::span<const std::uint8_t> request, std::uint16_t timeout,
                              std::uint8_t& responseCode, std::int32_t& responseLength,
                              std::span<std::uint8_t> response) override {
    FakeCall call = MakeCall(FakeCallKind::SendLocal);
    call.local = true;
    call.serviceType = serviceType;
    call.messageCode = messageCode;
    call.data.assign(request.begin(), request.end());
    call.timeout = timeout;
    call.responseCapacity = response.size();
    return Answer(std::move(call), responseCode, responseLength, response);
  }
  std::int16_t VkMsgSendNID_RTFAR(std::int32_t reserved1, std::uint8_t serviceType,
                                  std::uint8_t reserved2, std::uint8_t retries,
                                  std::uint8_t repeatTimer, std::uint8_t transmitTimer,
                                  std::uint8_t reserved3, std::span<const std::uint8_t, 6> neuronId,
                                  std::uint8_t messageCode, std::span<const std::uint8_t> request,
                                  std::int32_t reserved4, std::int32_t reserved5,
                                  std::uint16_t timeout, std::uint8_t& responseCode,
                                  std::int32_t& responseLength,
                                  std::span<std::uint8_t> response) override {
    FakeCall call = MakeCall(FakeCallKind::SendNid);
    call.reserved1 = reserved1;
    call.serviceType = serviceType;
    call.reserved2 = reserved2;
    call.retries = retries;
    call.repeatTimer = repeatTimer;
    call.transmitTimer = transmitTimer;
    call.reserved3 = reserved3;
    std::copy(neuronId.begin(), neuronId.end(), call.neuronId.begin());
    call.messageCode = messageCode;
    call.data.assign(request.begin(), request.end());
    call.reserved4 = reserved4;
    call.reserved5 = reserved5;
    call.timeout = timeout;
    call.responseCapacity = response.size();
    return Answer(std::move(call), responseCode, responseLength, response);
  }

 private:
  static FakeCall MakeCall(FakeCallKind kind) {
    FakeCall call;
    call.kind = kind;
    return call;
  }

  std::int16_t Answer(FakeCall call, std::uint8_t& responseCode, std::int32_t& responseLength,
                      std::span<std::uint8_t> response) {
    calls_.push_back(call);
    if (sendsNeedOpenDriver && !open_) return kFakeSendFailed;
    FakeReply reply;
    if (!script.empty()) {
      reply = std::move(script.front());
      script.pop_front();
    } else if (responder) {
      reply = responder(call);
    } else if (unscripted == Unscripted::Succeed) {
      reply = FakeReply::Ok(call.messageCode);
    } else {
      reply = FakeReply::Silent();
    }
    if (reply.status != kVkSuccess) return reply.status;
    responseCode = reply.code;
    responseLength = static_cast<std::int32_t>(reply.data.size());
    const std::size_t n = std::min(reply.data.size(), response.size());
    std::copy_n(reply.data.begin(), n, response.begin());
    return kVkSuccess;
  }

  std::vector<FakeCall> calls_;
  bool open_ = false;
};

}  // namespace ostrane::fake
