// InterruptWatch: SIGINT and SIGTERM while `ostrane download` runs.
//
// The first of them stops the run safely: every enrolled control is asked to cancel its download
// (OstraneControl::CancelDownload), which it honours between two requests, and the batch takes
// no further device. A second one ends the process at once, with a line on stderr that says so and exit status
// 128 + that signal (130 for SIGINT).
//
// The handler only sets a lock-free atomic (the process's one, since a handler has no other
// way to reach it), and ends the process on a second signal (_exit, after write: both safe in a
// handler). A relay thread passes the first
// signal on to the enrolled controls, which the handler could not do safely: a control may end
// while the handler runs. The signals are blocked in the thread that makes the watch, and so in
// the workers it starts afterwards, and taken by the relay thread alone, so that no wait of a
// driver is cut short by one.
//
// One watch at a time; it restores the signals' dispositions and the thread's mask when it ends.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrane {
class OstraneControl;
}

namespace ostrane::cli {

class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();

  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The first signal taken (SIGINT or SIGTERM), 0 while none came.
  int signal() const;
  bool interrupted() const { return signal() != 0; }
  // 128 plus the signal's number: the status a shell gives a process the signal ended.
  int exitStatus() const { return 128 + signal(); }
  // "SIGINT" or "SIGTERM".
  static std::string SignalName(int signal);

  // While the enrolment lives, a signal cancels the control's download; at once when one came
  // already.
  class Enrolment {
   public:
    Enrolment(InterruptWatch& watch, OstraneControl& control);
    ~Enrolment();
    Enrolment(const Enrolment&) = delete;
    Enrolment& operator=(const Enrolment&) = delete;

   private:
    InterruptWatch& watch_;
    OstraneControl& control_;
  };

 private:
  void Relay();

  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  sigset_t previousMask_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<OstraneControl*> controls_;
  std::thread relay_;
};

}  // namespace ostrane::cli
