#include "host/stage/stage.h"

#include "host/view/marks.h"
#ifndef __EMSCRIPTEN__
#include "host/run/stop_signals.h"
#endif

namespace host {

namespace {

int SignalsSoFar() {
#ifndef __EMSCRIPTEN__
  return StopSignals::count();
#else
  return 0;  // the page has none
#endif
}

}  // namespace

Stage::Stage(Outlet& outlet, view::Viewer* viewer) : outlet_(outlet), viewer_(viewer), signalsSeen_(SignalsSoFar()) {
  if (!viewer_) return;
  replay_ = std::make_unique<view::Replay>(*viewer_);
  replay_->warm = [this](std::uint64_t framesAtRate) { outlet_.warm(framesAtRate); };
  replay_->warmed = [this] { outlet_.warmed(); };
}

pc::RunResult Stage::run(const ShowSetup& setup, const Clock& clock) {
  auto make = [&](bool again) {
    std::unique_ptr<pc::TimeSource> source = clock ? clock() : nullptr;
    auto show = std::make_unique<Show>(setup, *this, std::move(source));
    machine_.watch(show->machine());
    scope_ = {};
    scope_.listen(show->card());
    outlet_.begin(*show, again);
    return show;
  };
  if (!replay_) {
    show_.reset();
    show_ = make(false);
    const pc::RunResult result = show_->run();
    scope_.listen(nullptr);
    return result;
  }
  return replay_->runUntilDone(make);
}

void Stage::requestEnd() {
  const auto now = std::chrono::steady_clock::now();
  if (!endRequested_) {
    endRequested_ = true;
    endRequestedAt_ = now;
    machine_.machine().pressKey(kEndKey);
  } else if (now - endRequestedAt_ >= std::chrono::seconds(1)) {
    machine_.stop();
  }
}

void Stage::heedSignals() {
  for (int s = SignalsSoFar(); signalsSeen_ < s; ++signalsSeen_) requestEnd();
}

view::Viewer::Effect Stage::act(const view::Action& action) {
  if (!viewer_) return {};
  const std::uint64_t n = outlet_.shownFrame();
  const view::Viewer::Effect e = viewer_->apply(action, n);
  if (e.levelChanged) outlet_.levelChanged();
  if (action.command == view::Command::Scaling) outlet_.scalingChanged();
  if (e.screenshot) outlet_.screenshot(n);
  if (e.seek) seek(*e.seek);
  return e;
}

// Ahead within the run, or from the start again for a moment behind it. Paused, the frame
// landed on is drawn at once (a step), as the sound that would show it stands still.
void Stage::seek(pc::Time target) {
  outlet_.cutSound();
  sought_ = true;
  lastSeen_ = outlet_.shownFrame();  // the loop's end waits for a frame seen after the seek
  if (replay_->seek(target)) {
    machine_.stop();
    outlet_.letGo();
  }
  if (viewer_->paused()) outlet_.drawAtOnce(view::FrameAtOrAfter(target));
}

void Stage::seen(std::uint64_t frame) {
  if (frame == lastSeen_ || sought_ || replay_->restarting()) return;
  lastSeen_ = frame;
  if (auto back = viewer_->shown(frame)) seek(*back);
}

// The show stands still, its picture up and its sound faded out, until resumed or sought.
void Stage::holdWhilePaused() {
  if (!viewer_->paused() || sought_) return;
  while (viewer_->paused() && !sought_ && !replay_->restarting() && !endRequested_ && outlet_.waitPaused()) heedSignals();
}

void Stage::displayed(const pc::Frame& f) {
  if (replay_ && !replay_->passes(f)) return;
  sought_ = false;
  heedSignals();
  machine_.pressQueued();
  outlet_.picture(f);
  machine_.pressQueued();  // what the outlet took of the person's keys with the frame
  if (outlet_.ending()) machine_.stop();
  if (!viewer_) return commands_.clear();
  for (const view::Action& a : commands_)
    if (!sought_) act(a);
  commands_.clear();
  seen(outlet_.shownFrame());
  holdWhilePaused();
}

void Stage::soundRate(double hz) {
  if (!replay_ || replay_->hears()) outlet_.soundRate(hz);
}

void Stage::sound(const std::int16_t* samples, std::size_t count) {
  if (!replay_ || replay_->hears()) outlet_.sound(samples, count);
}

void Stage::console(std::string_view text) {
  if (live()) outlet_.console(text);
}

void Stage::keyStored() {
  if (live()) outlet_.keyStored(machine_.now());
}

// The scope follows every record, live or not, so that the overlay is right after a seek.
void Stage::trace(const pc::TraceRecord& record, pc::Time at) {
  scope_.record(record, at);
  if (live()) outlet_.record(record, at);
}

}  // namespace host
