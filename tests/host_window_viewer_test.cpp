// The viewer's keys in the real window, under a private X server: a seek ahead, a seek back
// to the start, a pause and a screenshot, seen in the window's trace and its folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "host_x11.h"
#include "host_xserver.h"
#include "trace_reader.h"

#ifdef RETRACE_WINDOW

namespace {

TEST(WindowViewer, KeysSeekPauseAndTakeAScreenshot) {
  XServer x;
  if (!x.running()) GTEST_SKIP() << "needs Xvfb";
  TempDir tmp;
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", (tmp / "device.raw").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", tmp.path.c_str(), 1);
  WindowUnderSanitizers(tmp);
  const auto trace = tmp / "t.jsonl";
  std::vector<std::string> argv = {RETRACE_WINDOW, SHOWGEN_SHOW_DIR, "--trace", trace.string()};
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path);
  host::capture::ChildProcess child(RETRACE_WINDOW, argv, tmp / "stderr.txt", false);
  std::filesystem::current_path(cwd);
  auto at = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  auto press = [&](const char* key, bool shift = false) { EXPECT_TRUE(X11PressKey(x.display(), "Retrace", key, shift)) << key; };
  // The window opens after a run that maps the orders, slow under the sanitizers: wait for it
  // to be there five looks in a row, then give the show a second.
  for (int i = 0, seen = 0; i < 600 && seen < 5; ++i, at(0.05)) seen = X11HasWindow(x.display(), "Retrace") ? seen + 1 : 0;
  at(1.0);
  press("Right", true);  // 30 s ahead
  at(1.0);
  press("Home");  // back to the start
  at(1.0);
  press("space");
  at(0.3);
  press("F12");
  at(1.0);
  press("space");
  at(1.0);
  EXPECT_TRUE(X11CloseWindow(x.display(), "Retrace"));
  const int status = child.wait();
  for (const char* v : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "XDG_CONFIG_HOME", "SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION", "LSAN_OPTIONS"})
    ::unsetenv(v);
  const auto err = ReadBytes(tmp / "stderr.txt");
  ASSERT_EQ(status, 0) << std::string(err.begin(), err.end());

  // The frames the window was shown, by number: on from 0, a jump of 30 s ahead, then from 0
  // again.
  std::vector<long> shown;
  for (const Event& e : ReadTrace(trace))
    if (e.at("ev") == "display") shown.push_back(std::stol(e.at("k")));
  ASSERT_GT(shown.size(), 100u);
  std::vector<std::pair<long, long>> jumps;
  for (std::size_t i = 1; i < shown.size(); ++i)
    if (shown[i] != shown[i - 1] + 1) jumps.emplace_back(shown[i - 1], shown[i]);
  ASSERT_EQ(jumps.size(), 2u) << "a seek ahead and one back";
  EXPECT_NEAR(static_cast<double>(jumps[0].second - jumps[0].first), 30 * 70.086, 10);
  EXPECT_EQ(jumps[1].second, 0);
  // Paused for a second: the show's clock stood still, so it got no further than that allows
  // (about 2.3 s after the start again).
  EXPECT_LT(shown.back(), 70 * 2.9);

  int shots = 0;
  for (const auto& f : std::filesystem::directory_iterator(tmp.path))
    if (f.path().extension() == ".png" && f.path().filename().string().rfind("retrace-", 0) == 0) {
      ++shots;
      auto bytes = ReadBytes(f.path());
      ASSERT_GT(bytes.size(), 24u);
      const auto u32 = [&](std::size_t i) { return bytes[i] << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 | bytes[i + 3]; };
      EXPECT_EQ(u32(16), 1600);  // the recorder's video size
      EXPECT_EQ(u32(20), 1200);
    }
  EXPECT_EQ(shots, 1);
}

}  // namespace

#endif
