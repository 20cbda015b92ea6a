// The recording's sound as a file: WAV (16-bit, 24-bit or floating-point PCM), FLAC (16 or
// 24 bits), Ogg Vorbis or Ogg Opus, through libsndfile, the format by the file's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/audio.h"

namespace host::capture {

struct SoundFormat {
  enum class Kind { Wav, Flac, Vorbis, Opus } kind = Kind::Wav;
  // Of the samples in a WAV or FLAC file (the lossy ones code floats).
  enum class Depth { Pcm16, Pcm24, Float } depth = Depth::Pcm16;
  bool operator==(const SoundFormat&) const = default;
};

// The kind a file's name asks for, by its ending (.wav, .flac, .ogg, .opus, in any case); a
// name without one (-, a device) is WAV. Nothing for any other ending.
std::optional<SoundFormat::Kind> SoundKindOf(const std::filesystem::path& name);
// What the option that sets the depth takes: 16, 24 or float.
std::optional<SoundFormat::Depth> ParseSoundDepth(const std::string& text);
// Empty, or why the file cannot be written so: FLAC holds no floats, the lossy kinds take no
// depth.
std::string CheckSoundFormat(const SoundFormat& format);
// The endings the sound output takes, for messages: ".wav, .flac, .ogg or .opus".
std::string SoundEndings();

// Stereo frames at one rate into a file; or, on a descriptor that cannot seek (a pipe), a
// WAV stream whose header gives its lengths as unknown (all ones), as streaming writers do,
// so that readers take everything up to the end.
class SoundWriter {
 public:
  // Throws host::audio::AudioError naming the file (or `name`, when given) when it cannot be created.
  explicit SoundWriter(const std::filesystem::path& path, SoundFormat format = {}, std::string name = {},
                       int rate = host::audio::kOutputRate);
  // On an open descriptor, which stays the caller's; `name` is what errors call it. A WAV
  // file (the only kind a stream takes), mended at the end when the descriptor can seek.
  SoundWriter(int fd, std::string name, SoundFormat::Depth depth = SoundFormat::Depth::Pcm16, int rate = host::audio::kOutputRate);
  ~SoundWriter();  // closes the file if close() was not called; errors are then lost
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;

  void write(const std::int16_t* frames, std::size_t count);  // throws AudioError
  // Frames in 16-bit steps before their rounding (the sound path's fine output): rounded for
  // 16 bits as the path would round them, to 24 bits, or kept (full scale is 32768).
  void write(const float* frames, std::size_t count);
  void close();  // throws AudioError
  std::uint64_t frames() const { return frames_ + pending_.size() / 2; }
  const SoundFormat& format() const { return format_; }

 private:
  [[noreturn]] void fail(const char* what);
  void openFile(int fd, const std::filesystem::path& path, int rate);
  void writeRaw(const void* data, std::size_t size);
  void writeShorts(const std::int16_t* frames, std::size_t count);
  void flushPending();

  std::string name_;
  SoundFormat format_;
  void* file_ = nullptr;  // SNDFILE*, or nil for a stream
  int streamFd_ = -1;     // a stream written by hand
  int ownFd_ = -1;        // the file's, when it was opened here (libsndfile closes it)
  std::uint64_t frames_ = 0;
  std::vector<std::int16_t> words_;  // a piece of frames, converted
  std::vector<std::int32_t> wide_;
  std::vector<float> floats_;
  static constexpr std::size_t kPendingFrames = 1 << 18;  // 1 MiB of 16-bit stereo
  std::vector<std::int16_t, host::audio::Unset<std::int16_t>> pending_;  // 16-bit WAV frames not yet written
};

}  // namespace host::capture
