// One recording: the show on an emulated PC in virtual time, whose host writes what the
// command line asked for as the show goes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/record/options.h"
#include "host/check/check.h"
#include "host/capture/outputs.h"
#include "host/run/console_text.h"
#include "host/run/stop_signals.h"
#include "host/stage/stage.h"
#include "host/view/calm.h"
#include "host/view/overlay.h"
#include "pc/machine.h"

namespace record {

// A line on standard error that follows the show: the show time done, and once there is
// enough to go by, estimates of the show time left (from the song position since the music
// began: the show ends as it passes order 14; or from the bound) and of the wall time left
// (at the pace of the last few seconds).
class Progress {
 public:
  Progress(bool enabled, std::optional<double> bound) : enabled_(enabled), bound_(bound) {}
  void row(pc::Time now, unsigned order, unsigned row);  // each row of the music
  void update(pc::Time now);                             // each displayed frame
  void encoding(std::uint64_t done, std::uint64_t segments);  // the video, after the show
  void clear();

 private:
  bool enabled_;
  std::optional<double> bound_;
  bool shown_ = false;
  std::optional<double> musicFrom_;  // show seconds
  double position_ = 0;              // in orders
  unsigned order_ = 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_{};
  std::vector<std::pair<Clock::time_point, double>> pace_;  // wall time and show seconds
};

class Recorder final : public host::Outlet {
 public:
  explicit Recorder(Options options);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Runs the show and finishes the outputs. The exit status: the show's own, or 2 after a
  // recorder error, whose one line has then gone to standard error. SIGINT, SIGTERM and
  // SIGHUP while it runs press a key: the show ends as it would for the user's key.
  int run();

  // What the stage hands on of the run.
  void begin(host::Show& show, bool again) override;
  void picture(const pc::Frame& frame) override;
  bool hears() const override { return sound_ != nullptr; }
  bool looks() const override { return looks_; }
  void soundRate(double hz) override;
  void sound(const std::int16_t* samples, std::size_t count) override;
  void console(std::string_view text) override;
  void keyStored(pc::Time at) override;
  void record(const pc::TraceRecord& record, pc::Time at) override;

 private:
  std::string prepare();
  void stop(const std::string& reason);
  int fail(const std::string& reason);

  Options options_;
  std::optional<host::StopSignals> signals_;  // from run() on
  std::optional<host::Stage> stage_;          // from run() on, hearing the signals as they come
  std::vector<std::unique_ptr<host::capture::Output>> outputs_;
  host::capture::TraceOutput* trace_ = nullptr;
  std::unique_ptr<view::Calm> calm_;  // with --calm, what the pictures show
  host::ConsoleText console_{stdout};    // or standard error, when an output streams to standard output
  host::capture::SoundOutput* sound_ = nullptr;
  Progress progress_;
  host::PlayReport played_;
  std::string error_;
  bool looks_ = true;              // an output shows the screen: the video, the frames, the trace
  // The stretch recorded: from its first frame, up to before `to`.
  pc::Time from_ = 0, to_ = pc::kNever;
  bool inStretch(pc::Time t) const { return t >= from_ && t < to_; }
  std::string findStretch(const host::ShowSetup& setup);
  void keepStretch();
  // With --overlay: what it shows, followed through the whole run.
  host::capture::VideoOutput* video_ = nullptr;
  pc::Time length_ = 0;
  std::unique_ptr<view::Layer> layer_;
  std::vector<std::uint8_t> packed_;
};

}  // namespace record
