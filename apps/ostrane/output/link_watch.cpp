/*
 * Counts frames sent since the last one received and times that silence. OnFrame calls the
 * listener while requests are repeated, and once more on the answer that ends them.
 */
#include "apps/ostrane/output/link_watch.h"

namespace ostrane::cli {

void LinkWatch::Restart() {
  sentSinceAnswer_ = 0;
  waitingSince_ = 0;
  firstFrame_.reset();
  lastFrame_ = std::chrono::microseconds{0};
}

void LinkWatch::OnFrame(bool outgoing, std::chrono::microseconds channelTime) {
  if (!firstFrame_) firstFrame_ = channelTime;
  lastFrame_ = channelTime;
  // Taken before counting, so the answer that resets a count of 2 or more still reaches the
  // listener.
  const bool wasRetrying = sentSinceAnswer_ > 1;
  if (outgoing) {
    if (sentSinceAnswer_ == 0) waitingSince_ = clock_();
    ++sentSinceAnswer_;
  } else {
    sentSinceAnswer_ = 0;
  }
  if (listener_ && (sentSinceAnswer_ > 1 || wasRetrying)) listener_(*this);
}

double LinkWatch::secondsWaiting() const {
  return sentSinceAnswer_ == 0 ? 0 : clock_() - waitingSince_;
}

double LinkWatch::channelSeconds() const {
  if (!firstFrame_) return 0;
  return std::chrono::duration<double>(lastFrame_ - *firstFrame_).count();
}

}  // namespace ostrane::cli
