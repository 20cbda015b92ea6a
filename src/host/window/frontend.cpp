#include "host/window/frontend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace window {

Frontend::Frontend(Window& window, Sound* sound, host::TraceFile* trace)
    : window_(window), sound_(sound), trace_(trace), signalsSeen_(host::StopSignals::count()) {}

void Frontend::displayed(const pc::Frame& f) {
  if (trace_) trace_->displayed(f);
  if (sound_) {
    // The card's sound up to now is queued: the picture waits as long as it takes to be
    // heard, to the nearest frame (changed only when the wait is well off, so it does not
    // flicker between two).
    sound_->steer();
    double wait = sound_->latency() * static_cast<double>(pc::Vga::kDotHz) / pc::Vga::kDotsPerFrame;
    if (std::abs(wait - delay_) > 0.75) delay_ = std::clamp(static_cast<int>(std::lround(wait)), 0, PictureQueue::kDepth - 1);
  }
  pictures_.push(f);
  // After a stall (the host busy elsewhere, the show loading) the machine catches up
  // through several frames at once: only the newest of them is worth drawing.
  if (machine_->now() < f.time + pc::Vga::frameStart(1)) window_.present(pictures_.delayed(delay_));

  input_.keys.clear();
  input_.closed = false;
  window_.poll(input_);
  for (std::uint16_t k : input_.keys) machine_->pressKey(k);
  if (input_.closed) requestEnd();
  for (int s = host::StopSignals::count(); signalsSeen_ < s; ++signalsSeen_) requestEnd();
}

void Frontend::requestEnd() {
  auto now = std::chrono::steady_clock::now();
  if (!endRequested_) {
    endRequested_ = true;
    endRequestedAt_ = now;
    machine_->pressKey(kEndKey);
  } else if (now - endRequestedAt_ >= std::chrono::seconds(1)) {
    machine_->requestStop();
  }
}

void Frontend::soundRate(double hz) {
  if (sound_) sound_->rate(hz);
}

void Frontend::sound(const std::int16_t* samples, std::size_t count) {
  if (sound_) sound_->frames(samples, count);
}

void Frontend::console(std::string_view text) {
  console_ += text;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Frontend::keyStored() {
  if (trace_) trace_->key(machine_->now());
}

void Frontend::trace(const pc::TraceRecord& record) {
  if (trace_) trace_->record(record, machine_->now());
}

}  // namespace window
