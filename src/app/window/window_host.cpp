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

// The run's sound a little ahead of what the device has taken, given to it at every frame:
// ahead by more than the device's buffer and a displayed frame's sound, so a pull never
// finds it short.
WindowOutlet::WindowOutlet(Window& window, Sound* sound, host::TraceFile* trace)
    : window_(window),
      sound_(sound),
      trace_(trace),
      output_(*this, sound),
      pacer_(output_, sound ? sound->deviceRate() : host::audio::kOutputRate, {kWindowLead, 0, 0, sound == nullptr},
             sound ? sound->gainDb() : host::audio::kDefaultGainDb) {}

void WindowOutlet::Output::start() {
  base_ = Clock::now();
  heldAt_.reset();
  if (sound_) sound_->start();
}

void WindowOutlet::Output::hold(bool paused) {
  if (paused && !heldAt_) heldAt_ = Clock::now();
  if (!paused && heldAt_) {
    base_ += Clock::now() - *heldAt_;
    heldAt_.reset();
  }
}

void WindowOutlet::Output::play(const float* samples, std::size_t frames) {
  given_ += static_cast<double>(frames);
  if (!sound_) return;
  // Back to the 16-bit samples the sound path rounded them from, exactly.
  samples_.resize(2 * frames);
  for (std::size_t i = 0; i < 2 * frames; ++i) samples_[i] = static_cast<std::int16_t>(std::lrint(samples[i] * 32768.0f));
  sound_->play(samples_.data(), frames);
}

// Without a device, the clock plays what it is given as time goes by. A stall longer than
// half a second (the host suspended) is let go rather than run through at once.
double WindowOutlet::Output::clock() const {
  const double rate = outlet_.pacer_.rate();
  const auto at = heldAt_.value_or(Clock::now());
  double frames = std::chrono::duration<double>(at - base_).count() * rate;
  if (frames > given_ + 0.5 * rate) {
    base_ = at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(given_ / rate));
    frames = given_;
  }
  return std::min(frames, given_);
}

// Paused, the stage holds the show at its next frame, not the pacer: what is made counts as
// played, so that a step's frame, or the end asked for, is reached while the sound stands still.
double WindowOutlet::Output::played() const {
  if (heldAt_) return outlet_.pacer_.made();
  return sound_ ? sound_->played() : clock();
}

double WindowOutlet::Output::heard() const { return sound_ ? sound_->heard() : clock(); }

void WindowOutlet::begin(host::Show&, bool again) {
  if (!again) output_.start();
  if (again) pacer_.resume();
  if (const view::Viewer* viewer = stage_->viewer()) {
    if (!layer_) layer_ = std::make_unique<view::Layer>();
    window_.setWholeScaling(viewer->wholeScaling());
  }
}

// The picture, with the overlay, the viewer's note or the pause mark over it when there is one.
void WindowOutlet::present() {
  const Picture& picture = shown_;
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

bool WindowOutlet::next() {
  const host::PacedFrame* f = pacer_.frameToDraw(0);
  if (!f) return false;
  shown_ = *f;
  return true;
}

// A seek: the sound queued of the old place fades out and goes, and with it the frames that
// went with it; the picture stays until the new place is heard.
void WindowOutlet::cutSound() {
  if (sound_) sound_->cut();
  pacer_.cut();
}

void WindowOutlet::levelChanged() {
  const view::Viewer& viewer = *stage_->viewer();
  output_.hold(viewer.paused());
  if (!sound_) return;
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
  const std::string name = SaveScreenshot(shown_, pc::Vga::frameStart(frame), ".", error);
  stage_->viewer()->tell(error.empty() ? "saved " + name + " here" : "no screenshot: " + error);
  std::fprintf(stderr, "retrace: %s\n", error.empty() ? ("saved " + (std::filesystem::current_path() / name).string()).c_str() : error.c_str());
}

// The keys for the show and the viewer's commands go to the stage, which stores the keys
// with the next frame and acts on the commands after them; closing the window asks for the end.
void WindowOutlet::takeInput() {
  for (std::uint16_t k : input_.keys) stage_->press(k);
  if (input_.closed) stage_->requestEnd();
  for (const view::Action& a : input_.actions) stage_->command(a);
}

// The show waits for the device to take its sound: the frame heard by now is presented,
// and the window's events are taken, for a millisecond or two.
void WindowOutlet::turn() {
  if (next()) present();
  ClearInput(input_);
  window_.wait(input_, 2);
  takeInput();
}

// Paused: the picture stays up (a step's frame once it is made) while the window waits for
// the person.
bool WindowOutlet::waitPaused() {
  next();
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
  pacer_.keep(calm_ ? calm_->shown(f) : f);
  pacer_.post();
  // Where the run is behind its sound (the host busy elsewhere, a seek catching up), it
  // does not wait: the frame heard by now is presented on the way.
  if (next()) present();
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

void WindowOutlet::keyStored(pc::Time at) {
  if (trace_) trace_->key(at);
}

void WindowOutlet::record(const pc::TraceRecord& record, pc::Time at) {
  if (trace_) trace_->record(record, at);
}

}  // namespace window
