// The resampler's engine where libsoxr is missing (the web page): SincFilter behind the
// interface libsoxr's engine has.
#include "host/audio/resampler_engine.h"
#include "host/audio/sinc_filter.h"

namespace host::audio {

namespace {

class SincEngine final : public Resampler::Engine {
 public:
  SincEngine(double inputRate, double outputRate) : filter_(inputRate, outputRate) {}
  void push(const std::int16_t* frames, std::size_t count, std::vector<std::int16_t>& out) override {
    filter_.push(frames, count, out);
  }
  void finish(std::vector<std::int16_t>& out) override { filter_.finish(out); }

 private:
  SincFilter filter_;
};

}  // namespace

std::unique_ptr<Resampler::Engine> Resampler::Engine::make(double inputRate, double outputRate, unsigned) {
  return std::make_unique<SincEngine>(inputRate, outputRate);
}

}  // namespace host::audio
