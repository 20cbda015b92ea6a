#include "host/window/frontend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace window {

volatile std::sig_atomic_t Frontend::stopSignal_ = 0;
volatile std::sig_atomic_t Frontend::signals_ = 0;

Frontend::Frontend(pc::Machine& machine, Window& window, Sound* sound, pc::Gf1* chip)
    : machine_(machine), window_(window), sound_(sound), chip_(chip) {}

void Frontend::noteStopSignal(int signal) {
  stopSignal_ = signal;
  signals_ = signals_ + 1;
}

void Frontend::frame(const pc::Frame& f) {
  if (sound_ && chip_) {
    // The chip has rendered up to now: all of it goes to the queue, and the picture waits
    // as long as the sound takes to be heard, to the nearest frame (changed only when the
    // wait is well off, so it does not flicker between two).
    chip_->flush();
    sound_->steer();
    double wait = sound_->latency() * static_cast<double>(pc::Vga::kDotHz) / pc::Vga::kDotsPerFrame;
    if (std::abs(wait - delay_) > 0.75) delay_ = std::clamp(static_cast<int>(std::lround(wait)), 0, PictureQueue::kDepth - 1);
  }
  pictures_.push(f);
  window_.present(pictures_.delayed(delay_));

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
