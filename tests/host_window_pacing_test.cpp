// The window's run in virtual time, paced by its sound device: what the device plays is the
// recorder's WAV of the same show, sample for sample, from the start and after each seek.
// The window as retrace puts it together, with SDL's dummy video and disk sound drivers, and
// a person's keys from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/window/sound.h"
#include "app/window/window.h"
#include "app/window/window_host.h"
#include "device_sound.h"
#include "host/stage/stage.h"
#include "host/view/marks.h"
#include "host/view/viewer.h"
#include "host_tools.h"
#include "pc/vga.h"

#if defined(RETRACE_RECORD)

namespace {

constexpr std::size_t kRate = 48000;

void Press(SDL_Scancode code, SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = key;
  SDL_PushEvent(&e);
}

// Each seek is a digit's (the start of an order), so that its moment does not depend on
// when the key comes; ahead within the run and back, which runs the show again from its
// start. Each stretch is compared for a second, from 0.1 s after its moment.
struct Seek {
  int order;
  SDL_Scancode code;
  SDL_Keycode key;
};

TEST(WindowPacing, ItsSoundIsTheRecordersSampleForSampleFromTheStartAndAfterEachSeek) {
  TempDir tmp;
  const host::ShowSetup setup(SHOWGEN_SHOW_DIR);
  const view::ShowMap map = view::MapShow(setup);
  const std::vector<Seek> seeks = {{3, SDL_SCANCODE_3, SDLK_3}, {1, SDL_SCANCODE_1, SDLK_1}, {6, SDL_SCANCODE_6, SDLK_6},
                                   {2, SDL_SCANCODE_2, SDLK_2}, {4, SDL_SCANCODE_4, SDLK_4}};
  std::vector<double> moments;
  for (const Seek& s : seeks) {
    ASSERT_LT(static_cast<std::size_t>(s.order), map.orderStart.size());
    ASSERT_NE(map.orderStart[static_cast<std::size_t>(s.order)], pc::kNever);
    moments.push_back(pc::timeToSeconds(map.orderStart[static_cast<std::size_t>(s.order)]));
  }
  constexpr double kCompared = 1.0, kAfter = 0.1;
  const double last = *std::max_element(moments.begin(), moments.end()) + kAfter + kCompared + 1;
  const auto wav = tmp / "recorder.wav";
  ASSERT_EQ(std::system((std::string(RETRACE_RECORD) + " " + SHOWGEN_SHOW_DIR + " --quiet --seconds " + std::to_string(last) +
                         " --wav " + wav.string() + " >/dev/null 2>&1").c_str()), 0);
  const std::vector<std::int16_t> recorded = Samples16(ReadBytes(wav), 44);
  ASSERT_GE(recorded.size() / 2, static_cast<std::size_t>((last - 1) * kRate));

  struct Drivers {
    explicit Drivers(const TempDir& tmp) {
      ::setenv("SDL_VIDEODRIVER", "dummy", 1);
      ::setenv("SDL_AUDIODRIVER", "disk", 1);
      ::setenv("SDL_DISKAUDIOFILE", (tmp / "device.raw").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", tmp.path.c_str(), 1);
    }
    ~Drivers() {
      for (const char* v : {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "XDG_CONFIG_HOME"}) ::unsetenv(v);
    }
  };
  std::uint64_t underruns = 0;
  {
    const Drivers drivers(tmp);
    window::Window win{0, window::Window::Drawing::Surface};
    window::Sound sound;
    ASSERT_EQ(sound.deviceRate(), 48000);
    window::WindowOutlet outlet(win, &sound);
    view::Viewer viewer(map);
    host::Stage stage(outlet, &viewer);
    outlet.on(stage);
    // Each key once the stretch before it has been heard, and a little more: the frame
    // presented is at most ten seconds after that, well short of where the show stood
    // before a seek back.
    auto seen = [&](double seconds) {
      const std::uint64_t frame = view::FrameAtOrAfter(pc::secondsToTime(seconds));
      auto there = [&] { return outlet.presentedFrame() >= frame && outlet.presentedFrame() < frame + 700; };
      for (int i = 0; i < 6000 && !there(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return there();
    };
    bool heard = true;
    std::thread person([&] {
      heard &= seen(kAfter + kCompared + 0.3);
      for (std::size_t i = 0; i < seeks.size(); ++i) {
        Press(seeks[i].code, seeks[i].key);
        heard &= seen(moments[i] + kAfter + kCompared + 0.3);
      }
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    });
    stage.run(setup, [&outlet] { return outlet.time(); });
    person.join();
    outlet.finish();
    sound.drain();
    underruns = sound.underruns();
    ASSERT_TRUE(heard) << "the window did not get through every stretch";
  }
  const std::vector<std::int16_t> device = Samples16(ReadBytes(tmp / "device.raw"));
  const auto compared = static_cast<std::size_t>(kCompared * kRate);

  // The start, and each moment sought in turn: the recorder's frames from 0.1 s after it,
  // found in what the device played after the stretch before.
  std::size_t at = 0;
  for (std::size_t i = 0; i <= seeks.size(); ++i) {
    const double moment = i == 0 ? 0 : moments[i - 1];
    SCOPED_TRACE(testing::Message() << (i == 0 ? "from the start" : "after the seek to order ") << (i == 0 ? 0 : seeks[i - 1].order)
                                    << " at " << moment << " s (" << underruns << " underruns)");
    const std::size_t from = i == 0 ? 0 : static_cast<std::size_t>(std::lround((moment + kAfter) * kRate));
    const std::int16_t* want = recorded.data() + 2 * from;
    std::size_t loud = 0;
    for (std::size_t k = 0; k < 2 * compared; ++k) loud += std::abs(want[k]) > 1000;
    ASSERT_GT(loud, compared / 10) << "the show's music, not silence";
    // From the start, the device's first frame; after a seek, where 10 ms of it are found.
    const std::optional<Found> start = i == 0 ? std::optional<Found>(Found{}) : FindSound(device, at, want, 480);
    ASSERT_TRUE(start.has_value()) << "the recorder's sound from 0.1 s after the moment is nowhere in the device's";
    const Played p = PlayedFrom(device, start->at, want + 2 * start->from, compared - start->from);
    EXPECT_EQ(p.matched, compared - start->from) << "the device played otherwise from " << p.matched << " frames on ("
                                                 << p.inserted << " silent frames of its own between)";
    at = p.end;
  }
}

}  // namespace

#endif
