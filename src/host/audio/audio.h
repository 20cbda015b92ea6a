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
#include <vector>


namespace host::audio {

inline constexpr int kOutputRate = 48'000;

// A file that cannot be written, or a resampler that cannot be made.
struct AudioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Stereo 16-bit frames from a rate that may change between pushes to a fixed output rate,
// through libsoxr at its high quality (in the web page, SincFilter). A change of input
// rate ends the stream at the old rate, so every frame pushed comes out once; the filter's
// start and end meet at the change. Silence in gives exact silence out.
class Resampler {
 public:
  explicit Resampler(double outputRate = kOutputRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  void setInputRate(double hz);  // before the first push, and at every change
  // Threads the left and right channels may take at once (the output is the same).
  void setThreads(unsigned threads) { threads_ = threads; }
  double inputRate() const { return inputRate_; }
  double outputRate() const { return outputRate_; }

  // Resamples count interleaved frames and appends what comes out to `out`.
  void push(const std::int16_t* frames, std::size_t count, std::vector<std::int16_t>& out);
  // The end of the input: appends the output still held back.
  void finish(std::vector<std::int16_t>& out);

  struct Engine;  // libsoxr, or a sinc filter where libsoxr is not built

 private:
  void drain(std::vector<std::int16_t>& out);

  double outputRate_;
  double inputRate_ = 0;
  unsigned threads_ = 1;
  std::unique_ptr<Engine> engine_;  // the stream at inputRate_, made by the first push
  std::vector<std::int16_t> held_;  // the end of the stream before a rate change
};

inline constexpr double kMinGainDb = -60, kMaxGainDb = 40;  // what --gain takes
inline constexpr double kDefaultGainDb = 11.3;  // the default show at -16 LUFS integrated (it is -27.3 at 0 dB)

// What --gain means, in the programs' help, with the default above.
std::string GainOptionHelp();

// The level stage after the card's line output, the same for every front end: first a
// DC-blocking high-pass of one pole at 4 Hz (the line output's coupling capacitors: a voice
// that stops on a non-zero sample leaves no lasting offset), then the gain, then a
// look-ahead limiter that turns the gain down ahead of any peak that would pass the ceiling,
// so no sample ever clips, and lets it back up over about a twentieth of a second. Output
// frame i is input frame i: what the look-ahead holds back comes out at finish().
class LevelStage {
 public:
  static constexpr int kLookahead = 96;  // frames: 2 ms at 48 kHz
  static constexpr float kCeiling = 32000.0f;

  LevelStage(double rate, double gainDb);
  void process(const std::int16_t* in, std::size_t count, std::vector<std::int16_t>& out);
  void finish(std::vector<std::int16_t>& out);
  std::uint64_t framesLimited() const { return limited_; }  // frames the limiter turned down

 private:
  void release(std::size_t n, std::vector<std::int16_t>& out);

  float gain_;
  float dcPole_;
  float lastIn_[2] = {0, 0}, lastOut_[2] = {0, 0};
  float release_;
  float current_ = 1.0f;         // the limiter's gain now
  std::vector<float> held_;      // frames after the gain, not yet out: the look-ahead
  std::vector<float> needs_;     // the gain each of them needs
  std::size_t heldFrames_ = 0;   // of held_ and needs_, which only grow
  std::size_t lastHot_ = 0;      // one past the last held frame that needs it down
  std::uint64_t limited_ = 0;
};

// The card's sound on its way out: gathered into pushes of at least `gather` frames (the
// resampler costs less per frame in large ones, and its output does not depend on how the
// input is split), resampled to one fixed rate, and handed to the consumer.
class SoundPath {
 public:
  using Consumer = std::function<void(const std::int16_t* frames, std::size_t count)>;
  // Without a gain, no level stage at all: the resampler's output as it is.
  SoundPath(double outputRate, std::size_t gather, Consumer consumer, std::optional<double> gainDb = kDefaultGainDb);

  void rate(double hz);  // the card's rate from now on
  void setResamplerThreads(unsigned threads) { resampler_.setThreads(threads); }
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

 private:
  void resample();
  void emit(const std::int16_t* samples, std::size_t count);  // through the level stage
  void pass(const std::int16_t* samples, std::size_t count);  // as it is

  Resampler resampler_;
  std::optional<LevelStage> level_;
  std::size_t gather_;
  Consumer consumer_;
  std::vector<std::int16_t> in_, out_, levelled_;
  std::uint64_t emitted_ = 0;
  bool warming_ = false;
  std::uint64_t skipIn_ = 0;      // input frames still to drop for the phase
  std::uint64_t warmIn_ = 0;      // input frames taken warming at the current rate
  std::uint64_t dropOut_ = 0;     // output frames to drop, as far as known
  std::uint64_t droppedOut_ = 0;  // of those, dropped
  void closeWarmStretch();
};

}  // namespace host::audio
