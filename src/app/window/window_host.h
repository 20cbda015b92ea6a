// The window as a run's outlet, one of three beside the recorder's and the page's. The run
// is in virtual time, as the recorder's, paced by the sound device (host::Pacer): the card's
// sound goes to it through the one sound path, each displayed frame to the window once its
// sound is heard; without a device the host's clock paces the run the same way. The
// window's keys go to the stage, the show's console text to standard output, and what the
// show reports to the trace when one is written.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "host/view/calm.h"
#include "app/window/sound.h"
#include "app/window/window.h"
#include "host/run/console_text.h"
#include "host/stage/pacer.h"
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
  // The time of each run: virtual, paced by the sound device or the clock.
  std::unique_ptr<pc::TimeSource> time() { return std::make_unique<host::PacedTime>(pacer_); }
  // After the run: the sound still held back goes to the device.
  void finish() { pacer_.finish(); }

  void begin(host::Show& show, bool again) override;
  void picture(const pc::Frame& f) override;
  bool hears() const override { return sound_ != nullptr; }
  void soundRate(double hz) override { pacer_.soundRate(hz); }
  void sound(const std::int16_t* samples, std::size_t count) override { pacer_.sound(samples, count); }
  void console(std::string_view text) override { console_.write(text); }
  void record(const pc::TraceRecord& record, pc::Time at) override;
  void keyStored(pc::Time at) override;

  std::uint64_t shownFrame() const override { return pacer_.shownFrame(); }
  void cutSound() override;
  void letGo() override { pacer_.stop(); }
  void warm(std::uint64_t framesAtRate) override { pacer_.warm(framesAtRate); }
  void warmed() override { pacer_.warmed(); }
  void levelChanged() override;
  void scalingChanged() override;
  void screenshot(std::uint64_t frame) override;
  void drawAtOnce(std::uint64_t frame) override { pacer_.drawAtOnce(frame); }
  bool waitPaused() override;

  // What the show has written to its screen as text.
  const std::string& consoleText() const { return console_.text(); }

  // What the window shows now.
  const Picture& shown() const { return shown_; }
  // The number of the frame presented last; safe to read from any thread.
  std::uint64_t presentedFrame() const { return presented_.load(std::memory_order_relaxed); }
  // The sound made ahead of what the device (or the clock) has taken, in seconds.
  double ahead() const { return (pacer_.made() - output_.played()) / pacer_.rate(); }

 private:
  // Where the pacer's sound goes: the device, or without one the host's clock, which
  // stands still while the show is paused.
  class Output final : public host::Speaker {
   public:
    Output(WindowOutlet& outlet, Sound* sound) : outlet_(outlet), sound_(sound) {}
    void start();
    void hold(bool paused);
    void play(const float* samples, std::size_t frames) override;
    double played() const override;
    double heard() const override;
    void wait() override { outlet_.turn(); }

   private:
    using Clock = std::chrono::steady_clock;
    double clock() const;

    WindowOutlet& outlet_;
    Sound* sound_;
    std::vector<std::int16_t> samples_;
    double given_ = 0;
    mutable Clock::time_point base_{};  // the clock's frame 0
    std::optional<Clock::time_point> heldAt_;
  };

  void turn();  // while the show waits for its sound to be played
  bool next();  // the frame heard now, when another than the one shown
  void present();
  void takeInput();

  host::Stage* stage_ = nullptr;
  Window& window_;
  Sound* sound_;
  host::TraceFile* trace_;
  Output output_;
  host::Pacer pacer_;
  Picture shown_{};
  Window::Input input_;
  host::ConsoleText console_{stdout};

  std::unique_ptr<view::Layer> layer_;
  OverlayTables overlay_;  // the layer as the window lays it
  std::uint64_t layerFrame_ = 0, layerState_ = 0, layerNotes_ = 0;  // when the layer was drawn, showing what, after which note
  std::atomic<std::uint64_t> presented_{0};
  std::unique_ptr<view::Calm> calm_;
};

// Whole-number scaling or fit, as the person last chose it (in the user's configuration).
bool LoadWholeScaling();
void SaveWholeScaling(bool whole);

}  // namespace window
