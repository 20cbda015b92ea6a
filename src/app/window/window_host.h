// The window as the machine's host, one of three beside the recorder's and the page's:
// each displayed frame goes to the window (held back as long as the sound is behind it),
// the card's sound to the sound device, the window's keys to the keyboard buffer, the
// show's console text to standard output, and what the show reports to the trace when one
// is written.
#pragma once

#include <array>
#include <memory>
#include <chrono>
#include <string>
#include <string_view>

#include "host/run/console_text.h"
#include "host/run/hosted_machine.h"
#include "host/run/run_show.h"
#include "host/trace/trace_feed.h"
#include "host/view/overlay.h"
#include "host/view/replay.h"
#include "host/view/scope.h"
#include "host/view/view_clock.h"
#include "host/view/viewer.h"
#include "app/window/sound.h"
#include "app/window/window.h"
#include "pc/host.h"
#include "pc/machine.h"

namespace window {

class WindowHost final : public pc::Host {
 public:
  // What closing the window or a stop signal stores: Esc.
  static constexpr std::uint16_t kEndKey = 0x011B;

  // Without a sound device the card is not heard; without a trace none is written.
  explicit WindowHost(Window& window, Sound* sound = nullptr, host::TraceFile* trace = nullptr);
  // The machine it hosts, before the run starts.
  void watch(pc::Machine& machine) { machine_.watch(machine); }
  // With a viewer, its keys act on the show: each run's show, replay and clock, before it
  // starts. A seek back ends the run for another from the start.
  void watch(host::Show& show, view::Viewer& viewer, view::Replay& replay, view::ViewClock& clock);
  view::Scope& scope() { return scope_; }

  void displayed(const pc::Frame& f) override;
  bool listens() const override { return sound_ != nullptr; }
  void soundRate(double hz) override;
  void sound(const std::int16_t* samples, std::size_t count) override;
  void console(std::string_view text) override;
  void keyStored() override;
  void trace(const pc::TraceRecord& record) override;

  // Closing the window, or a stop signal: a key press. Asked again once the show has had a
  // second to end on it, the run ends at once.
  void requestEnd();
  int pictureDelay() const { return delay_; }  // frames the picture waits for its sound

  // What the show has written to its screen as text.
  const std::string& consoleText() const { return console_.text(); }

  // What the window shows now.
  const Picture& shown() const { return pictures_.delayed(delay_); }

 private:
  host::HostedMachine machine_;
  Window& window_;
  Sound* sound_;
  host::TraceFeed trace_;
  PictureQueue pictures_;
  int delay_ = 0;
  Window::Input input_;
  bool endRequested_ = false;
  std::chrono::steady_clock::time_point endRequestedAt_{};
  int signalsSeen_;  // stop signals noted before this front end are not its own
  host::ConsoleText console_{stdout};

  void act(const view::Action& action);
  void seek(pc::Time target);
  void pauseHere();
  void present();
  std::uint64_t shownNumber() const;

  view::Viewer* viewer_ = nullptr;
  view::Replay* replay_ = nullptr;
  view::ViewClock* clock_ = nullptr;
  view::Scope scope_;
  std::unique_ptr<view::Layer> layer_;
  OverlayTables overlay_;  // the layer as the window lays it
  std::uint64_t layerFrame_ = 0, layerState_ = 0, layerNotes_ = 0;  // when the layer was drawn, showing what, after which note
  std::array<std::uint64_t, PictureQueue::kDepth> numbers_{};  // of the pictures queued
  std::uint64_t pushed_ = 0;
  bool fresh_ = true;      // the next frame is the first of a run or after a seek
  bool sought_ = false;    // a seek is under way: the pause waits no longer
};

// Whole-number scaling or fit, as the person last chose it (in the user's configuration).
bool LoadWholeScaling();
void SaveWholeScaling(bool whole);

}  // namespace window
