#include "app/window/window_host.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "host/run/stop_signals.h"
#include "app/window/screenshot.h"
#include "pc/vga.h"

namespace window {

WindowHost::WindowHost(Window& window, Sound* sound, host::TraceFile* trace)
    : window_(window), sound_(sound), trace_(machine_, trace), signalsSeen_(host::StopSignals::count()) {}

void WindowHost::watch(host::Show& show, view::Viewer& viewer, view::Replay& replay, view::ViewClock& clock) {
  machine_.watch(show.machine());
  viewer_ = &viewer;
  replay_ = &replay;
  replay.warm = [this](std::uint64_t framesAtRate) {
    if (sound_) sound_->warm(framesAtRate);
  };
  replay.warmed = [this] {
    if (sound_) sound_->live();
  };
  clock_ = &clock;
  scope_.listen(show.card());
  fresh_ = true;
  if (!layer_) layer_ = std::make_unique<view::Layer>();
  window_.setWholeScaling(viewer.wholeScaling());
}

std::uint64_t WindowHost::shownNumber() const {
  const int back = std::clamp(delay_, 0, static_cast<int>(std::min<std::uint64_t>(pushed_, PictureQueue::kDepth)) - 1);
  return pushed_ ? numbers_[(pushed_ - 1 - static_cast<std::uint64_t>(back)) % PictureQueue::kDepth] : 0;
}

// The picture, with the overlay, the viewer's note or the pause mark over it when there is one.
void WindowHost::present() {
  const Picture& picture = pictures_.delayed(delay_);
  if (!viewer_) return window_.present(picture);
  const std::uint64_t n = shownNumber();
  const bool note = n < viewer_->noteUntil() && !viewer_->note().empty();
  if (!viewer_->overlay() && !note && !viewer_->paused()) return window_.present(picture);
  // Drawn afresh every fourth frame (17 times a second: the bars glide, the time reads to a
  // tenth), or at once when what it says changes: another part on or off, or a new note.
  const std::uint64_t state = (viewer_->overlay() ? 1u : 0u) | (note ? 2u : 0u) | (viewer_->paused() ? 4u : 0u);
  if (n >= layerFrame_ + 4 || n < layerFrame_ || state != layerState_ || viewer_->notesSaid() != layerNotes_) {
    const std::string_view said = note ? std::string_view(viewer_->note()) : std::string_view();  // the viewer's own, not a copy
    view::OverlayText text{pc::Vga::frameStart(n), viewer_->map().end, viewer_->paused(), said};
    view::DrawOverlay(*layer_, viewer_->overlay() ? &scope_ : nullptr, text);
    overlay_.take(*layer_);
    layerFrame_ = n;
    layerState_ = state;
    layerNotes_ = viewer_->notesSaid();
  }
  window_.present(picture, &overlay_);
}

void WindowHost::seek(pc::Time target) {
  if (sound_) sound_->cut();
  sought_ = true;
  if (replay_->seek(target)) machine_.stop();
}

void WindowHost::act(const view::Action& action) {
  const std::uint64_t n = shownNumber();
  const view::Viewer::Effect e = viewer_->apply(action, n);
  if (e.levelChanged && sound_) {
    sound_->level().setPaused(viewer_->paused());
    sound_->level().setMuted(viewer_->muted());
    sound_->level().setVolume(viewer_->volume());
  }
  if (action.command == view::Command::Scaling) {
    window_.setWholeScaling(viewer_->wholeScaling());
    SaveWholeScaling(viewer_->wholeScaling());
  }
  if (e.screenshot) {
    std::string error;
    const std::string name = SaveScreenshot(pictures_.delayed(delay_), pc::Vga::frameStart(n), ".", error);
    viewer_->tell(error.empty() ? "saved " + name + " here" : "no screenshot: " + error, n);
    std::fprintf(stderr, "retrace: %s\n", error.empty() ? ("saved " + (std::filesystem::current_path() / name).string()).c_str() : error.c_str());
  }
  if (e.seek) seek(*e.seek);
}

// The show stands still, its picture up and its sound faded out, until resumed or sought.
void WindowHost::pauseHere() {
  clock_->hold();
  while (viewer_->paused() && !sought_ && !replay_->restarting() && !endRequested_) {
    present();
    input_.keys.clear();
    input_.actions.clear();
    input_.closed = false;
    window_.wait(input_, 30);
    for (const view::Action& a : input_.actions) act(a);
    if (input_.closed) requestEnd();
    for (int s = host::StopSignals::count(); signalsSeen_ < s; ++signalsSeen_) requestEnd();
    // Keys for the show wait until it goes on.
    for (std::uint16_t k : input_.keys) machine_.press(k);
  }
  clock_->resume();
}

void WindowHost::displayed(const pc::Frame& f) {
  trace_.displayed(f);
  if (sound_) {
    // The card's sound up to now is queued: the picture waits as long as it takes to be
    // heard, to the nearest frame (changed only when the wait is well off, so it does not
    // flicker between two).
    sound_->steer();
    double wait = sound_->latency() * static_cast<double>(pc::Vga::kDotHz) / pc::Vga::kDotsPerFrame;
    if (std::abs(wait - delay_) > 0.75) delay_ = std::clamp(static_cast<int>(std::lround(wait)), 0, PictureQueue::kDepth - 1);
  }
  // After a seek the picture starts at once, without waiting for what was queued before.
  for (int n = fresh_ ? PictureQueue::kDepth : 1; n > 0; --n) {
    pictures_.push(f);
    numbers_[pushed_++ % PictureQueue::kDepth] = f.number;
  }
  fresh_ = false;
  sought_ = false;
  // After a stall (the host busy elsewhere, the show loading) the machine catches up
  // through several frames at once: only the newest of them is worth drawing.
  if (machine_.now() < f.time + pc::Vga::frameStart(1)) present();

  input_.keys.clear();
  input_.actions.clear();
  input_.closed = false;
  window_.poll(input_);
  for (std::uint16_t k : input_.keys) machine_.press(k);
  machine_.pressQueued();
  if (input_.closed) requestEnd();
  for (int s = host::StopSignals::count(); signalsSeen_ < s; ++signalsSeen_) requestEnd();
  if (!viewer_) return;
  for (const view::Action& a : input_.actions)
    if (!sought_) act(a);
  if (!sought_)
    if (auto back = viewer_->shown(shownNumber())) seek(*back);  // the loop's end
  if (viewer_->paused() && !sought_) pauseHere();
}

namespace {

std::filesystem::path PreferencesFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config && *config) return std::filesystem::path(config) / "retrace" / "window";
  if (home && *home) return std::filesystem::path(home) / ".config" / "retrace" / "window";
  return {};
}

}  // namespace

bool LoadWholeScaling() {
  const auto path = PreferencesFile();
  if (path.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char line[64] = {};
  const bool whole = std::fgets(line, sizeof line, f) && std::string_view(line).substr(0, 13) == "scaling whole";
  std::fclose(f);
  return whole;
}

void SaveWholeScaling(bool whole) {
  const auto path = PreferencesFile();
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (std::FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(whole ? "scaling whole\n" : "scaling fit\n", f);
    std::fclose(f);
  }
}

void WindowHost::requestEnd() {
  auto now = std::chrono::steady_clock::now();
  if (!endRequested_) {
    endRequested_ = true;
    endRequestedAt_ = now;
    machine_.machine().pressKey(kEndKey);
  } else if (now - endRequestedAt_ >= std::chrono::seconds(1)) {
    machine_.stop();
  }
}

void WindowHost::soundRate(double hz) {
  if (sound_) sound_->rate(hz);
}

void WindowHost::sound(const std::int16_t* samples, std::size_t count) {
  if (sound_) sound_->frames(samples, count);
}

void WindowHost::console(std::string_view text) { console_.write(text); }

void WindowHost::keyStored() { trace_.key(); }

void WindowHost::trace(const pc::TraceRecord& record) { trace_.record(record); }

}  // namespace window
