// The sound's level after the level stage as the viewer sets it: volume, mute and pause.
// Every change glides over 10 ms at most (a pause or a resume from full volume takes exactly
// that), so none clicks; the volume only ever turns the sound down, so nothing passes the
// limiter's ceiling. Set from any thread; applied by the one that plays the sound.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace view {

class Level {
 public:
  static constexpr int kSteps = 10;  // volume 0 (silent) to 10 (the level stage's own)

  explicit Level(double rate);

  void setPaused(bool paused) { paused_.store(paused); }
  // Fading out what plays to make way for other sound (a seek), as a pause does.
  void setCutting(bool cutting) { cutting_.store(cutting); }
  bool cutting() const { return cutting_.load(); }
  void setMuted(bool muted) { muted_.store(muted); }
  void setVolume(int step);  // 0..kSteps
  int volume() const { return volume_.load(); }
  bool muted() const { return muted_.load(); }
  bool paused() const { return paused_.load(); }

  // The player's side. How many of `frames` to take from the sound now: all while it plays
  // (muted too), while pausing as many as the fade still needs, none once faded out, so the
  // sound resumes where it stopped.
  std::size_t wanted(std::size_t frames) const;
  // The level applied to frames taken, in place (stereo, interleaved).
  void apply(std::int16_t* samples, std::size_t frames);
  float gain() const { return gain_; }

 private:
  float target() const;

  const float step_;  // the most the gain moves in a frame
  bool holding() const { return paused_.load() || cutting_.load(); }

  std::atomic<bool> paused_{false}, muted_{false}, cutting_{false};
  std::atomic<int> volume_{kSteps};
  float gain_ = 1.0f;
};

}  // namespace view
