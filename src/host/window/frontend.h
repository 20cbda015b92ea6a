// The window front end as the machine's host: each displayed frame goes to the window (held
// back as long as the sound is behind it), the card's sound to the sound device, the
// window's keys to the keyboard buffer, the show's console text to standard output, and
// what the show reports to the trace when one is written.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "host/run/stop_signals.h"
#include "host/trace/trace.h"
#include "host/window/sound.h"
#include "host/window/window.h"
#include "pc/host.h"
#include "pc/machine.h"

namespace window {

class Frontend final : public pc::Host {
 public:
  // What closing the window or a stop signal stores: Esc.
  static constexpr std::uint16_t kEndKey = 0x011B;

  // Without a sound device the card is not heard; without a trace none is written.
  explicit Frontend(Window& window, Sound* sound = nullptr, host::TraceFile* trace = nullptr);
  // The machine it hosts, before the run starts.
  void watch(pc::Machine& machine) { machine_ = &machine; }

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
  const std::string& consoleText() const { return console_; }

  // What the window shows now.
  const Picture& shown() const { return pictures_.delayed(delay_); }

 private:
  pc::Machine* machine_ = nullptr;
  Window& window_;
  Sound* sound_;
  host::TraceFile* trace_;
  PictureQueue pictures_;
  int delay_ = 0;
  Window::Input input_;
  bool endRequested_ = false;
  std::chrono::steady_clock::time_point endRequestedAt_{};
  int signalsSeen_;  // stop signals noted before this front end are not its own
  std::string console_;
};

}  // namespace window
