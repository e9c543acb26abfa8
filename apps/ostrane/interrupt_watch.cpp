#include "apps/ostrane/interrupt_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <unistd.h>

#include "control/ostrane_control.h"

namespace ostrane::cli {

namespace {

// The first signal taken. Process-wide because a signal handler can reach nothing else.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// How often the relay looks for a signal: well under what a user notices.
constexpr auto kRelayPeriod = std::chrono::milliseconds(20);

// Said by the handler itself, which may only write fixed bytes: a run that ends at once must
// not look like one that stopped cleanly.
constexpr char kEndedAtOnce[] =
    "\nostrane: second signal: the run ended at once, without waiting for the request under way; "
    "the device may be left part-way ('ostrane info' shows its state)\n";

extern "C" void OnInterrupt(int signal) {
  int none = 0;
  if (firstSignal.compare_exchange_strong(none, signal)) return;
  // The second signal: the user does not want to wait for the current transaction.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kEndedAtOnce, sizeof kEndedAtOnce - 1);
  ::_exit(128 + signal);
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  firstSignal.store(0);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_mask = InterruptSignals();  // one handler at a time
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previousInt_);
  sigaction(SIGTERM, &action, &previousTerm_);
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
  relay_ = std::thread([this] {
    const sigset_t signals = InterruptSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    Relay();
  });
}

InterruptWatch::~InterruptWatch() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  relay_.join();
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  sigaction(SIGINT, &previousInt_, nullptr);
  sigaction(SIGTERM, &previousTerm_, nullptr);
}

int InterruptWatch::signal() const {
  return firstSignal.load();
}

std::string InterruptWatch::SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

void InterruptWatch::Relay() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (interrupted()) {
      for (OstraneControl* control : controls_) control->CancelDownload();
    }
    wake_.wait_for(lock, kRelayPeriod, [this] { return stopping_; });
  }
}

InterruptWatch::Enrolment::Enrolment(InterruptWatch& watch, OstraneControl& control)
    : watch_(watch), control_(control) {
  const std::lock_guard lock(watch_.mutex_);
  watch_.controls_.push_back(&control_);
  if (watch_.interrupted()) control_.CancelDownload();
}

InterruptWatch::Enrolment::~Enrolment() {
  const std::lock_guard lock(watch_.mutex_);
  std::erase(watch_.controls_, &control_);
}

}  // namespace ostrane::cli
