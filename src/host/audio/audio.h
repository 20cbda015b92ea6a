// The sound path from the emulated card to the host: a resampler from the card's rate,
// which changes with its number of active voices, to the host's; a WAV writer; a ring
// buffer between the emulation and an audio callback; and sinks that join them to the
// card's output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pc/sound_sink.h"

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

// The card's output, resampled to 48,000 Hz, into a WAV file. Give it to the card with
// setSink; after the run, flush the card and call finish().
class WavRecorder final : public pc::SoundSink {
 public:
  explicit WavRecorder(const std::filesystem::path& path);  // throws AudioError

  void rate(double hz) override;
  void frames(const std::int16_t* samples, std::size_t count) override;  // throws AudioError

  // Silence until the file holds `frames` output frames (a run without a card, say).
  void padTo(std::uint64_t frames);
  // Drains the resampler and closes the file; throws AudioError.
  void finish();
  std::uint64_t framesWritten() const { return wav_.frames(); }

 private:
  void write();

  Resampler resampler_;
  WavWriter wav_;
  std::vector<std::int16_t> out_;
};

// The card's output, resampled to the host rate, into a ring for the audio callback.
// Frames that find the ring full are dropped and counted.
class RingSink final : public pc::SoundSink {
 public:
  explicit RingSink(AudioRing& ring, double outputRate = kOutputRate);

  void rate(double hz) override;
  void frames(const std::int16_t* samples, std::size_t count) override;
  std::uint64_t dropped() const { return dropped_; }

 private:
  AudioRing& ring_;
  Resampler resampler_;
  std::vector<std::int16_t> out_;
  std::uint64_t dropped_ = 0;
};

}  // namespace host::audio
