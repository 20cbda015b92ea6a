// The sound path from the emulated card to the host: a resampler from the card's rate,
// which changes with its number of active voices, to the host's; the level stage after the
// card's line output; and the path that joins them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/audio/unset.h"


namespace host::audio {

inline constexpr int kOutputRate = 48'000;

// The resampler's samples carry 8 bits below a 16-bit step (the card's own), so that the
// level stage's gain finds them unrounded: 24-bit and floating-point files get the detail.
inline constexpr int kFineBits = 8;
inline constexpr float kFineScale = 1.0f / (1 << kFineBits);

// A file that cannot be written, or a resampler that cannot be made.
struct AudioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SincFilter;

using FineBuffer = std::vector<std::int32_t, Unset<std::int32_t>>;  // the resampler's output
using LevelBuffer = std::vector<float, Unset<float>>;              // the level stage's

// The widest vector instructions the sound path's loops may use: the processor's best, or no
// wider than asked. Every width makes the same samples; tests hold each to the plain loops.
enum class Vectors { Best, Avx, Plain };

// Stereo 16-bit frames from a rate that may change between pushes to a fixed output rate,
// out with kFineBits below a 16-bit step, through a SincFilter designed for each pair of
// rates. A change of input rate ends the stream at the old rate, so every frame pushed comes
// out once; the filter's start and end meet at the change. Silence in gives exact silence out.
class Resampler {
 public:
  explicit Resampler(double outputRate = kOutputRate, Vectors vectors = Vectors::Best);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  void setInputRate(double hz);  // before the first push, and at every change
  double inputRate() const { return inputRate_; }
  double outputRate() const { return outputRate_; }

  // Resamples count interleaved frames and appends what comes out to `out` (a
  // std::vector<std::int32_t> or a FineBuffer).
  template <class Out>
  void push(const std::int16_t* frames, std::size_t count, Out& out);
  // The end of the input: appends the output still held back.
  template <class Out>
  void finish(Out& out);

 private:
  template <class Out>
  void drain(Out& out);

  double outputRate_;
  Vectors vectors_;
  double inputRate_ = 0;
  std::unique_ptr<SincFilter> filter_;  // the stream at inputRate_, made by the first push
  std::vector<std::int32_t> held_;  // the end of the stream before a rate change
};

inline constexpr double kMinGainDb = -60, kMaxGainDb = 40;  // what --gain takes
inline constexpr double kDefaultGainDb = 11.3;  // the default show at -16 LUFS integrated (it is -27.3 at 0 dB)

// What --gain means, in the programs' help, with the default above.
std::string GainOptionHelp();

// The level stage after the card's line output, the same for every front end: first a
// DC-blocking high-pass (the line output's coupling capacitors: a voice that stops on a
// non-zero sample leaves no lasting offset), then the gain, then a look-ahead limiter that
// turns the gain down ahead of any peak that would pass the ceiling, so no sample ever clips,
// and lets it back up over about a twentieth of a second. It takes the resampler's samples
// and gives 16-bit steps as floats, within the ceiling, to be rounded or kept as they are.
// Output frame i is input frame i: what the look-ahead holds back comes out at finish().
//
// Each output frame is a function of the input of the last kMemorySeconds alone, so a stage
// started that long before a moment (a seek's warm-up) puts out an unbroken run's samples
// from the moment on: the high-pass subtracts the input's mean over the last 0.1 s, taken
// twice (exact integer sums: flat within 0.15 dB from 20 Hz, 3 dB down at 1.2 Hz), and the
// limiter's gain is the lowest that any frame of the last kReleaseSeconds asks for now, as
// it recovers from it (what a frame asks for fades to nothing over that time).
class LevelStage {
 public:
  static constexpr int kLookahead = 96;  // frames: 2 ms at 48 kHz
  static constexpr float kCeiling = 32000.0f;
  static constexpr double kMeanSeconds = 0.1, kReleaseSeconds = 0.5;
  static constexpr double kMemorySeconds = 2 * kMeanSeconds + kReleaseSeconds + 0.01;

  LevelStage(double rate, double gainDb, Vectors vectors = Vectors::Best);
  // `out`: a std::vector<float> or a LevelBuffer.
  template <class Out>
  void process(const std::int32_t* in, std::size_t count, Out& out);
  template <class Out>
  void finish(Out& out);
  std::uint64_t framesLimited() const { return limited_; }  // frames the limiter turned down

 private:
  template <class Out>
  void release(std::size_t n, Out& out);

  Vectors vectors_;
  double gain_;
  // The high-pass: the last `mean_` frames in, and their running sums; the last `mean_`
  // of those sums, and the sum of them.
  std::size_t mean_;
  double meanScale_;                // 1 / mean_^2
  using Pair = double __attribute__((vector_size(16)));  // a frame's two channels
  std::vector<Pair> in_;    // rings of mean_ frames
  std::vector<Pair> sums_;
  std::size_t ringAt_ = 0;
  Pair sum_ = {0, 0};
  Pair sumOfSums_ = {0, 0};
  // The limiter: q^k for the k frames a frame's shortfall decays over, and the frames whose
  // shortfall may still be the largest, oldest first (each smaller than the one before, as
  // it stands now).
  std::vector<float> decay_;
  struct Shortfall {
    std::uint64_t frame;
    float amount;  // 1 - the gain it asked for
  };
  std::vector<Shortfall> shortfalls_;  // a queue: entries from shortfallAt_ on
  std::size_t shortfallAt_ = 0;
  std::uint64_t released_ = 0;   // frames out so far: the number of held_ frame 0
  std::vector<float> held_;      // frames after the gain, not yet out: the look-ahead
  std::vector<float> needs_;     // the gain each of them needs
  std::size_t heldFrames_ = 0;   // of held_ and needs_, which only grow
  std::size_t lastHot_ = 0;      // one past the last held frame that needs it down
  std::uint64_t limited_ = 0;
};

// Floats of 16-bit steps as 16-bit samples: lrint's rounding (to nearest, even on a tie),
// held to the 16-bit range.
void Round16(const float* in, std::size_t count, std::int16_t* out);

// The card's sound on its way out: gathered into pushes of at least `gather` frames (the
// resampler costs less per frame in large ones, and its output does not depend on how the
// input is split), resampled to one fixed rate, and handed to the consumer.
class SoundPath {
 public:
  using Consumer = std::function<void(const std::int16_t* frames, std::size_t count)>;
  // The same frames before their rounding, in 16-bit steps.
  using FineConsumer = std::function<void(const float* frames, std::size_t count)>;
  // Without a gain, no level stage at all: the resampler's output as it is.
  SoundPath(double outputRate, std::size_t gather, Consumer consumer, std::optional<double> gainDb = kDefaultGainDb,
            Vectors vectors = Vectors::Best);
  SoundPath(double outputRate, std::size_t gather, FineConsumer consumer, std::optional<double> gainDb = kDefaultGainDb,
            Vectors vectors = Vectors::Best);

  void rate(double hz);  // the card's rate from now on
  void frames(const std::int16_t* samples, std::size_t count);
  // The end of the input: everything still held back comes out.
  void finish();
  const LevelStage* level() const { return level_ ? &*level_ : nullptr; }
  // Silence until `total` frames have come out (a run without a card, say).
  void padTo(std::uint64_t total);
  std::uint64_t emitted() const { return emitted_; }

  // Warming up ahead of a moment sought, on a path that has put out nothing: the card's
  // frames come in but nothing goes out. `framesAtRate` is how many the card had made at its
  // rate when the first of them came; those before the resampler's next whole step are
  // dropped, so the phase is an unbroken run's. live() marks the moment: what comes out of
  // the frames before it is dropped, the rest goes out.
  void warm(std::uint64_t framesAtRate);
  void live();
  bool warming() const { return warming_; }

  // Where the level stage and the consumer run: `run` runs every job it is given once, in
  // order (on a thread of its own, say), `drain` waits until all have run. Given before the
  // first frame; without it they run at once. What comes out is the same either way. After
  // finish() everything has run; level() and emitted() are for then.
  struct Handoff {
    std::function<void(std::function<void()>)> run;
    std::function<void()> drain;
  };
  void handOff(Handoff handoff) { handoff_ = std::move(handoff); }

 private:
  // What pass() drops, as it stood when the frames left the resampler.
  struct Dropping {
    bool warming;
    std::uint64_t dropOut;
  };
  void resample();
  void emit(const std::int32_t* samples, std::size_t count);  // through the level stage
  void level(const std::int32_t* samples, std::size_t count, Dropping dropping);
  void levelTail(Dropping dropping);
  void pass(const float* samples, std::size_t count, Dropping dropping);  // as it is
  void drain();

  Resampler resampler_;
  std::optional<LevelStage> level_;
  std::size_t gather_;
  Consumer consumer_;
  FineConsumer fine_;
  std::vector<std::int16_t> in_, rounded_;
  FineBuffer out_;
  LevelBuffer levelled_;
  std::uint64_t emitted_ = 0;
  bool warming_ = false;
  std::uint64_t skipIn_ = 0;      // input frames still to drop for the phase
  std::uint64_t warmIn_ = 0;      // input frames taken warming at the current rate
  std::uint64_t dropOut_ = 0;     // output frames to drop, as far as known
  std::uint64_t droppedOut_ = 0;  // of those, dropped
  Handoff handoff_;
  void closeWarmStretch();
};

}  // namespace host::audio
