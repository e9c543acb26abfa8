// TracingLayer5Link: every LDV frame to and from a Layer 5 interface reaches the observer, in
// order and with the keys blanked, and the link itself gets the frames unchanged.
#include "driver/tracing_layer5_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lon/ldv_constants.h"

namespace ostrane::driver {
namespace {

// A link that keeps what is sent and hands out the frames queued for receiving.
class RecordingLink final : public Layer5Link {
 public:
  bool Send(const lon::LdvFrame& frame) override {
    sent.push_back(frame);
    return true;
  }
  std::optional<lon::LdvFrame> Receive(lon::Micros) override {
    if (incoming.empty()) return std::nullopt;
    lon::LdvFrame frame = incoming.front();
    incoming.pop_front();
    return frame;
  }
  const lon::Clock& clock() const override { return clock_; }
  const std::string& error() const override { return error_; }

  std::vector<lon::LdvFrame> sent;
  std::deque<lon::LdvFrame> incoming;

 private:
  lon::ManualClock clock_;
  std::string error_;
};

lon::LdvFrame Message(std::uint8_t command, bool response, lon::Bytes data) {
  lon::LdvHeader header;
  header.service = lon::kLdvServiceRequest;
  header.response = response;
  return lon::LdvFrame::Message(command, header, {}, std::move(data));
}

// Update Domain (0x63): index, domain ID (6), subnet, node, ID length, then the key (6).
const lon::Bytes kUpdateDomain = {0x63, 0x00, 0x2A, 0,    0,    0,    0,    0,   0x01,
                                  0x81, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
// The Query Domain success response (0x2A): domain ID (6), subnet, node, length, key (6).
const lon::Bytes kQueryDomainAnswer = {0x2A, 0x2A, 0,    0,    0,    0,    0,    0x01,
                                       0x81, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

TEST(TracingLayer5Link, ShowsEveryFrameWithItsKeysBlankedAndPassesItOnUnchanged) {
  auto inner = std::make_unique<RecordingLink>();
  RecordingLink& link = *inner;
  const lon::LdvFrame update = Message(lon::kNiNetMgmt | lon::kNiTq, false, kUpdateDomain);
  const lon::LdvFrame status = lon::LdvFrame::Local(lon::kNiStatus);
  const lon::LdvFrame answer = Message(lon::kNiComm | lon::kNiResponse, true, kQueryDomainAnswer);
  link.incoming.push_back(answer);

  std::vector<std::pair<bool, lon::LdvFrame>> seen;
  TracingLayer5Link tracing(std::move(inner),
                            [&seen](bool outgoing, const lon::LdvFrame& frame, lon::Micros) {
                              seen.emplace_back(outgoing, frame);
                            });
  ASSERT_TRUE(tracing.Send(update));
  ASSERT_TRUE(tracing.Send(status));
  ASSERT_EQ(tracing.Receive(lon::Micros{0}), answer);
  EXPECT_FALSE(tracing.Receive(lon::Micros{0}).has_value());

  EXPECT_EQ(link.sent, (std::vector<lon::LdvFrame>{update, status})) << "the interface's copy";
  ASSERT_EQ(seen.size(), 3u);
  lon::Bytes blankedUpdate = kUpdateDomain;
  std::fill(blankedUpdate.begin() + 11, blankedUpdate.end(), 0);
  lon::Bytes blankedAnswer = kQueryDomainAnswer;
  std::fill(blankedAnswer.begin() + 10, blankedAnswer.end(), 0);
  EXPECT_TRUE(seen[0].first);
  EXPECT_EQ(seen[0].second.data, blankedUpdate);
  EXPECT_TRUE(seen[1].first);
  EXPECT_EQ(seen[1].second, status);
  EXPECT_FALSE(seen[2].first);
  EXPECT_EQ(seen[2].second.data, blankedAnswer);
}

TEST(TracingLayer5Link, LeavesFramesWithoutKeysAlone) {
  const lon::LdvFrame frames[] = {
      // A Write Memory whose data happens to reach past byte 11.
      Message(lon::kNiComm | lon::kNiTq, false,
              {0x6E, 0x00, 0x40, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}),
      // A response whose code is that of an Update Domain request.
      Message(lon::kNiComm | lon::kNiResponse, true, {0x63, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
      // A local command carrying bytes.
      lon::LdvFrame::Local(lon::kNiService, {0x63, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
  };
  for (const lon::LdvFrame& frame : frames) EXPECT_EQ(WithoutKeys(frame), frame);
}

}  // namespace
}  // namespace ostrane::driver
