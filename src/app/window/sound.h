// The card's sound on the host's sound device: resampled to the device's rate, queued in a
// ring, and pulled by SDL's audio callback, with about 40 ms from the chip to the speaker.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/audio/audio.h"
#include "app/window/audio_ring.h"
#include "host/view/level.h"

namespace window {

// Nudges a stream's rate by a fraction of a percent: the machine follows the host's clock
// and the device its own crystal, and the ring between them would otherwise fill or run dry
// over a long show. At a step of exactly 1 every frame passes unchanged; otherwise frames
// are taken between the input's with cubic interpolation.
class FineRate {
 public:
  void setStep(double step) { step_ = step; }  // input frames per output frame
  double step() const { return step_; }
  void process(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out);

 private:
  double step_ = 1.0;
  double position_ = 1.0;             // in buffer_, the next output frame
  std::vector<float> buffer_ = {0, 0};  // input frames not yet passed, one before position_
};

class Sound {
 public:
  // Opens the default device, paused, with the level stage at gainDb. Throws Unavailable.
  explicit Sound(double gainDb = host::audio::kDefaultGainDb);
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // The queue primed with silence, then the device runs.
  void start();
  // Waits (a little longer than the latency at most) for what is queued to be played.
  void drain();

  // The emulation's side.
  void rate(double hz) {
    rate_ = hz;
    path_->rate(hz);
  }
  void frames(const std::int16_t* samples, std::size_t count) { path_->frames(samples, count); }
  // Ahead of the moment a seek lands on, the path warms up on the card's sound unheard.
  void warm(std::uint64_t framesAtRate) { path_->warm(framesAtRate); }
  void live() { path_->live(); }
  // Once a displayed frame, with everything up to now pushed: steers the rate toward the
  // queue's target fill.
  void steer();
  // How long sound pushed now takes to be heard, in seconds.
  double latency() const;

  // The viewer's volume, mute and pause, applied as the device takes the sound.
  view::Level& level() { return *level_; }
  // A seek: what is queued fades out and goes, and the sound starts again from nothing
  // (its resampler and level stage too), fading in.
  void cut();

  int deviceRate() const { return spec_.freq; }
  int deviceFrames() const { return spec_.samples; }
  std::size_t targetFill() const { return target_; }
  std::size_t queued() const { return ring_->available(); }
  double fillAverage() const { return fillAverage_; }
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const { return dropped_; }

 private:
  static void pull(void* self, Uint8* stream, int bytes);
  void queue(const std::int16_t* samples, std::size_t count);

  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec spec_{};
  bool clockless_ = false;  // SDL's disk or dummy driver
  std::size_t target_ = 0;  // frames kept queued beside the device's own buffer
  std::size_t margin_ = 0;  // what bursts may add to it
  std::unique_ptr<AudioRing> ring_;
  std::unique_ptr<host::audio::SoundPath> path_;  // to the device's rate, then queue()
  double rate_ = 0;  // the card's, kept for a path made anew after a seek within the run
  FineRate fine_;
  std::vector<std::int16_t> adjusted_;
  double fillAverage_ = 0;
  double errorSum_ = 0;
  std::uint64_t dropped_ = 0;
  std::atomic<std::uint64_t> underruns_{0};
  std::unique_ptr<view::Level> level_;
  double gainDb_;
};

}  // namespace window
