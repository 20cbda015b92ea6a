// retrace itself: its command line, its message where nothing can be opened, and a real run
// under a private X server with SDL's disk sound driver, ended by SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "host_x11.h"
#include "host_xserver.h"

#ifdef RETRACE_WINDOW

namespace {

struct Outcome {
  int status;
  std::string error;
};

// retrace in dir with extra environment settings; signalled after `seconds` when given.
Outcome RunRetrace(const std::vector<std::string>& args, const std::filesystem::path& dir, const TempDir& tmp,
               double seconds = 0) {
  std::vector<std::string> argv = {RETRACE_WINDOW};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  host::capture::ChildProcess child(RETRACE_WINDOW, argv, tmp / "stderr.txt", false);
  std::filesystem::current_path(cwd);
  if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    child.signal(SIGTERM);
  }
  int status = child.wait();
  auto bytes = ReadBytes(tmp / "stderr.txt");
  return {status, std::string(bytes.begin(), bytes.end())};
}

TEST(WindowProgram, AnUnknownOptionIsAUsageError) {
  TempDir tmp;
  for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"}, {"--trace"}, {"a", "b"}, {"--gain", "loud"}}) {
    Outcome r = RunRetrace(args, tmp.path, tmp);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.error.find("usage"), std::string::npos) << r.error;
  }
}

TEST(WindowProgram, WithoutAWindowSaysSoInOneLineAndPointsToTheRecorder) {
  TempDir tmp;
  for (const char* var : {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER"}) {
    const char* old = std::getenv(var);
    std::string saved = old ? old : "";
    ::setenv(var, "no-such-driver", 1);
    Outcome r = RunRetrace({}, SHOWGEN_SHOW_DIR, tmp);
    old ? ::setenv(var, saved.c_str(), 1) : ::unsetenv(var);
    EXPECT_EQ(r.status, 3) << var;
    // Libraries may have their say first; the last line is retrace's own, and its only one.
    std::string last = r.error.substr(r.error.rfind('\n', r.error.size() - 2) + 1);
    EXPECT_EQ(last.rfind("retrace: ", 0), 0u) << r.error;
    EXPECT_EQ(r.error.find("retrace: "), r.error.size() - last.size()) << r.error;
    EXPECT_NE(last.find("retrace-record"), std::string::npos) << r.error;
  }
}

TEST(WindowProgram, WithoutADisplayDoesNotPlayInvisibly) {
  TempDir tmp;
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  Outcome r = RunRetrace({}, SHOWGEN_SHOW_DIR, tmp);
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.error.find("retrace: cannot open a window: no display"), std::string::npos) << r.error;
}

TEST(WindowProgram, PlaysTheDefaultShowAndEndsWithItsStatusOnSigterm) {
  XServer x;
  if (!x.running()) GTEST_SKIP() << "needs Xvfb";
  if (!HaveProgram("import")) GTEST_SKIP() << "needs ImageMagick's import";
  TempDir tmp;
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", (tmp / "device.raw").c_str(), 1);
  WindowUnderSanitizers(tmp);
  // The picture once the window has been up three seconds (it opens after a run that
  // maps the show's orders, slower on a busy machine), then SIGTERM.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(SHOWGEN_SHOW_DIR);
  host::capture::ChildProcess child(RETRACE_WINDOW, {RETRACE_WINDOW}, tmp / "stderr.txt", false);
  std::filesystem::current_path(cwd);
  for (int i = 0, seen = 0; i < 600 && seen < 5; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    seen = X11HasWindow(x.display(), "Retrace") ? seen + 1 : 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  XServer::Image shot = x.screenshot(tmp / "shot.ppm");
  child.signal(SIGTERM);
  Outcome r{child.wait(), {}};
  {
    auto err = ReadBytes(tmp / "stderr.txt");
    r.error.assign(err.begin(), err.end());
  }
  for (const char* v : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION", "LSAN_OPTIONS"})
    ::unsetenv(v);
  EXPECT_EQ(r.status, 0) << r.error;
  // Before the show, one line warns of its flashes and names the calm mode.
  const auto said = r.error.find("retrace: ");
  EXPECT_EQ(r.error.find("retrace: warning: the show flashes quickly at times; --calm"), said) << r.error;
  EXPECT_EQ(r.error.find("retrace: ", said + 1), std::string::npos) << r.error;

  // The opening zoom fills a 4:3 picture in the middle of the screen; where it shrinks the
  // picture, the black bytes past its end can make a few rows at the top or bottom black.
  Box box = NonBlack(shot);
  ASSERT_GT(box.width(), 0);
  const double aspect = double(box.width()) / box.height();
  EXPECT_GE(aspect, 4.0 / 3.0 - 0.02) << box.width() << "x" << box.height();
  EXPECT_LE(aspect, 4.0 / 3.0 / 0.95) << box.width() << "x" << box.height();
  EXPECT_NEAR(box.x0 + box.width() / 2.0, shot.width / 2.0, 2);

  auto bytes = ReadBytes(tmp / "device.raw");
  EXPECT_GT(bytes.size(), 48000u * 4 * 2) << "two seconds of sound at least";
  // The device takes its sound in real time: far less than the show's two minutes shows
  // that the signal ended it, however long the machine took to start it.
  EXPECT_LT(bytes.size(), 48000u * 4 * 40) << "played on after its SIGTERM";
  int loud = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) loud += std::abs(std::int16_t(bytes[i] | bytes[i + 1] << 8)) > 1000;
  EXPECT_GT(loud, 1000) << "the music reached the sound device";
}

// A show that ends while loading says why in the window, which stays until it is closed, or
// by itself after some seconds; the status is the loading failure's either way.
TEST(WindowProgram, ABadShowSaysWhyInTheWindowUntilClosedOrSomeSecondsPass) {
  XServer x;
  if (!x.running()) GTEST_SKIP() << "needs Xvfb";
  if (!HaveProgram("import")) GTEST_SKIP() << "needs ImageMagick's import";
  TempDir tmp;
  std::filesystem::copy(SHOWGEN_SHOW_DIR, tmp / "show");
  std::filesystem::resize_file(tmp / "show" / "e.tga", 100);
  ::setenv("DISPLAY", x.display().c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  ::setenv("SDL_RENDER_DRIVER", "software", 1);  // as above: what OpenGL and D-Bus keep is not retrace's
  ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  {
    std::ofstream(tmp / "lsan.supp") << "leak:libdbus-1.so\n";
  }
  ::setenv("LSAN_OPTIONS", ("suppressions=" + (tmp / "lsan.supp").string()).c_str(), 1);
#endif
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };

  // Closed once its text is seen, which it shows until then.
  XServer::Image shot;
  bool closed = false;
  Clock::time_point asked{};
  std::thread closer([&] {
    for (int i = 0; i < 200 && !X11HasWindow(x.display(), "Retrace"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      shot = x.screenshot(tmp / "shot.ppm");
      if (NonBlack(shot).width() > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    asked = Clock::now();
    closed = X11CloseWindow(x.display(), "Retrace");
  });
  Outcome r = RunRetrace({"show", "--no-sound"}, tmp.path, tmp);
  closer.join();
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_NE(r.error.find("ended while loading: show/e.tga ends at byte 100"), std::string::npos) << r.error;
  EXPECT_TRUE(closed) << "the window had gone before it was closed";
  EXPECT_LT(seconds(asked), 3.0) << "the window did not close when asked";
  // The reason in a few lines, in the middle of the window.
  Box text = NonBlack(shot);
  EXPECT_GT(text.width(), 200);
  EXPECT_GT(text.height(), 20);
  EXPECT_LT(text.height(), shot.height / 2);
  EXPECT_NEAR(text.x0 + text.width() / 2.0, shot.width / 2.0, shot.width / 8.0);

  const auto began = Clock::now();
  r = RunRetrace({"show", "--no-sound"}, tmp.path, tmp);
  const double tookAlone = seconds(began);
  for (const char* v : {"SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION", "LSAN_OPTIONS"}) ::unsetenv(v);
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_GE(tookAlone, 5.0);
  EXPECT_LT(tookAlone, 30.0);
}

}  // namespace

#endif
