// One recording: the show on an emulated PC in virtual time, whose host writes what the
// command line asked for as the show goes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/record/options.h"
#include "host/record/output.h"
#include "pc/host.h"
#include "pc/machine.h"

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

class Recorder final : public pc::Host {
 public:
  explicit Recorder(Options options);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Runs the show and finishes the outputs. The exit status: the show's own, or 2 after a
  // recorder error, whose one line has then gone to standard error. SIGINT, SIGTERM and
  // SIGHUP while it runs press a key: the show ends as it would for the user's key.
  int run();

  // What the machine tells its host.
  void displayed(const pc::Frame& frame) override;
  bool listens() const override { return sound_ != nullptr; }
  void soundRate(double hz) override;
  void sound(const std::int16_t* samples, std::size_t count) override;
  void console(std::string_view text) override;
  void keyStored() override;
  void trace(const pc::TraceRecord& record) override;

 private:
  std::string prepare();
  void stop(const std::string& reason);
  int fail(const std::string& reason);

  Options options_;
  pc::Machine* machine_ = nullptr;  // while the show runs
  std::vector<std::unique_ptr<Output>> outputs_;
  TraceOutput* trace_ = nullptr;
  SoundOutput* sound_ = nullptr;
  Progress progress_;
  unsigned order_ = 0, row_ = 0;  // the song position, as the trace's rows tell it
  std::string error_;
  bool signalKeyPressed_ = false;  // SIGINT or SIGTERM has pressed its key
};

}  // namespace record
