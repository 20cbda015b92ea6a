// The window's trace against the recorder's for the same show. The window runs in virtual
// time, paced by its sound, so the two are the same, event for event and time for time.
// The checks after that one hold for any host-timed run too: the same frame callbacks,
// draws, rows and notes in the same order, whatever the times. What
// the clock interrupt reports (frame callbacks, rows, notes) and what the main loop reports
// (draws, then the exit procedures) are two streams, each in its own order: in virtual time a
// draw takes no time at all, in host time it takes the host's, so a fast song's rows may
// come before a draw in one and after it in the other. Each kind of event is compared as a
// stream of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <map>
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
  // Strikes of the instruments the effects follow: flashes, inversions, zoom cut-ins.
  const playertest::Song song = playertest::FastSong(playertest::PackRows({{0, {playertest::Event{0, 0x40, 7}}},
                                                                           {16, {playertest::Event{1, 0x40, 3}}},
                                                                           {32, {playertest::Event{2, 0x40, 10}}},
                                                                           {48, {playertest::Event{3, 0x40, 4}}}}));
  fixture::WriteFile(dir / "happo.s3m", song.bytes());
}

// The events of the kinds given, in order, without their times.
std::vector<Event> Stream(const std::vector<Event>& trace, std::initializer_list<const char*> kinds) {
  std::vector<Event> out;
  for (Event e : trace) {
    if (std::none_of(kinds.begin(), kinds.end(), [&](const char* k) { return e.at("ev") == k; })) continue;
    e.erase("tick");
    out.push_back(e);
  }
  return out;
}

// How many frame callbacks come after the song's end: the first row tick with no pattern.
std::size_t FramesAfterSongEnd(const std::vector<Event>& trace) {
  std::size_t after = 0;
  bool ended = false;
  for (const Event& e : trace) {
    ended |= e.at("ev") == "row" && e.at("pattern") == "null";
    after += ended && e.at("ev") == "frame";
  }
  return after;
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
  std::size_t agree = 0;
  while (agree < shown.size() && agree < recorded.size() && shown[agree] == recorded[agree]) ++agree;
  EXPECT_TRUE(agree == shown.size() && agree == recorded.size())
      << "the window's trace parts from the recorder's at event " << agree << " of " << shown.size() << " and " << recorded.size();
  EXPECT_EQ(shown.front().at("ev"), "start");
  EXPECT_EQ(shown.back().at("ev"), "end");
  // The music's rows and notes: the same, one for one.
  // The row ticks go on after the song's end until the main loop sees it, as the frame
  // callbacks below do: the longer run's extra ones play no pattern.
  const std::vector<Event> rows = Stream(recorded, {"row"}), notes = Stream(recorded, {"note"});
  const std::vector<Event> shownRows = Stream(shown, {"row"});
  ASSERT_GT(rows.size(), 500u);
  const std::size_t commonRows = std::min(rows.size(), shownRows.size());
  EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + commonRows, shownRows.begin()));
  for (const auto* longerRows : {&rows, &shownRows})
    for (std::size_t i = commonRows; i < longerRows->size(); ++i)
      EXPECT_EQ((*longerRows)[i].at("pattern"), "null") << "row tick " << i << " of " << longerRows->size();
  EXPECT_TRUE(Stream(shown, {"note"}) == notes);
  EXPECT_TRUE(Stream(shown, {"exit"}) == Stream(recorded, {"exit"}));
  // The frame callbacks: each with the same count and clock. What one saw can differ where a
  // row lands just before it in one run and just after in the other: the host's time moves
  // the moment the callback re-times its slot by microseconds. They run on until the main
  // loop sees that the song has ended, which in host time may be a frame sooner (a draw that
  // the end overtook) or some later (a stalled main loop): the run with more has its extra
  // callbacks after the song's end.
  const std::vector<Event> frames = Stream(recorded, {"frame"}), shownFrames = Stream(shown, {"frame"});
  const std::size_t common = std::min(frames.size(), shownFrames.size());
  const auto& longer = shownFrames.size() > frames.size() ? shown : recorded;
  EXPECT_GE(FramesAfterSongEnd(longer), std::max(frames.size(), shownFrames.size()) - common)
      << shownFrames.size() << " frame callbacks against the recorder's " << frames.size();
  std::size_t differ = 0;
  for (std::size_t i = 0; i < common; ++i) {
    ASSERT_EQ(shownFrames[i].at("n"), frames[i].at("n"));
    ASSERT_EQ(shownFrames[i].at("time"), frames[i].at("time"));
    differ += shownFrames[i] != frames[i];
  }
  EXPECT_LE(differ, common / 100) << differ << " of " << frames.size() << " frame callbacks saw otherwise";

  // A host that stalls for longer than a frame lets the main loop draw once for two frame
  // callbacks, and in host time a callback may also run after the main loop took its frame
  // count and clock but before it took the mode and picture: that draw shows a later
  // callback's choice with its own frame's clock. Either way the smear's feedback then goes
  // its own way, so the streams agree only up to there; but every draw keeps its frame's
  // clock, shows what a callback since chose, and a zoom or still drawn with the recorder's
  // choice for the same frame is the recorder's to the byte.
  const std::vector<Event> fromWindow = Stream(shown, {"draw"}), fromRecorder = Stream(recorded, {"draw"});
  ASSERT_FALSE(fromWindow.empty());
  const auto choice = [](const Event& e) { return e.at("mode") + "/" + (e.at("mode") == "0" ? "0" : e.at("picture")); };
  std::map<std::string, const Event*> recorderDraw;
  for (const Event& e : fromRecorder) recorderDraw[e.at("n")] = &e;
  std::map<std::string, std::size_t> windowFrame;
  for (std::size_t k = 0; k < shownFrames.size(); ++k) windowFrame[shownFrames[k].at("n")] = k;
  std::size_t later = 0, same = 0;
  for (std::size_t j = 0; j < fromWindow.size(); ++j) {
    const Event& w = fromWindow[j];
    ASSERT_TRUE(windowFrame.count(w.at("n"))) << "draw " << j << " for frame " << w.at("n");
    // Past the recorder's last callback, only the window's own callbacks tell.
    const Event* r = recorderDraw.count(w.at("n")) ? recorderDraw[w.at("n")] : nullptr;
    EXPECT_TRUE(r || windowFrame[w.at("n")] >= common) << "draw " << j << " for frame " << w.at("n");
    if (r) {
      EXPECT_EQ(w.at("time"), r->at("time")) << "draw " << j;
    }
    // The callbacks from its own frame's up to the one the next draw is for.
    const std::size_t first = windowFrame[w.at("n")];
    const std::size_t last = j + 1 < fromWindow.size() && windowFrame.count(fromWindow[j + 1].at("n"))
                                 ? windowFrame[fromWindow[j + 1].at("n")]
                                 : shownFrames.size() - 1;
    bool chosen = false;
    for (std::size_t k = first; k <= last && !chosen; ++k) chosen = choice(shownFrames[k]) == choice(w);
    EXPECT_TRUE(chosen) << "draw " << j << " shows " << choice(w) << ", which no callback since its frame chose";
    later += choice(shownFrames[first]) != choice(w);
    if (r && w.at("mode") != "0" && choice(w) == choice(*r)) {
      EXPECT_TRUE(w == *r) << "draw " << j << " of " << fromRecorder.size() << " differs for the same frame and picture";
      ++same;
    }
  }
  EXPECT_GT(same, fromWindow.size() / 10) << "too few zooms and stills to compare";
  std::size_t i = 0;
  while (i < fromWindow.size() && i < fromRecorder.size() && fromWindow[i] == fromRecorder[i]) ++i;
  if (i < fromRecorder.size() && i < fromWindow.size()) {
    EXPECT_TRUE(fromWindow[i].at("n") != fromRecorder[i].at("n") || choice(fromWindow[i]) != choice(fromRecorder[i]) ||
                differ > 0)
        << "draw " << i << " of " << fromRecorder.size() << " differs for the same frame (" << later
        << " draws showed a later callback's choice)";
  }
}

}  // namespace

#endif
