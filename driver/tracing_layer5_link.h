// TracingLayer5Link: a Layer 5 link (a USB interface, the lonN device) that shows every LDV
// frame it carries to an observer, then passes it on: the same trace the command line's -v and
// --log give of the LonTalk frames of the other channels.
//
// The observer sees a copy whose authentication keys are blanked (0x00 x 6): those of an
// Update Domain request and of a Query Domain response, the two messages the loader sends or
// receives that carry one. A trace is for bug reports and must not leak the network's secret.
// It must not call back into the library. Owns the inner link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "driver/layer5_link.h"
#include "lon/ldv_frame.h"

namespace ostrane::driver {

// outgoing: true for a frame the host sends, false for one it receives.
using LinkObserver =
    std::function<void(bool outgoing, const lon::LdvFrame& frame, lon::Micros linkTime)>;

// The frame as a trace may show it: the key bytes of an Update Domain request (code 0x63:
// index, ID 6, subnet, node, length, key 6) and of a Query Domain success response (0x2A: ID 6,
// subnet, node, length, key 6) blanked.
inline lon::LdvFrame WithoutKeys(lon::LdvFrame frame) {
  constexpr std::uint8_t kUpdateDomain = 0x63;
  constexpr std::uint8_t kQueryDomainSuccess = 0x2A;
  constexpr std::size_t kKeySize = 6;
  if (!frame.IsMessage() || frame.data.empty()) return frame;
  std::size_t keyAt = 0;
  if (!frame.header.response && frame.data[0] == kUpdateDomain) keyAt = 11;
  if (frame.header.response && frame.data[0] == kQueryDomainSuccess) keyAt = 10;
  for (std::size_t i = keyAt; keyAt != 0 && i < keyAt + kKeySize && i < frame.data.size(); ++i) {
    frame.data[i] = 0;
  }
  return frame;
}

class TracingLayer5Link final : public Layer5Link {
 public:
  TracingLayer5Link(std::unique_ptr<Layer5Link> inner, LinkObserver observer)
      : inner_(std::move(inner)), observer_(std::move(observer)) {}

  bool Send(const lon::LdvFrame& frame) override {
    observer_(true, WithoutKeys(frame), inner_->clock().Now());
    return inner_->Send(frame);
  }
  std::optional<lon::LdvFrame> Receive(lon::Micros deadline) override {
    std::optional<lon::LdvFrame> frame = inner_->Receive(deadline);
    if (frame) observer_(false, WithoutKeys(*frame), inner_->clock().Now());
    return frame;
  }
  const lon::Clock& clock() const override { return inner_->clock(); }
  const std::string& error() const override { return inner_->error(); }
  bool hostSetsMode() const override { return inner_->hostSetsMode(); }

 private:
  std::unique_ptr<Layer5Link> inner_;
  LinkObserver observer_;
};

}  // namespace ostrane::driver
