// The one host of a run, the same for every front end: the machine and the keys a person
// presses (stored at the next displayed frame), the stop requests (a signal, the window's
// closing: the first stores a key, one a second or more later ends the run at once), what
// the show reports with its time, the scope the overlay reads, and, given a viewer, its
// commands and the replay: seeks, the loop's end, a run made again from the start after a
// seek back. What is to be seen, heard or written goes to one outlet (outlet.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/run/hosted_machine.h"
#include "host/run/run_show.h"
#include "host/stage/outlet.h"
#include "host/view/replay.h"
#include "host/view/scope.h"
#include "host/view/viewer.h"
#include "pc/host.h"
#include "pc/time_source.h"

namespace host {

class Stage final : public pc::Host {
 public:
  // What a stop request stores: Esc.
  static constexpr std::uint16_t kEndKey = 0x011B;

  explicit Stage(Outlet& outlet, view::Viewer* viewer = nullptr);

  // How each run keeps time: virtual time (nil), or a source made for each run (a front
  // end's pacing: host::PacedTime).
  using Clock = std::function<std::unique_ptr<pc::TimeSource>()>;
  // The show to its end; with a viewer, made again from the start after each seek back.
  // The last run's show stays until the next call.
  pc::RunResult run(const ShowSetup& setup, const Clock& clock = {});
  // The machine of the run under way, before it starts.
  void watch(pc::Machine& machine) { machine_.watch(machine); }
  pc::Machine& machine() const { return machine_.machine(); }
  pc::Time now() const { return machine_.now(); }

  // A keystroke for the show, stored at the next displayed frame.
  void press(std::uint16_t keystroke) { machine_.press(keystroke); }
  // A stop signal or the window's closing: the end key now; asked again a second or more
  // later, the run ends at once.
  void requestEnd();
  // The run ends at its next safe point (an output that cannot be written).
  void endRun() { machine_.stop(); }

  // The viewer's command, at once; or after the keys of this frame are stored.
  view::Viewer::Effect act(const view::Action& action);
  void command(const view::Action& action) { commands_.push_back(action); }
  view::Viewer* viewer() const { return viewer_; }
  const view::Replay* replay() const { return replay_.get(); }
  view::Scope& scope() { return scope_; }

  void displayed(const pc::Frame& frame) override;
  bool listens() const override { return (!replay_ || replay_->hears()) && outlet_.hears(); }
  bool looks() const override { return outlet_.looks(); }
  void soundRate(double hz) override;
  void sound(const std::int16_t* samples, std::size_t count) override;
  void console(std::string_view text) override;
  void keyStored() override;
  void trace(const pc::TraceRecord& record, pc::Time at) override;

 private:
  bool live() const { return !replay_ || replay_->live(); }
  void seek(pc::Time target);
  // Another frame is seen (the outlet's shownFrame): at the loop's end, back to its start.
  void seen(std::uint64_t frame);
  void heedSignals();
  void holdWhilePaused();

  Outlet& outlet_;
  view::Viewer* viewer_;
  std::unique_ptr<view::Replay> replay_;
  HostedMachine machine_;
  view::Scope scope_;
  std::unique_ptr<Show> show_;        // without a viewer, the last run's
  std::vector<view::Action> commands_;
  std::optional<std::uint64_t> lastSeen_;  // the frame seen when the loop's end was last looked for
  bool sought_ = false;  // a seek since the last frame: the commands after it wait
  bool endRequested_ = false;
  std::chrono::steady_clock::time_point endRequestedAt_{};
  int signalsSeen_;  // stop signals noted before this stage are not its run's
};

}  // namespace host
