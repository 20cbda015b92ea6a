// A stretch of the show recorded with --from and --to is, byte for byte, what a whole run
// records for it: the sound's samples, the trace's events and the frames.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "trace_reader.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
  int status;
  std::string err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Ran Record(const fixture::ScratchDir& dir, const std::string& args) {
  const fs::path err = dir / "stderr";
  const std::string command = std::string(RETRACE_RECORD) + " " + SHOWGEN_SHOW_DIR + " --quiet " + args + " >/dev/null 2>" + err.string();
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(err)};
}

// The WAV file's sample data.
std::string WavData(const fs::path& p) {
  const std::string b = Slurp(p);
  const std::size_t at = b.find("data");
  EXPECT_NE(at, std::string::npos);
  return at == std::string::npos ? "" : b.substr(at + 8);
}

std::vector<std::string> Lines(const fs::path& p) {
  std::ifstream f(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

double Tick(const std::string& line) { return std::stod(line.substr(line.find("\"tick\":") + 7)); }

TEST(RecordStretch, SoundAndTraceAreTheWholeRunsForTheStretch) {
  fixture::ScratchDir dir;
  ASSERT_EQ(Record(dir, "--wav " + (dir / "all.wav").string() + " --trace " + (dir / "all.jsonl").string()).status, 0);
  const std::string all = WavData(dir / "all.wav");
  const std::vector<std::string> whole = Lines(dir / "all.jsonl");
  struct Stretch {
    const char* args;
    bool toTheEnd;
  };
  for (auto [stretch, toTheEnd] : {Stretch{"--from 20.3 --to o9", false}, Stretch{"--from o4 --to 1:05.5", false}, Stretch{"--from 1:50", true}}) {
    SCOPED_TRACE(stretch);
    const Ran r = Record(dir, std::string(stretch) + " --wav " + (dir / "part.wav").string() + " --trace " + (dir / "part.jsonl").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> part = Lines(dir / "part.jsonl");
    ASSERT_GT(part.size(), 100u);
    ASSERT_NE(part[1].find("\"ev\":\"display\""), std::string::npos) << "the stretch begins with a frame: " << part[1];
    // Every event of the whole run from the stretch's first frame to its end, and only those.
    const double from = Tick(part[1]), to = Tick(part.back());
    std::vector<std::string> expected;
    for (std::size_t i = 1; i + 1 < whole.size(); ++i)
      if (Tick(whole[i]) >= from && (toTheEnd || Tick(whole[i]) < to)) expected.push_back(whole[i]);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), part.begin() + 1, part.end() - 1) && expected.size() == part.size() - 2)
        << expected.size() << " events expected, " << part.size() - 2 << " recorded";
    // The sound from the first frame's moment to the end. The trace gives the moment in
    // ticks of the 1,193,182 Hz timer, a twelfth of the machine's time: to a frame of sound.
    const std::string sound = WavData(dir / "part.wav");
    const auto first = static_cast<std::size_t>(std::llround(from / 1193182.0 * 48000));
    const auto frames = static_cast<std::size_t>(std::llround(to / 1193182.0 * 48000)) - first;
    ASSERT_NEAR(static_cast<double>(sound.size()) / 4, static_cast<double>(frames), 1.0);
    int matches = 0;
    for (std::size_t at = first - 1; at <= first + 1; ++at) matches += all.compare(4 * at, sound.size(), sound) == 0;
    EXPECT_EQ(matches, 1) << "the sound is not the whole run's from about frame " << first;
  }
}

TEST(RecordStretch, FramesAreTheWholeRunsFrames) {
  fixture::ScratchDir dir;
  ASSERT_EQ(Record(dir, "--seconds 2.2 --frames " + (dir / "all").string()).status, 0);
  ASSERT_EQ(Record(dir, "--from 1.5 --to 1.6 --frames " + (dir / "part").string()).status, 0);
  // 1.5 s is between frames 105 and 106 (70.086 a second): the stretch's first is 106.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "part")) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 7u);
  for (int n = 0; n < 7; ++n) {
    char mine[32], theirs[32];
    std::snprintf(mine, sizeof mine, "frame-%06d.png", n);
    std::snprintf(theirs, sizeof theirs, "frame-%06d.png", n + 106);
    EXPECT_EQ(Slurp(dir / "part" / mine), Slurp(dir / "all" / theirs)) << mine;
  }
}

TEST(RecordStretch, MomentsThatNameNoStretchAreRefused) {
  fixture::ScratchDir dir;
  struct Case {
    const char* args;
    const char* says;
  };
  for (const Case& c : {Case{"--from soon", "--from: a moment is seconds"}, Case{"--to -3", "--to: a moment is"},
                        Case{"--from 30 --to 20", "--to must come after --from"}, Case{"--from o9 --to o8", "--to must come after --from"},
                        Case{"--from o200", "never plays order 200"}, Case{"--from 900", "the show ends at"},
                        Case{"--from 1:75", "a moment is"}, Case{"--from 0x10", "--from: a moment is"},
                        Case{"--from 1e9", "the show ends at"}, Case{"--from 99999999999999999999", "the show ends at"},
                        Case{"--from o15", "the show ends at"}, Case{"--from 120.39", "the show ends at"},
                        Case{"--from 10 --seconds 5", "--seconds presses at 5.0 s ends the show before"},
                        Case{"--from o2 --key-at 1", "--key-at presses at 1.0 s ends the show before"},
                        Case{"--to 0", "--to must come after the show's start"}, Case{"--seconds o3", "--seconds takes seconds or M:SS"},
                        Case{"--key-at inf", "--key-at: a moment is"}, Case{"--key-at 1e308", "later than any show runs"}}) {
    const Ran r = Record(dir, std::string(c.args) + " --wav " + (dir / "x.wav").string());
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "x.wav")) << c.args;
  }
}

}  // namespace

namespace {

// The overlay burnt into a stretch: the decoded frame has the overlay's shaded text at the
// top left where the plain recording has the picture, and the same picture in the middle.
TEST(RecordOverlay, IsBurntIntoTheVideoAndNeedsOne) {
  fixture::ScratchDir dir;
  const Ran bad = Record(dir, "--overlay --wav " + (dir / "x.wav").string());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--overlay"), std::string::npos) << bad.err;
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
  for (const char* name : {"plain", "overlay"}) {
    const std::string args = std::string(std::string(name) == "overlay" ? "--overlay " : "") + "--from 40 --to 41 --video " +
                             (dir / (std::string(name) + ".mkv")).string();
    ASSERT_EQ(Record(dir, args).status, 0) << name;
    const std::string decode = "ffmpeg -loglevel error -i " + (dir / (std::string(name) + ".mkv")).string() +
                               " -frames:v 1 -f rawvideo -pix_fmt gray " + (dir / (std::string(name) + ".gray")).string();
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
  }
  const std::string plain = Slurp(dir / "plain.gray"), burnt = Slurp(dir / "overlay.gray");
  ASSERT_EQ(plain.size(), 1600u * 1200u);
  ASSERT_EQ(burnt.size(), plain.size());
  auto region = [](const std::string& g, int x0, int y0, int w, int h) {
    long differ = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) differ += static_cast<unsigned char>(g[static_cast<std::size_t>(y) * 1600 + x]);
    return differ / (w * h);
  };
  // The first line of text, white on shade: a different mean brightness from the picture's.
  EXPECT_GT(std::abs(region(burnt, 10, 10, 400, 30) - region(plain, 10, 10, 400, 30)), 10);
  EXPECT_LE(std::abs(region(burnt, 900, 500, 300, 200) - region(plain, 900, 500, 300, 200)), 2);
}

}  // namespace
