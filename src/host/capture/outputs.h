// What a recording writes. Every output is prepared before the show starts, so a path it
// cannot write fails at once, and is moved into place only when the whole recording has
// succeeded, so a failed recording leaves nothing behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/audio.h"
#include "host/capture/video_encoder.h"
#include "host/capture/sound_writer.h"
#include "host/capture/workers.h"
#include "host/files/output_file.h"
#include "host/trace/trace.h"
#include "pc/vga.h"

namespace host::capture {

class Output {
 public:
  virtual ~Output() = default;
  // Each displayed frame, as its scan begins.
  virtual void displayed(const pc::Frame& /*frame*/) {}
  // Moves what was written into place: empty, or the reason it could not.
  virtual std::string commit() = 0;
  // Removes whatever was written.
  virtual void abandon() = 0;
  // What it holds, for the closing line: "show.wav (120.4 s of sound)".
  virtual std::string describe() const = 0;
  // Whether it goes to standard output.
  virtual bool toStandardOutput() const { return false; }
  // The first write error, empty while there is none. Either may come from a worker thread.
  std::string error() const {
    std::lock_guard<std::mutex> hold(errorLock_);
    return error_;
  }

 protected:
  void failed(std::string reason) {
    std::lock_guard<std::mutex> hold(errorLock_);
    if (error_.empty()) error_ = std::move(reason);
  }

 private:
  mutable std::mutex errorLock_;
  std::string error_;
};

// 320x200 RGB PNG of a frame, through libpng. Empty, or the reason it failed.
std::string WritePng(std::FILE* file, const pc::Frame& frame);

// Every displayed frame as frame-000000.png upward in a directory, which is created when it
// does not exist (its parent must).
// A folder that already holds frames is refused, unless they may be replaced: then the
// earlier run's frames past this run's last go too, so the folder holds this run alone.
class FramesOutput final : public Output {
 public:
  // Frames are encoded on `threads` threads of their own, none: on the show's.
  explicit FramesOutput(unsigned threads = 0) : workers_(threads, 2 * threads) {}
  ~FramesOutput() override { abandon(); }
  std::string open(const std::filesystem::path& dir, bool overwrite);
  void displayed(const pc::Frame& frame) override;
  std::string commit() override;
  void abandon() override;
  std::string describe() const override;

 private:
  std::filesystem::path dir_, staging_;
  bool createdDir_ = false;
  std::vector<std::string> names_;
  std::vector<std::filesystem::path> earlier_;  // frames of an earlier run, to go at commit
  std::size_t committed_ = 0;
  Workers workers_;
};

class VideoOutput;

// The card's sound, resampled once to 48 kHz, for the WAV file and the video. Without a card
// it is silence. It begins at machine time 0 and runs to the end of the run.
// The resampling, the level stage and the writing run on a thread of their own when given
// two threads, and the level stage with the writing on a third when given three or more, in
// the order the card's sound came.
class SoundOutput final : public Output {
 public:
  // On threads of its own when given more than one.
  explicit SoundOutput(double gainDb = host::audio::kDefaultGainDb, unsigned threads = 2);
  // The sound file in the format its name asks for (a stream: WAV), of `depth` where its
  // kind has one.
  std::string open(const std::optional<std::filesystem::path>& file, VideoOutput* video,
                   SoundFormat::Depth depth = SoundFormat::Depth::Pcm16);
  void rate(double hz);
  void frames(const std::int16_t* samples, std::size_t count);
  // The run ended at machine time end: the rest of the sound, and silence up to there.
  void finish(double endSeconds);
  // Only frames [from, to) of the sound at 48 kHz are written, the stretch recorded; all of
  // it is made all the same, so what is written is what a whole run writes there.
  void keepOnly(std::uint64_t from, std::uint64_t to) {
    keepFrom_ = from;
    keepTo_ = to;
  }
  std::string commit() override;
  void abandon() override;
  std::string describe() const override;
  bool toStandardOutput() const override { return wavPath_.toStandardOutput(); }

 private:
  void emit(const float* samples, std::size_t count);
  void handOver();

  host::audio::SoundPath path_;
  Workers writer_;  // the level stage and the writing, after the resampling on worker_
  Workers worker_;
  std::vector<std::int16_t> gathered_;  // the card's frames, handed over in large pieces
  host::OutputTarget wavPath_;
  std::unique_ptr<SoundWriter> wav_;
  std::vector<std::int16_t> rounded_;  // for the video
  VideoOutput* video_ = nullptr;
  std::uint64_t keepFrom_ = 0, keepTo_ = ~std::uint64_t{0};
  std::uint64_t made_ = 0, written_ = 0;  // frames out of the sound path, and of them written
};

// Every displayed frame and the sound as an MP4 or Matroska file, through the ffmpeg program.
class VideoOutput final : public Output {
 public:
  // The container by the name (.mkv is Matroska, a stream without a name Matroska too, the
  // rest MP4), unless one is asked for.
  // A name ending in another container's extension is refused. A file needs room for about
  // `seconds` of video, checked now.
  std::string open(const std::filesystem::path& target, Settings settings,
                   std::optional<Container> container = std::nullopt, double seconds = kShowSeconds);
  static constexpr double kShowSeconds = 125;  // the default show's length, about
  void displayed(const pc::Frame& frame) override;
  void addSound(const std::int16_t* samples, std::size_t count);
  // With --overlay: the next frame's overlay, packed (view::PackLayer).
  void overlayNext(const std::uint8_t* packed) { overlay_ = packed; }
  // Told how the encoding goes once the show has ended and the video is being finished.
  void onProgress(std::function<void(std::uint64_t done, std::uint64_t segments)> progress) { progress_ = std::move(progress); }
  // Asked while the video is being finished: once true, what was encoded by then is kept.
  void onStopping(std::function<bool()> stopping) { stopping_ = std::move(stopping); }
  std::string commit() override;
  void abandon() override;
  std::string describe() const override;
  bool toStandardOutput() const override { return path_.toStandardOutput(); }

 private:
  Settings settings_;
  std::uint64_t frames_ = 0;  // encoded, once committed
  const std::uint8_t* overlay_ = nullptr;
  std::function<void(std::uint64_t, std::uint64_t)> progress_;
  std::function<bool()> stopping_;
  host::OutputTarget path_;
  std::unique_ptr<Encoder> encoder_;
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
  std::string describe() const override { return "the trace in " + file_.name(); }
  bool toStandardOutput() const override { return file_.toStandardOutput(); }

 private:
  host::TraceFile file_;
};

}  // namespace host::capture
