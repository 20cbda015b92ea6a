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
#include "host/files/output_file.h"
#include "host/trace/trace.h"
#include "host/video/video.h"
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

class VideoOutput;

// The card's sound, resampled once to 48 kHz, for the WAV file and the video. Without a card
// it is silence. It begins at machine time 0 and runs to the end of the run.
class SoundOutput final : public Output {
 public:
  SoundOutput();
  std::string open(const std::optional<std::filesystem::path>& wav, VideoOutput* video);
  void rate(double hz) { path_.rate(hz); }
  void frames(const std::int16_t* samples, std::size_t count) { path_.frames(samples, count); }
  // The run ended at machine time end: the rest of the sound, and silence up to there.
  void finish(double endSeconds);
  std::string commit() override;
  void abandon() override;

 private:
  void emit(const std::int16_t* samples, std::size_t count);

  host::audio::SoundPath path_;
  host::StagedPath wavPath_;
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
  host::StagedPath path_;
  std::unique_ptr<video::Encoder> encoder_;
};

// The trace of the run, written as it goes.
class TraceOutput final : public Output {
 public:
  std::string open(const std::filesystem::path& path) { return file_.open(path); }
  host::TraceFile& file() { return file_; }
  // A write error of any event stops the recording at the next frame.
  void displayed(const pc::Frame& frame) override {
    file_.displayed(frame);
    if (!file_.error().empty()) failed(file_.error());
  }
  std::string commit() override { return file_.commit(); }
  void abandon() override { file_.abandon(); }

 private:
  host::TraceFile file_;
};

}  // namespace record
