// What a recording writes. Every output is prepared before the show starts, so a path it
// cannot write fails at once, and is moved into place only when the whole recording has
// succeeded, so a failed recording leaves nothing behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <memory>
#include <optional>

#include "host/audio/audio.h"
#include "host/video/video.h"
#include "pc/sound_sink.h"
#include "pc/vga.h"

namespace record {

class Output {
 public:
  virtual ~Output() = default;
  // Each displayed frame, as its scan begins.
  virtual void displayed(const pc::Frame& /*frame*/) {}
  // Moves what was written into place: empty, or the reason it could not.
  virtual std::string commit() = 0;
  // Removes whatever was written.
  virtual void abandon() = 0;
  // The first write error, empty while there is none.
  const std::string& error() const { return error_; }

 protected:
  void failed(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
  }

 private:
  std::string error_;
};

// One file, written under a temporary name beside its target. A target that exists and is
// not a regular file (a pipe, a terminal, /dev/null) is written in place.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::string open(const std::filesystem::path& target);
  bool write(const void* data, std::size_t size);
  std::string commit();
  void abandon();

 private:
  std::filesystem::path target_, temporary_;
  std::FILE* file_ = nullptr;
  bool inPlace_ = false;
};

// The RGB colour of a 6-bit DAC value: 0..63 onto 0..255, rounded.
inline std::uint8_t DacTo8Bits(std::uint8_t v) { return static_cast<std::uint8_t>(((v & 63) * 255 + 31) / 63); }

// 320x200 RGB PNG of a frame, through libpng. Empty, or the reason it failed.
std::string WritePng(std::FILE* file, const pc::Frame& frame);

// Every displayed frame as frame-000000.png upward in a directory, which is created when it
// does not exist (its parent must).
class FramesOutput final : public Output {
 public:
  ~FramesOutput() override { abandon(); }
  std::string open(const std::filesystem::path& dir);
  void displayed(const pc::Frame& frame) override;
  std::string commit() override;
  void abandon() override;

 private:
  std::filesystem::path dir_, staging_;
  bool createdDir_ = false;
  std::vector<std::string> names_;
};

// A path reserved under a temporary name beside its target, for writers that open files by
// name, renamed over the target at the end. A target that exists and is not a regular file
// is written in place.
class StagedPath {
 public:
  StagedPath() = default;
  ~StagedPath() { abandon(); }
  StagedPath(const StagedPath&) = delete;
  StagedPath& operator=(const StagedPath&) = delete;

  std::string open(const std::filesystem::path& target);  // empty, or why it cannot
  const std::filesystem::path& path() const { return inPlace_ ? target_ : temporary_; }
  std::string commit();
  void abandon();

 private:
  std::filesystem::path target_, temporary_;
  bool inPlace_ = false;
};

class VideoOutput;

// The card's sound, resampled once to 48 kHz, for the WAV file and the video. Without a card
// it is silence. It begins at machine time 0 and runs to the end of the run.
class SoundOutput final : public Output, public pc::SoundSink {
 public:
  std::string open(const std::optional<std::filesystem::path>& wav, VideoOutput* video);
  void rate(double hz) override;
  void frames(const std::int16_t* samples, std::size_t count) override;
  // The run ended at machine time end: the rest of the sound, and silence up to there.
  void finish(double endSeconds);
  std::string commit() override;
  void abandon() override;

 private:
  void emit(const std::int16_t* samples, std::size_t count);
  void resample();

  host::audio::Resampler resampler_;
  std::vector<std::int16_t> in_;  // the card's frames, gathered into large pushes
  std::vector<std::int16_t> out_;
  std::uint64_t emitted_ = 0;
  StagedPath wavPath_;
  std::unique_ptr<host::audio::WavWriter> wav_;
  VideoOutput* video_ = nullptr;
};

// Every displayed frame and the sound as an MP4 file, through the ffmpeg program.
class VideoOutput final : public Output {
 public:
  std::string open(const std::filesystem::path& target);
  void displayed(const pc::Frame& frame) override;
  void addSound(const std::int16_t* samples, std::size_t count);
  std::string commit() override;
  void abandon() override;

 private:
  StagedPath path_;
  std::unique_ptr<video::Encoder> encoder_;
};

}  // namespace record
