#include "host/window/frontend.h"

#include <cstdio>

namespace window {

volatile std::sig_atomic_t Frontend::stopSignal_ = 0;
volatile std::sig_atomic_t Frontend::signals_ = 0;

Frontend::Frontend(pc::Machine& machine, Window& window, AudioOut* audio)
    : machine_(machine), window_(window), audio_(audio) {}

void Frontend::noteStopSignal(int signal) {
  stopSignal_ = signal;
  signals_ = signals_ + 1;
}

void Frontend::frame(const pc::Frame& f) {
  pictures_.push(f);
  window_.present(pictures_.delayed(0));

  input_.keys.clear();
  input_.closed = false;
  window_.poll(input_);
  for (std::uint16_t k : input_.keys) machine_.pressKey(k);
  if (input_.closed) requestEnd();
  for (int s = signals_; signalsSeen_ < s; ++signalsSeen_) requestEnd();
}

void Frontend::requestEnd() {
  auto now = std::chrono::steady_clock::now();
  if (!endRequested_) {
    endRequested_ = true;
    endRequestedAt_ = now;
    machine_.pressKey(kEndKey);
  } else if (now - endRequestedAt_ >= std::chrono::seconds(1)) {
    forced_ = true;
    machine_.setTimeLimit(machine_.now());  // the next safe point ends the run
  }
}

void Frontend::write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace window
