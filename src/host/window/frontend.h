// The window front end's side of the machine: each displayed frame goes to the window
// (held back as long as the sound is behind it), the window's keys go to the keyboard
// buffer, and the show's console text goes to standard output.
#pragma once

#include <chrono>
#include <csignal>
#include <string_view>

#include "host/window/sound.h"
#include "host/window/window.h"
#include "pc/gf1.h"
#include "pc/machine.h"

namespace window {

class Frontend final : public pc::FrameSink, public pc::ConsoleSink {
 public:
  // What closing the window or a stop signal stores: Esc.
  static constexpr std::uint16_t kEndKey = 0x011B;

  // Sound and chip go together, or neither.
  Frontend(pc::Machine& machine, Window& window, Sound* sound = nullptr, pc::Gf1* chip = nullptr);

  void frame(const pc::Frame& f) override;
  void write(std::string_view text) override;

  // Closing the window, or a stop signal: a key press. Asked again once the show has had a
  // second to end on it, the run ends at once.
  void requestEnd();
  bool forcedEnd() const { return forced_; }
  int pictureDelay() const { return delay_; }  // frames the picture waits for its sound

  // For signal handlers: only stores a flag, as they may.
  static void noteStopSignal(int signal);
  static int stopSignal() { return stopSignal_; }

 private:
  pc::Machine& machine_;
  Window& window_;
  Sound* sound_;
  pc::Gf1* chip_;
  PictureQueue pictures_;
  int delay_ = 0;
  Window::Input input_;
  bool endRequested_ = false;
  bool forced_ = false;
  std::chrono::steady_clock::time_point endRequestedAt_{};
  int signalsSeen_ = 0;

  static volatile std::sig_atomic_t stopSignal_;
  static volatile std::sig_atomic_t signals_;
};

}  // namespace window
