// The stage between the machine and a front end's outlet: a stop signal asks the show to end
// as a key would, at the next frame, whatever the outlet.
#include <gtest/gtest.h>

#include <csignal>

#include "host/run/run_show.h"
#include "host/run/stop_signals.h"
#include "host/stage/stage.h"
#include "pc/bios.h"
#include "pc/vga.h"

namespace {

// Takes every frame and key; at frame `signalAt` a stop signal comes.
class SignalledOutlet final : public host::Outlet {
 public:
  explicit SignalledOutlet(std::uint64_t signalAt) : signalAt_(signalAt) {}
  void picture(const pc::Frame& f) override {
    last = f.number;
    if (f.number == signalAt_) host::StopSignals::note(SIGTERM);
  }
  void console(std::string_view) override {}
  void keyStored(pc::Time at) override { keys.push_back(at); }

  std::uint64_t last = 0;
  std::vector<pc::Time> keys;

 private:
  std::uint64_t signalAt_;
};

TEST(Stage, AStopSignalStoresTheEndKeyAtTheNextFrameAndTheShowEndsOnIt) {
  host::StopSignals::note(SIGTERM);  // before the stage: not its run's
  SignalledOutlet outlet(700);
  host::Stage stage(outlet);
  const pc::RunResult result = stage.run(host::ShowSetup(SHOWGEN_SHOW_DIR));
  EXPECT_FALSE(result.stopped);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_EQ(outlet.keys.size(), 1u) << "one key, at the frame after the signal";
  EXPECT_EQ(outlet.keys[0], pc::Vga::frameStart(701));
  EXPECT_LT(result.endTime, pc::Vga::frameStart(720)) << "the show ends on it";
  const std::uint16_t head = stage.machine().bios().word(pc::Bios::kKeyHead);
  EXPECT_EQ(stage.machine().bios().word(head), host::Stage::kEndKey);
}

}  // namespace
