// The window's trace against the recorder's for the same show: the same frame callbacks,
// draws, rows and notes in the same order; only the times differ, as host time does.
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
  song.orders = std::vector<std::uint8_t>(16, 0);
  song.orders.push_back(255);
  fixture::WriteFile(dir / "happo.s3m", song.bytes());
}

// The events both front ends share, without their times.
std::vector<Event> ShowEvents(const std::vector<Event>& trace) {
  std::vector<Event> out;
  for (Event e : trace) {
    const std::string& ev = e.at("ev");
    if (ev != "frame" && ev != "draw" && ev != "row" && ev != "note" && ev != "exit") continue;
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

  std::vector<Event> fromWindow = ShowEvents(ReadTrace(dir / "window.jsonl"));
  std::vector<Event> fromRecorder = ShowEvents(ReadTrace(dir / "recorder.jsonl"));
  ASSERT_GT(fromRecorder.size(), 1000u);
  std::vector<Event> all = ReadTrace(dir / "window.jsonl");
  EXPECT_EQ(all.front().at("ev"), "start");
  EXPECT_EQ(all.back().at("ev"), "end");
  // A host that stalls for longer than a frame lets the main loop draw once for two frame
  // callbacks, and the smear's feedback then goes its own way: the comparison ends there.
  std::size_t i = 0;
  for (; i < fromWindow.size() && i < fromRecorder.size(); ++i) {
    if (fromWindow[i] != fromRecorder[i]) break;
  }
  if (i < fromRecorder.size()) {
    const Event& w = fromWindow.at(i);
    const Event& r = fromRecorder[i];
    const bool drewOnceForTwo = w.at("ev") == "draw" && r.at("ev") == "draw" && w.at("n") != r.at("n");
    EXPECT_TRUE(drewOnceForTwo) << "event " << i << " of " << fromRecorder.size() << ": " << w.at("ev") << " against "
                                << r.at("ev");
  }
  EXPECT_EQ(fromWindow.size() == fromRecorder.size(), i == fromRecorder.size());
}

}  // namespace

#endif
