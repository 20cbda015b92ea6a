#include "host/run/stop_signals.h"

namespace host {

std::atomic<int> StopSignals::count_{0};
std::atomic<int> StopSignals::last_{0};
static_assert(std::atomic<int>::is_always_lock_free);

namespace {
extern "C" void OnStopSignal(int signal) { StopSignals::note(signal); }
}  // namespace

StopSignals::StopSignals() : seen_(count()) {
  struct sigaction on {};
  on.sa_handler = OnStopSignal;
  sigemptyset(&on.sa_mask);
  on.sa_flags = SA_RESTART;
  for (int i = 0; i < kCount; ++i) {
    sigaction(kSignals[i], &on, &saved_[i]);
    if (saved_[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  // A parent may have started the program with them blocked (as the recorder starts its
  // encoders): they would never reach the handler.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : kSignals) sigaddset(&stops, s);
  pthread_sigmask(SIG_UNBLOCK, &stops, &savedMask_);
}

StopSignals::~StopSignals() {
  pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
}

void StopSignals::note(int signal) {
  last_.store(signal);
  count_.fetch_add(1);
}

const char* StopSignalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "a signal";
}

}  // namespace host
