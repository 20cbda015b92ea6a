#include "app/window/sound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "app/window/window.h"

namespace window {

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Sound::Sound(double gainDb) : gainDb_(gainDb) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw Unavailable(std::string("cannot open a sound device: ") + SDL_GetError());
  // SDL's disk and dummy drivers keep no clock: they sleep whole milliseconds per buffer,
  // and the run follows them. At 1,024 frames (21 ms for 21.3) the whole show took 119.6 s
  // under the dummy driver against the show's 120.4 s; at 960 (20 ms), the sleeps running
  // over, 127.5 s.
  std::string_view driver = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
  const bool clockless = driver == "disk" || driver == "dummy";
  SDL_AudioSpec want{};
  want.freq = host::audio::kOutputRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(clockless ? 1024 : host::audio::kOutputRate / 100);  // or 10 ms
  want.callback = &Sound::pull;
  want.userdata = this;
  // The device's own rate is taken as it is: the sound path resamples to it, far better than SDL.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &spec_, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    std::string e = std::string("cannot open a sound device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    throw Unavailable(e);
  }
  // Far beyond the lead: the show runs on without waiting while it loads its files, which
  // makes some tenths of a second of sound at once.
  ring_ = std::make_unique<AudioRing>(static_cast<std::size_t>(2 * spec_.freq));
  level_ = std::make_unique<view::Level>(spec_.freq);
}

Sound::~Sound() {
  if (device_) {
    SDL_CloseAudioDevice(device_);  // stops the callback before anything here goes
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void Sound::start() {
  pulledAt_.store(NowNs(), std::memory_order_release);
  SDL_PauseAudioDevice(device_, 0);
}

void Sound::drain() {
  draining_.store(true);
  const auto seconds = static_cast<double>(ring_->available() + spec_.samples) / spec_.freq;
  auto until = SDL_GetTicks64() + static_cast<Uint64>(1000 * seconds) + 50;
  while (ring_->available() > 0 && SDL_GetTicks64() < until) SDL_Delay(5);
}

void Sound::play(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return;
  // What finds no room is lost, and counts as taken, so that the run is not kept waiting for it.
  const std::size_t lost = count - ring_->write(samples, count);
  dropped_ += lost;
  taken_.fetch_add(lost, std::memory_order_acq_rel);
  started_.store(true, std::memory_order_release);
}

double Sound::heard() const {
  const auto last = static_cast<double>(lastTake_.load(std::memory_order_acquire));
  const double since = static_cast<double>(NowNs() - pulledAt_.load(std::memory_order_acquire)) * 1e-9;
  return std::max(0.0, played() - last + std::clamp(since * spec_.freq, 0.0, last));
}

void Sound::cut() {
  // The device fades out what it plays and drops the rest; what comes after is new.
  level_->setCutting(true);
  // The device takes a buffer at a time (10 ms): the old sound is gone before any new comes.
  for (int ms = 0; ms < 100 && level_->cutting(); ++ms) SDL_Delay(1);
  level_->setCutting(false);
}

void Sound::pull(void* self, Uint8* stream, int bytes) {
  auto& s = *static_cast<Sound*>(self);
  auto frames = static_cast<std::size_t>(bytes) / 4;
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  const std::size_t wanted = s.level_->wanted(frames);
  std::size_t got = s.ring_->read(out, wanted);
  s.level_->apply(out, got);
  if (got < frames) std::memset(out + 2 * got, 0, 4 * (frames - got));
  if (got < wanted && s.started_.load(std::memory_order_acquire) && !s.draining_.load())
    s.underruns_.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t taken = got;
  if (s.level_->cutting() && s.level_->gain() == 0.0f) {
    // Faded out: the rest of the old sound goes, the new fades in as it comes.
    std::int16_t drop[2 * 256];
    for (std::size_t n; (n = s.ring_->read(drop, 256)) > 0;) taken += n;
    s.level_->setCutting(false);
  }
  s.pulledAt_.store(NowNs(), std::memory_order_release);
  s.lastTake_.store(got, std::memory_order_release);
  s.taken_.fetch_add(taken, std::memory_order_acq_rel);
}

}  // namespace window
