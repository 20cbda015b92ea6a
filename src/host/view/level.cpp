#include "host/view/level.h"

#include <algorithm>
#include <cmath>

namespace view {

Level::Level(double rate) : step_(static_cast<float>(100.0 / rate)) {}

void Level::setVolume(int step) { volume_.store(std::clamp(step, 0, kSteps)); }

// The steps follow the ear more nearly than the amplitude would: a square law.
float Level::target() const {
  if (holding() || muted_.load()) return 0.0f;
  const float v = static_cast<float>(volume_.load()) / kSteps;
  return v * v;
}

std::size_t Level::wanted(std::size_t frames) const {
  if (!holding()) return frames;
  const auto left = static_cast<std::size_t>(std::ceil(gain_ / step_ - 1e-3f));
  return std::min(frames, left);
}

void Level::apply(std::int16_t* samples, std::size_t frames) {
  const float target = this->target();
  for (std::size_t i = 0; i < frames; ++i) {
    if (gain_ == 1.0f && target == 1.0f) return;  // the rest passes as it is
    gain_ = gain_ < target ? std::min(target, gain_ + step_) : std::max(target, gain_ - step_);
    for (std::size_t c = 2 * i; c < 2 * i + 2; ++c)
      samples[c] = static_cast<std::int16_t>(std::lrint(static_cast<float>(samples[c]) * gain_));
  }
}

}  // namespace view
