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
#include <stdexcept>
#include <vector>


namespace host::audio {

inline constexpr int kOutputRate = 48'000;

// A file that cannot be written, or a resampler that cannot be made.
struct AudioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Stereo 16-bit frames from a rate that may change between pushes to a fixed output rate,
// through libsoxr at its high quality. A change of input rate ends the stream at the old
// rate, so every frame pushed comes out once; the filter's start and end meet at the
// change. Silence in gives exact silence out.
class Resampler {
 public:
  explicit Resampler(double outputRate = kOutputRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  void setInputRate(double hz);  // before the first push, and at every change
  double inputRate() const { return inputRate_; }
  double outputRate() const { return outputRate_; }

  // Resamples count interleaved frames and appends what comes out to `out`.
  void push(const std::int16_t* frames, std::size_t count, std::vector<std::int16_t>& out);
  // The end of the input: appends the output still held back.
  void finish(std::vector<std::int16_t>& out);

 private:
  void drain(std::vector<std::int16_t>& out);
  std::size_t process(const std::int16_t* frames, std::size_t count, std::size_t* used, std::size_t room,
                      std::vector<std::int16_t>& out);

  double outputRate_;
  double inputRate_ = 0;
  struct Soxr;
  std::unique_ptr<Soxr> soxr_;      // the stream at inputRate_, made by the first push
  std::vector<std::int16_t> held_;  // the end of the stream before a rate change
};

// A WAV file of 16-bit stereo PCM through libsndfile.
class WavWriter {
 public:
  // Throws AudioError naming the file when it cannot be created.
  explicit WavWriter(const std::filesystem::path& path, int rate = kOutputRate);
  ~WavWriter();  // closes the file if close() was not called; errors are then lost
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write(const std::int16_t* frames, std::size_t count);  // throws AudioError
  void close();                                              // throws AudioError
  std::uint64_t frames() const { return frames_; }

 private:
  void fail(const char* what);

  std::filesystem::path path_;
  void* file_ = nullptr;  // SNDFILE*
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

// The card's sound on its way out: gathered into pushes of at least `gather` frames (the
// resampler costs less per frame in large ones, and its output does not depend on how the
// input is split), resampled to one fixed rate, and handed to the consumer.
class SoundPath {
 public:
  using Consumer = std::function<void(const std::int16_t* frames, std::size_t count)>;
  SoundPath(double outputRate, std::size_t gather, Consumer consumer);

  void rate(double hz);  // the card's rate from now on
  void frames(const std::int16_t* samples, std::size_t count);
  // The end of the input: everything still held back comes out.
  void finish();
  // Silence until `total` frames have come out (a run without a card, say).
  void padTo(std::uint64_t total);
  std::uint64_t emitted() const { return emitted_; }

 private:
  void resample();
  void emit(const std::int16_t* samples, std::size_t count);

  Resampler resampler_;
  std::size_t gather_;
  Consumer consumer_;
  std::vector<std::int16_t> in_, out_;
  std::uint64_t emitted_ = 0;
};

}  // namespace host::audio
