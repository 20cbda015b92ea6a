// The window's trace against the recorder's for the same show: the same frame callbacks,
// draws, rows and notes in the same order; only the times differ, as host time does. What
// the clock interrupt reports (frame callbacks, rows, notes) and what the main loop reports
// (draws, then the exit procedures) are two streams, each in its own order: in virtual time a
// draw takes no time at all, in host time it takes the host's, so a fast song's rows may
// come before a draw in one and after it in the other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "host_xserver.h"
#include "player_fixture.h"
#include "trace_reader.h"

#if defined(RETRACE_WINDOW) && defined(RETRACE_RECORD)

namespace {

// About 0.63 s an order: the show ends by itself in ten seconds, through every effect.
void WriteShortShow(const fixture::ScratchDir& dir) {
  dir.WritePictures();
  playertest::Song song;
  song.speed = 1;
  song.tempo = 255;
  for (int i = 0; i < 10; ++i) song.instruments.push_back(playertest::Sample(2000, 40));
  // Strikes of the instruments the effects follow: flashes, inversions, zoom cut-ins.
  song.patterns.push_back(playertest::PackRows({{0, {playertest::Event{0, 0x40, 7}}},
                                                {16, {playertest::Event{1, 0x40, 3}}},
                                                {32, {playertest::Event{2, 0x40, 10}}},
                                                {48, {playertest::Event{3, 0x40, 4}}}}));
  song.orders = std::vector<std::uint8_t>(15, 0);  // orders 0 to 14, as the show plays them
  song.orders.push_back(255);
  fixture::WriteFile(dir / "happo.s3m", song.bytes());
}

// The events of one stream, without their times.
std::vector<Event> Stream(const std::vector<Event>& trace, bool interrupt) {
  std::vector<Event> out;
  for (Event e : trace) {
    const std::string& ev = e.at("ev");
    const bool fromInterrupt = ev == "frame" || ev == "row" || ev == "note";
    const bool fromLoop = ev == "draw" || ev == "exit";
    if (interrupt ? !fromInterrupt : !fromLoop) continue;
    e.erase("tick");
    out.push_back(e);
  }
  return out;
}

TEST(WindowTrace, HoldsTheRecordersEventsInTheSameOrder) {
  XServer x;
  if (!x.running()) GTEST_SKIP() << "needs Xvfb";
  fixture::ScratchDir dir;
  WriteShortShow(dir);
  std::string env = "DISPLAY=" + x.display() + " SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + (dir / "device.raw").string();
#if defined(__SANITIZE_ADDRESS__)
  // As for the window's other runs: the drivers' own allocations are not retrace's.
  std::ofstream(dir / "lsan.supp") << "leak:libdbus-1.so\n";
  env += " SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 LSAN_OPTIONS=suppressions=" + (dir / "lsan.supp").string();
#endif
  const std::string window = "cd " + dir.path().string() + " && env " + env + " " + RETRACE_WINDOW + " --trace " +
                             (dir / "window.jsonl").string() + " >/dev/null 2>" + (dir / "window.err").string();
  ASSERT_EQ(std::system(window.c_str()), 0) << ReadBytes(dir / "window.err").size() << " bytes on standard error";
  const std::string recorder = std::string(RETRACE_RECORD) + " --quiet --dir " + dir.path().string() + " --trace " +
                               (dir / "recorder.jsonl").string() + " >/dev/null";
  ASSERT_EQ(std::system(recorder.c_str()), 0);

  const std::vector<Event> shown = ReadTrace(dir / "window.jsonl"), recorded = ReadTrace(dir / "recorder.jsonl");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().at("ev"), "start");
  EXPECT_EQ(shown.back().at("ev"), "end");
  std::vector<Event> callbacks = Stream(recorded, true);
  ASSERT_GT(callbacks.size(), 1000u);
  EXPECT_TRUE(Stream(shown, true) == callbacks) << "the frame callbacks, rows and notes";

  // A host that stalls for longer than a frame lets the main loop draw once for two frame
  // callbacks, and the smear's feedback then goes its own way: the draws agree up to there.
  const std::vector<Event> fromWindow = Stream(shown, false), fromRecorder = Stream(recorded, false);
  std::size_t i = 0;
  while (i < fromWindow.size() && i < fromRecorder.size() && fromWindow[i] == fromRecorder[i]) ++i;
  if (i < fromRecorder.size()) {
    ASSERT_LT(i, fromWindow.size());
    EXPECT_EQ(fromWindow[i].at("ev"), "draw");
    EXPECT_NE(fromWindow[i].at("n"), fromRecorder[i].at("n")) << "draw " << i << " of " << fromRecorder.size()
                                                              << " differs for the same frame";
  }
}

}  // namespace

#endif
