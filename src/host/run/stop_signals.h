// The signals that ask a run to stop: SIGINT, SIGTERM and SIGHUP. While a StopSignals
// lives, each one is only counted (and the last remembered): the program notices at its
// own next safe point and ends in its own way, finishing or removing what it writes, however
// many come. Interrupted system calls resume. A signal ignored from the start stays ignored;
// one blocked by whoever started the program (a parent that spawns with them blocked passes
// that on) is unblocked on the constructing thread, or it would never arrive.
#pragma once

#include <signal.h>

#include <atomic>

namespace host {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();  // the handling and the thread's mask there were before
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // What the handler does; lock-free, so a handler may. Also for any thread or test.
  static void note(int signal);
  // Signals noted since the program started, and the last of them (0 before any).
  static int count() { return count_.load(); }
  static int last() { return last_.load(); }

  // Signals noted since this one was made.
  bool caught() const { return count() != seen_; }

 private:
  static constexpr int kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[kCount] {};
  sigset_t savedMask_{};
  int seen_;

  static std::atomic<int> count_;
  static std::atomic<int> last_;
};

// "SIGINT", "SIGTERM" or "SIGHUP".
const char* StopSignalName(int signal);

}  // namespace host
