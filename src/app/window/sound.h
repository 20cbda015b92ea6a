// The window's sound device: the run's sound queued in a ring and pulled by SDL's audio
// callback, at the device's own rate. How much it has taken paces the run (host::Pacer).
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/audio/audio.h"
#include "app/window/audio_ring.h"
#include "host/view/level.h"

namespace window {

class Sound {
 public:
  // Opens the default device, paused, for sound at the level stage's gainDb. Throws Unavailable.
  explicit Sound(double gainDb = host::audio::kDefaultGainDb);
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // The device runs: silence until the first frames come.
  void start();
  // Waits (a little longer than what is queued lasts, at most) for it to be played.
  void drain();

  // The run's side: frames in order; what the ring has no room for is dropped (dropped())
  // and counts as taken.
  void play(const std::int16_t* samples, std::size_t count);
  // Frames the device has taken so far, and those it has played out: the last buffer it
  // took is heard as the device's clock goes.
  double played() const { return static_cast<double>(taken_.load(std::memory_order_acquire)); }
  double heard() const;

  // The viewer's volume, mute and pause, applied as the device takes the sound.
  view::Level& level() { return *level_; }
  // A seek: what is queued fades out and goes (counted as taken), so that what comes next
  // is new, fading in.
  void cut();

  double gainDb() const { return gainDb_; }
  int deviceRate() const { return spec_.freq; }
  int deviceFrames() const { return spec_.samples; }
  std::size_t queued() const { return ring_->available(); }
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const { return dropped_; }

 private:
  static void pull(void* self, Uint8* stream, int bytes);

  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec spec_{};
  std::unique_ptr<AudioRing> ring_;
  std::unique_ptr<view::Level> level_;
  double gainDb_;
  std::atomic<std::uint64_t> taken_{0};       // frames the device took from the ring, or a cut dropped
  std::atomic<std::uint64_t> lastTake_{0};    // of them, in its last pull
  std::atomic<std::int64_t> pulledAt_{0};     // when, in steady-clock nanoseconds
  std::atomic<bool> started_{false}, draining_{false};
  std::atomic<std::uint64_t> underruns_{0};
  std::uint64_t dropped_ = 0;
};

}  // namespace window
