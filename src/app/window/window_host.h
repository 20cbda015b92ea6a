// The window as a run's outlet, one of three beside the recorder's and the page's: each
// displayed frame goes to the window (held back as long as the sound is behind it), the
// card's sound to the sound device, the window's keys to the stage, the show's console
// text to standard output, and what the show reports to the trace when one is written.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "host/view/calm.h"
#include "app/window/sound.h"
#include "app/window/window.h"
#include "host/run/console_text.h"
#include "host/stage/stage.h"
#include "host/trace/trace.h"
#include "host/view/overlay.h"
#include "pc/machine.h"

namespace window {

class WindowOutlet final : public host::Outlet {
 public:
  // Without a sound device the card is not heard; without a trace none is written.
  explicit WindowOutlet(Window& window, Sound* sound = nullptr, host::TraceFile* trace = nullptr);
  // The stage it shows, before the run starts.
  void on(host::Stage& stage) { stage_ = &stage; }
  // The calm mode: the pictures held to at most three flashes a second.
  void setCalm(bool on) { calm_ = on ? std::make_unique<view::Calm>() : nullptr; }

  void begin(host::Show& show, bool again) override;
  void picture(const pc::Frame& f) override;
  bool hears() const override { return sound_ != nullptr; }
  void soundRate(double hz) override;
  void sound(const std::int16_t* samples, std::size_t count) override;
  void console(std::string_view text) override { console_.write(text); }
  void record(const pc::TraceRecord& record, pc::Time at) override;
  void keyStored(pc::Time at) override;

  std::uint64_t shownFrame() const override;
  void cutSound() override;
  void warm(std::uint64_t framesAtRate) override;
  void warmed() override;
  void levelChanged() override;
  void scalingChanged() override;
  void screenshot(std::uint64_t frame) override;
  bool waitPaused() override;

  int pictureDelay() const { return delay_; }  // frames the picture waits for its sound

  // What the show has written to its screen as text.
  const std::string& consoleText() const { return console_.text(); }

  // What the window shows now.
  const Picture& shown() const { return pictures_.delayed(delay_); }
  // The number of the frame presented last; safe to read from any thread.
  std::uint64_t presentedFrame() const { return presented_.load(std::memory_order_relaxed); }

 private:
  void present();
  void takeInput();

  host::Stage* stage_ = nullptr;
  Window& window_;
  Sound* sound_;
  host::TraceFile* trace_;
  PictureQueue pictures_;
  int delay_ = 0;
  Window::Input input_;
  host::ConsoleText console_{stdout};

  std::unique_ptr<view::Layer> layer_;
  OverlayTables overlay_;  // the layer as the window lays it
  std::uint64_t layerFrame_ = 0, layerState_ = 0, layerNotes_ = 0;  // when the layer was drawn, showing what, after which note
  std::array<std::uint64_t, PictureQueue::kDepth> numbers_{};  // of the pictures queued
  std::uint64_t pushed_ = 0;
  std::atomic<std::uint64_t> presented_{0};
  std::unique_ptr<view::Calm> calm_;
  bool fresh_ = true;      // the next frame is the first of a run or after a seek
};

// Whole-number scaling or fit, as the person last chose it (in the user's configuration).
bool LoadWholeScaling();
void SaveWholeScaling(bool whole);

}  // namespace window
