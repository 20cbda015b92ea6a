// The resampler's engine in native builds: libsoxr at its high quality, one stream a rate.
#include <soxr.h>

#include <string>

#include "host/audio/resampler_engine.h"

namespace host::audio {

namespace {

class SoxrEngine final : public Resampler::Engine {
 public:
  SoxrEngine(double inputRate, double outputRate, unsigned threads) : ratio_(outputRate / inputRate) {
    // 16-bit out, rounded to nearest without dither: the same samples as rounding its float
    // output, a third faster.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // Each channel is filtered on its own, so they may go side by side.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(threads);
    soxr_error_t error = nullptr;
    handle_ = soxr_create(inputRate, outputRate, 2, &error, &io, &quality, &runtime);
    if (error) throw AudioError(std::string("resampler: ") + error);
  }
  ~SoxrEngine() override { soxr_delete(handle_); }

  void push(const std::int16_t* frames, std::size_t count, std::vector<std::int16_t>& out) override {
    while (count > 0) {
      std::size_t room = static_cast<std::size_t>(static_cast<double>(count) * ratio_) + 64;
      std::size_t used = 0;
      process(frames, count, &used, room, out);
      frames += 2 * used;
      count -= used;
    }
  }

  void finish(std::vector<std::int16_t>& out) override {
    while (process(nullptr, 0, nullptr, 4096, out) > 0) {
    }
  }

 private:
  // Appends up to room frames of output to out; returns how many came.
  std::size_t process(const std::int16_t* frames, std::size_t count, std::size_t* used, std::size_t room,
                      std::vector<std::int16_t>& out) {
    std::size_t at = out.size(), made = 0;
    out.resize(at + 2 * room);
    soxr_error_t error = soxr_process(handle_, frames, count, used, out.data() + at, room, &made);
    out.resize(at + 2 * made);
    if (error) throw AudioError(std::string("resampler: ") + error);
    return made;
  }

  double ratio_;
  soxr_t handle_ = nullptr;
};

}  // namespace

std::unique_ptr<Resampler::Engine> Resampler::Engine::make(double inputRate, double outputRate, unsigned threads) {
  return std::make_unique<SoxrEngine>(inputRate, outputRate, threads);
}

}  // namespace host::audio
