// The sound path from the emulated card to the host: a resampler from the card's rate,
// which changes with its number of active voices, to the host's; a WAV writer; a ring
// buffer between the emulation and an audio callback; and the path that joins them.
#pragma once

#include <atomic>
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
// through libsoxr at its high quality (in the web page, SincResampler). A change of input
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

// A WAV file of 16-bit stereo PCM through libsndfile; or, on a descriptor that cannot seek
// (a pipe), a stream whose header gives its lengths as unknown (all ones), as streaming
// writers do, so that readers take everything up to the end.
class WavWriter {
 public:
  // Throws AudioError naming the file (or `name`, when given) when it cannot be created.
  explicit WavWriter(const std::filesystem::path& path, int rate = kOutputRate, std::string name = {});
  // On an open descriptor, which stays the caller's; `name` is what errors call it.
  WavWriter(int fd, std::string name, int rate = kOutputRate);
  ~WavWriter();  // closes the file if close() was not called; errors are then lost
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write(const std::int16_t* frames, std::size_t count);  // throws AudioError
  void close();                                              // throws AudioError
  std::uint64_t frames() const { return frames_; }

 private:
  [[noreturn]] void fail(const char* what);
  void writeRaw(const void* data, std::size_t size);

  std::string name_;
  void* file_ = nullptr;  // SNDFILE*, or nil for a stream
  int streamFd_ = -1;     // a stream written by hand
  std::uint64_t frames_ = 0;
};

// Single producer, single consumer: the emulation writes frames, the host's audio callback
// reads them; neither blocks or allocates.
class AudioRing {
 public:
  explicit AudioRing(std::size_t capacityFrames);
  // About `seconds` of frames at `rate`, rounded up to a power of two.
  static AudioRing forLatency(double seconds, double rate = kOutputRate);

  // Each returns the number of frames it moved: fewer than asked when the ring is full
  // (write) or empty (read).
  std::size_t write(const std::int16_t* frames, std::size_t count);
  std::size_t read(std::int16_t* frames, std::size_t count);
  std::size_t available() const;  // frames to read
  std::size_t space() const;      // frames that can be written
  std::size_t capacity() const { return mask_ + 1; }

 private:
  std::vector<std::int16_t> samples_;
  std::size_t mask_;
  alignas(64) std::atomic<std::uint64_t> written_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

inline constexpr double kWindowLatency = 0.040;  // seconds of sound the window keeps queued

// The level stage after the card's line output, the same for every front end: first a
// DC-blocking high-pass of one pole at 4 Hz (the line output's coupling capacitors: a voice
// that stops on a non-zero sample leaves no lasting offset), then the gain, then a
// look-ahead limiter that turns the gain down ahead of any peak that would pass the ceiling,
// so no sample ever clips, and lets it back up over about a twentieth of a second. Output
// frame i is input frame i: what the look-ahead holds back comes out at finish().
inline constexpr double kDefaultGainDb = 11.3;  // the default show at -16 LUFS integrated (it is -27.3 at 0 dB)

// What --gain means, in the programs' help, with the default above.
std::string GainOptionHelp();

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
};

}  // namespace host::audio
