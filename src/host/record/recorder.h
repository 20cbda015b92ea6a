// One recording: the show on an emulated PC in virtual time, watched frame by frame, with
// what the command line asked for written on the way.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/record/options.h"
#include "host/record/output.h"
#include "host/record/trace.h"
#include "pc/machine.h"
#include "player/player.h"

namespace record {

// A line on standard error that follows the show: the show time done and an estimate of
// the time left, from the song position (the show ends as it passes order 14) or the bound.
class Progress {
 public:
  Progress(bool enabled, std::optional<double> bound) : enabled_(enabled), bound_(bound) {}
  void update(pc::Time now, unsigned order, unsigned row);
  void clear();

 private:
  bool enabled_;
  std::optional<double> bound_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
};

class Recorder final : pc::FrameSink, pc::ConsoleSink {
 public:
  explicit Recorder(Options options);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Runs the show and finishes the outputs. The exit status: the show's own, or 2 after a
  // recorder error, whose one line has then gone to standard error. SIGINT, SIGTERM and
  // SIGHUP while it runs press a key: the show ends as it would for the user's key.
  int run();

 private:
  void frame(const pc::Frame& f) override;
  void write(std::string_view text) override;
  std::string prepare();
  void stop(const std::string& reason);
  int fail(const std::string& reason);

  // The show's watch points and the machine's key hook; they reach the running recording.
  static void OnFrameCallback();
  static void OnDraw();
  static void OnRow();
  static void OnNote(const NoteWatchInfo& note);
  static void OnExitProc(Procedure proc);
  static void OnKey(void* self);
  static Recorder* active_;

  Options options_;
  std::unique_ptr<pc::Machine> machine_;
  std::vector<std::unique_ptr<Output>> outputs_;
  TraceOutput* trace_ = nullptr;
  SoundOutput* sound_ = nullptr;
  std::optional<std::uint16_t> card_;  // the base port of the card attached, if any
  Progress progress_;
  std::string error_;
  bool signalKeyPressed_ = false;  // SIGINT or SIGTERM has pressed its key
};

}  // namespace record
