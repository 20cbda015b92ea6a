#include "app/window/window_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/window/screenshot.h"
#include "pc/vga.h"

namespace window {

namespace {

void ClearInput(Window::Input& input) {
  input.keys.clear();
  input.actions.clear();
  input.closed = false;
}

}  // namespace

WindowOutlet::WindowOutlet(Window& window, Sound* sound, host::TraceFile* trace) : window_(window), sound_(sound), trace_(trace) {}

void WindowOutlet::begin(host::Show&, bool again) {
  if (!again && sound_) sound_->start();
  fresh_ = true;
  if (const view::Viewer* viewer = stage_->viewer()) {
    if (!layer_) layer_ = std::make_unique<view::Layer>();
    window_.setWholeScaling(viewer->wholeScaling());
  }
}

std::uint64_t WindowOutlet::shownFrame() const {
  const int back = std::clamp(delay_, 0, static_cast<int>(std::min<std::uint64_t>(pushed_, PictureQueue::kDepth)) - 1);
  return pushed_ ? numbers_[(pushed_ - 1 - static_cast<std::uint64_t>(back)) % PictureQueue::kDepth] : 0;
}

// The picture, with the overlay, the viewer's note or the pause mark over it when there is one.
void WindowOutlet::present() {
  const Picture& picture = pictures_.delayed(delay_);
  const view::Viewer* viewer = stage_->viewer();
  const std::uint64_t n = shownFrame();
  presented_.store(n, std::memory_order_relaxed);
  if (!viewer) return window_.present(picture);
  const bool note = viewer->noteShown();
  if (!viewer->overlay() && !note && !viewer->paused()) return window_.present(picture);
  // Drawn afresh every fourth frame (17 times a second: the bars glide, the time reads to a
  // tenth), or at once when what it says changes: another part on or off, or a new note.
  const std::uint64_t state = (viewer->overlay() ? 1u : 0u) | (note ? 2u : 0u) | (viewer->paused() ? 4u : 0u);
  if (n >= layerFrame_ + 4 || n < layerFrame_ || state != layerState_ || viewer->notesSaid() != layerNotes_) {
    const std::string_view said = note ? std::string_view(viewer->note()) : std::string_view();  // the viewer's own, not a copy
    view::OverlayText text{pc::Vga::frameStart(n), viewer->map().end, viewer->paused(), said};
    view::DrawOverlay(*layer_, viewer->overlay() ? &stage_->scope() : nullptr, text);
    overlay_.take(*layer_);
    layerFrame_ = n;
    layerState_ = state;
    layerNotes_ = viewer->notesSaid();
  }
  window_.present(picture, &overlay_);
}

void WindowOutlet::cutSound() {
  if (sound_) sound_->cut();
  fresh_ = true;  // the frame landed on is shown at once, not the pictures queued before it
}

void WindowOutlet::warm(std::uint64_t framesAtRate) {
  if (sound_) sound_->warm(framesAtRate);
}

void WindowOutlet::warmed() {
  if (sound_) sound_->live();
}

void WindowOutlet::levelChanged() {
  if (!sound_) return;
  const view::Viewer& viewer = *stage_->viewer();
  sound_->level().setPaused(viewer.paused());
  sound_->level().setMuted(viewer.muted());
  sound_->level().setVolume(viewer.volume());
}

void WindowOutlet::scalingChanged() {
  const bool whole = stage_->viewer()->wholeScaling();
  window_.setWholeScaling(whole);
  SaveWholeScaling(whole);
}

void WindowOutlet::screenshot(std::uint64_t frame) {
  std::string error;
  const std::string name = SaveScreenshot(pictures_.delayed(delay_), pc::Vga::frameStart(frame), ".", error);
  stage_->viewer()->tell(error.empty() ? "saved " + name + " here" : "no screenshot: " + error);
  std::fprintf(stderr, "retrace: %s\n", error.empty() ? ("saved " + (std::filesystem::current_path() / name).string()).c_str() : error.c_str());
}

// The keys for the show and the viewer's commands go to the stage, which stores the keys
// with this frame and acts on the commands after them; closing the window asks for the end.
void WindowOutlet::takeInput() {
  for (std::uint16_t k : input_.keys) stage_->press(k);
  if (input_.closed) stage_->requestEnd();
  for (const view::Action& a : input_.actions) stage_->command(a);
}

// Paused: the picture stays up while the window waits for the person.
bool WindowOutlet::waitPaused() {
  present();
  ClearInput(input_);
  window_.wait(input_, 30);
  for (const view::Action& a : input_.actions) stage_->act(a);
  if (input_.closed) stage_->requestEnd();
  // Keys for the show wait until it goes on.
  for (std::uint16_t k : input_.keys) stage_->press(k);
  return true;
}

void WindowOutlet::picture(const pc::Frame& f) {
  if (trace_) trace_->displayed(f);
  if (sound_) {
    // The card's sound up to now is queued: the picture waits as long as it takes to be
    // heard, to the nearest frame (changed only when the wait is well off, so it does not
    // flicker between two).
    sound_->steer();
    double wait = sound_->latency() * static_cast<double>(pc::Vga::kDotHz) / pc::Vga::kDotsPerFrame;
    if (std::abs(wait - delay_) > 0.75) delay_ = std::clamp(static_cast<int>(std::lround(wait)), 0, PictureQueue::kDepth - 1);
  }
  // A run's picture, and the picture after a seek, start at once, without waiting for what
  // was queued before.
  const pc::Frame shown = calm_ ? calm_->shown(f) : f;
  for (int n = fresh_ ? PictureQueue::kDepth : 1; n > 0; --n) {
    pictures_.push(shown);
    numbers_[pushed_++ % PictureQueue::kDepth] = f.number;
  }
  fresh_ = false;
  // After a stall (the host busy elsewhere, the show loading) the machine catches up
  // through several frames at once: only the newest of them is worth drawing.
  if (stage_->now() < f.time + pc::Vga::frameStart(1)) present();

  ClearInput(input_);
  window_.poll(input_);
  takeInput();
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

void WindowOutlet::soundRate(double hz) {
  if (sound_) sound_->rate(hz);
}

void WindowOutlet::sound(const std::int16_t* samples, std::size_t count) {
  if (sound_) sound_->frames(samples, count);
}

void WindowOutlet::keyStored(pc::Time at) {
  if (trace_) trace_->key(at);
}

void WindowOutlet::record(const pc::TraceRecord& record, pc::Time at) {
  if (trace_) trace_->record(record, at);
}

}  // namespace window
