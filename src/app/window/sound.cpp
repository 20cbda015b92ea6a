#include "app/window/sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "app/window/window.h"
#include "pc/vga.h"

namespace window {

void FineRate::process(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out) {
  buffer_.insert(buffer_.end(), in, in + 2 * frames);
  const auto size = static_cast<double>(buffer_.size() / 2);
  out.reserve(out.size() + 2 * static_cast<std::size_t>(static_cast<double>(frames) / step_ + 2));
  const float* b = buffer_.data();
  while (position_ + 2 < size) {
    auto i = static_cast<std::size_t>(position_);
    auto t = static_cast<float>(position_ - static_cast<double>(i));
    for (std::size_t c = 0; c < 2; ++c) {
      // Catmull-Rom through the four frames around the position; t = 0 gives p1 exactly.
      float p0 = b[2 * i - 2 + c], p1 = b[2 * i + c], p2 = b[2 * i + 2 + c], p3 = b[2 * i + 4 + c];
      float v = p1 + 0.5f * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
      out.push_back(static_cast<std::int16_t>(std::clamp(std::nearbyint(v), -32768.0f, 32767.0f)));
    }
    position_ += step_;
  }
  auto keep = static_cast<std::size_t>(position_) - 1;  // one frame before the position stays
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(2 * keep));
  position_ -= static_cast<double>(keep);
}

Sound::Sound(double gainDb) : gainDb_(gainDb) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw Unavailable(std::string("cannot open a sound device: ") + SDL_GetError());
  // SDL's disk and dummy drivers keep no clock: they wait whole milliseconds per buffer,
  // which at 1024 frames runs about 1 % fast, within the steering's reach.
  std::string_view driver = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
  clockless_ = driver == "disk" || driver == "dummy";
  SDL_AudioSpec want{};
  want.freq = host::audio::kOutputRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(clockless_ ? 1024 : host::audio::kOutputRate / 100);  // or 10 ms
  want.callback = &Sound::pull;
  want.userdata = this;
  // The device's own rate is taken as it is: the resampler here is far better than SDL's.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &spec_, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    std::string e = std::string("cannot open a sound device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    throw Unavailable(e);
  }
  // About 40 ms from the chip to the speaker: the device's buffer and the rest queued here,
  // at least a buffer and a displayed frame's worth, so a pull never finds it short.
  auto total = static_cast<std::size_t>(std::lround(kWindowLatency * spec_.freq));
  auto perFrame = static_cast<std::size_t>(spec_.freq * pc::Vga::kDotsPerFrame / pc::Vga::kDotHz + 1);
  target_ = std::max(total > spec_.samples ? total - spec_.samples : 0, std::size_t{spec_.samples} + perFrame);
  margin_ = spec_.samples + perFrame;
  ring_ = std::make_unique<AudioRing>(4 * (target_ + spec_.samples));
  path_ = std::make_unique<host::audio::SoundPath>(spec_.freq, 0,
                                                   [this](const std::int16_t* s, std::size_t n) { queue(s, n); }, gainDb);
  fillAverage_ = static_cast<double>(target_);
  level_ = std::make_unique<view::Level>(spec_.freq);
}

void Sound::cut() {
  // The device fades out what it plays and drops the rest; what comes after is new.
  level_->setCutting(true);
  // The device takes a buffer at a time (10 ms): the old sound is gone before any new comes.
  for (int ms = 0; ms < 100 && level_->cutting(); ++ms) SDL_Delay(1);
  level_->setCutting(false);
  path_ = std::make_unique<host::audio::SoundPath>(spec_.freq, 0,
                                                   [this](const std::int16_t* s, std::size_t n) { queue(s, n); }, gainDb_);
  // A seek ahead goes on in the same run, whose card sets no new rate.
  if (rate_ > 0) path_->rate(rate_);
}

Sound::~Sound() {
  if (device_) {
    SDL_CloseAudioDevice(device_);  // stops the callback before anything here goes
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void Sound::start() {
  std::vector<std::int16_t> silence(2 * target_, 0);
  ring_->write(silence.data(), target_);
  SDL_PauseAudioDevice(device_, 0);
}

void Sound::drain() {
  auto until = SDL_GetTicks64() + static_cast<Uint64>(1000 * latency()) + 50;
  while (ring_->available() > 0 && SDL_GetTicks64() < until) SDL_Delay(5);
}

void Sound::queue(const std::int16_t* samples, std::size_t count) {
  adjusted_.clear();
  fine_.process(samples, count, adjusted_);
  std::size_t n = adjusted_.size() / 2;
  // Silence beyond the target is let go, so a stall (the show loading its files while the
  // device plays) is not kept as latency.
  std::size_t fill = ring_->available(), room = target_ + margin_;
  if (fill + n > room && std::all_of(adjusted_.begin(), adjusted_.end(), [](std::int16_t v) { return v == 0; }))
    n = fill < room ? room - fill : 0;
  dropped_ += n - ring_->write(adjusted_.data(), n);
}

// Proportional and integral: the fill's distance from its target, smoothed over about a
// second, sets the step, and its sum over time takes up a steady drift. A real device
// drifts by parts per million and is followed by a step of at most half a percent, which
// nobody hears; a clockless driver needs up to two.
void Sound::steer() {
  constexpr double kSmoothing = 1.0 / 64, kProportional = 0.02, kIntegral = 0.004;
  constexpr double kFrameSeconds = static_cast<double>(pc::Vga::kDotsPerFrame) / pc::Vga::kDotHz;
  const double limit = clockless_ ? 0.02 : 0.005;
  fillAverage_ += (static_cast<double>(ring_->available()) - fillAverage_) * kSmoothing;
  double error = (fillAverage_ - static_cast<double>(target_)) / static_cast<double>(target_);
  const double proportional = kProportional * error;
  // While that alone asks for more than the limit (the queue far off, the host having kept
  // the device or the machine waiting), the sum stands still: summed, such an excess would
  // go on steering, and starving the device, long after the queue is back.
  if (std::abs(proportional) < limit)
    errorSum_ = std::clamp(errorSum_ + error * kFrameSeconds, -limit / kIntegral, limit / kIntegral);
  fine_.setStep(1.0 + std::clamp(proportional + kIntegral * errorSum_, -limit, limit));
}

double Sound::latency() const { return (fillAverage_ + spec_.samples) / spec_.freq; }

void Sound::pull(void* self, Uint8* stream, int bytes) {
  auto& s = *static_cast<Sound*>(self);
  auto frames = static_cast<std::size_t>(bytes) / 4;
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  const std::size_t wanted = s.level_->wanted(frames);
  std::size_t got = s.ring_->read(out, wanted);
  s.level_->apply(out, got);
  if (got < frames) std::memset(out + 2 * got, 0, 4 * (frames - got));
  if (got < wanted) s.underruns_.fetch_add(1, std::memory_order_relaxed);
  if (s.level_->cutting() && s.level_->gain() == 0.0f) {
    // Faded out: the rest of the old sound goes, the new fades in as it comes.
    std::int16_t drop[2 * 256];
    while (s.ring_->read(drop, 256) > 0) {
    }
    s.level_->setCutting(false);
  }
}

}  // namespace window
