#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "demo/demo.h"
#include "host/run/run_show.h"
#include "host/run/stop_signals.h"
#include "app/window/window_host.h"
#include "host/stage/stage.h"
#include "host/view/marks.h"
#include "host/view/viewer.h"
#include "host_xserver.h"
#include "run_on_machine.h"

namespace {

// The window front end as retrace puts it together, on a private X server with SDL's disk
// sound driver, paced by it.
class WindowOutletTest : public XWindowTest {
 protected:
  void SetUp() override {
    XWindowTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it is asked about here.
    if (IsSkipped()) return;
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", (tmp_ / "device.raw").c_str(), 1);
  }
  void TearDown() override {
    XWindowTest::TearDown();
    for (const char* v : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) ::unsetenv(v);
  }

  struct Rig {
    window::Window win{0, window::Window::Drawing::Surface};
    window::Sound sound;
    window::WindowOutlet outlet{win, &sound};
    host::Stage stage{outlet};
    host::Show show{{SHOWGEN_SHOW_DIR}, stage, outlet.time()};
    pc::Machine& machine = show.machine();
    Rig() {
      outlet.on(stage);
      stage.watch(machine);
      outlet.begin(show, false);
    }
  };

  TempDir tmp_;
};

TEST_F(WindowOutletTest, TheWindowShowsWhatTheVgaShowedAndTheCardIsHeard) {
  Rig rig;
  rig.machine.setTimeLimit(pc::secondsToTime(2.5));  // into the opening zoom
  pc::RunResult r = rig.show.run();
  EXPECT_TRUE(r.timedOut);
  // The picture waits for its sound, which the device takes in buffers of 1,024 frames.
  const std::uint64_t made = view::FrameAtOrAfter(r.endTime) - 1;
  EXPECT_LT(rig.outlet.presentedFrame(), made) << "the picture should wait for the sound";
  EXPECT_GT(rig.outlet.presentedFrame() + 15, made) << "a fifth of a second behind the show, or more";
  // The show ran no further ahead of what the device took than the lead and a frame's sound.
  EXPECT_LE(rig.outlet.ahead(), window::kWindowLead + 0.015);

  // The last picture presented stays up: every VGA pixel's centre on the screen has its colour.
  const window::Picture& shown = rig.outlet.shown();
  ASSERT_TRUE(shown.graphics());
  const auto colours = window::Colours(shown);
  SDL_Rect at = rig.win.pictureRect();
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(rig.win.sdlWindow(), &wx, &wy);
  XServer::Image img = x_.screenshot(tmp_ / "shot.ppm");
  ASSERT_GT(img.width, 0);
  int checked = 0, wrong = 0;
  for (int y = 0; y < 200; y += 3)
    for (int x = 0; x < 320; x += 3) {
      int sx = wx + at.x + int((x + 0.5) * at.w / 320), sy = wy + at.y + int((y + 0.5) * at.h / 200);
      ++checked;
      if (img.at(sx, sy) != (colours[shown.pixels[y * 320 + x]] & 0xFFFFFF)) ++wrong;
    }
  EXPECT_EQ(wrong, 0) << "of " << checked << " pixel centres";
  EXPECT_EQ(at.w * 3, at.h * 4);

  // The opening's music reached the sound device.
  auto bytes = ReadBytes(tmp_ / "device.raw");
  int loud = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) loud += std::abs(std::int16_t(bytes[i] | bytes[i + 1] << 8)) > 1000;
  EXPECT_GT(loud, 1000);
}

TEST_F(WindowOutletTest, AStopSignalEndsTheShowAsAKeyPressWould) {
  host::StopSignals::note(SIGTERM);  // before this front end: not its own
  Rig rig;
  rig.machine.setTimeLimit(pc::secondsToTime(20));
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the show under way
    host::StopSignals::note(SIGTERM);
  });
  pc::RunResult r = rig.show.run();
  signaller.join();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_GT(pc::timeToSeconds(r.endTime), 0.7);
  std::uint16_t head = rig.machine.bios().word(pc::Bios::kKeyHead);
  EXPECT_EQ(rig.machine.bios().word(head), host::Stage::kEndKey) << "the show leaves its key in the buffer";
}

TEST_F(WindowOutletTest, AShowThatIgnoresKeysIsStoppedWhenAskedAgainASecondLater) {
  Rig rig;
  rig.machine.setTimeLimit(pc::secondsToTime(30));
  std::thread asker([] {
    host::StopSignals::note(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    host::StopSignals::note(SIGINT);
  });
  pc::RunResult r = RunOnMachine(rig.machine, [] {
    for (;;) pc::Machine::current().idle();
  });
  asker.join();
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.timedOut);
  EXPECT_LT(pc::timeToSeconds(r.endTime), 10.0);
}

// The viewer's keys as the window takes them, from another thread as a person's would come;
// the frame the window presents after each.
TEST_F(WindowOutletTest, FrameStepsWhilePausedEachMoveOneFrameAheadOrBack) {
  window::Window win{0, window::Window::Drawing::Surface};
  window::Sound sound;
  window::WindowOutlet outlet(win, &sound);
  const host::ShowSetup setup(SHOWGEN_SHOW_DIR);
  view::Viewer viewer(view::MapShow(setup));
  host::Stage stage(outlet, &viewer);
  outlet.on(stage);
  auto press = [](SDL_Scancode code, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
  };
  auto sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  // Until the frame shown is another than `from` (a seek back replays from the start, slow
  // under the sanitizers), then a little longer for any frame after it.
  auto shownAfter = [&](std::uint64_t from) {
    for (int i = 0; i < 200 && outlet.presentedFrame() == from; ++i) sleep(0.05);
    sleep(0.3);
    return outlet.presentedFrame();
  };
  std::uint64_t pausedAt = 0;
  std::vector<std::uint64_t> after;
  std::thread person([&] {
    for (int i = 0; i < 400 && outlet.presentedFrame() < 140; ++i) sleep(0.05);
    press(SDL_SCANCODE_SPACE, SDLK_SPACE);
    sleep(0.5);
    pausedAt = outlet.presentedFrame();
    std::uint64_t last = pausedAt;
    for (bool ahead : {true, true, true, false, false, false}) {
      if (ahead) press(SDL_SCANCODE_PERIOD, SDLK_PERIOD);
      else press(SDL_SCANCODE_COMMA, SDLK_COMMA);
      after.push_back(last = shownAfter(last));
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  const pc::RunResult r = stage.run(setup, [&outlet] { return outlet.time(); });
  person.join();
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_GT(pausedAt, 0u);
  const std::vector<std::uint64_t> want = {pausedAt + 1, pausedAt + 2, pausedAt + 3, pausedAt + 2, pausedAt + 1, pausedAt};
  EXPECT_EQ(after, want) << "paused at frame " << pausedAt;
}

}  // namespace
