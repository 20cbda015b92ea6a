// Every way a run ends, with what it leaves: the exit status, what was printed, the exit
// procedures (each once, newest first, or none when the show never got to register them),
// the clock, the timer and the card given back, no file left open. The recorder's cases run
// the built program and look at its outputs and at what is still running afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "demo_fixtures.h"
#include "pc/gf1.h"
#include "player_fixture.h"
#include "timer/timer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fixture::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

// 16 orders at a fast pace, each about 0.63 s: zoom in orders 0 to 2, spark and smear in 3
// to 13, the still picture in 14, the end as order 15 begins. A few notes keep the card busy.
playertest::Song Orders() {
  playertest::Song song;
  song.speed = 1;
  song.tempo = 255;
  for (int i = 0; i < 2; ++i) song.instruments.push_back(playertest::Sample(2000, 40));
  song.patterns.push_back(playertest::PackRows({{0, {playertest::Event{0, 0x40, 2}}}, {40, {playertest::Event{1, 0x44, 2}}}}));
  song.orders = std::vector<std::uint8_t>(16, 0);
  song.orders.push_back(255);
  return song;
}

// The same with a damaged pattern: an event for every field with values out of range, an
// instrument the module lacks, a command beyond Z, a break past the last row, and a count
// word that ends inside an event.
Bytes DamagedPattern() {
  playertest::Song song = Orders();
  Bytes rows = {0xFF, 0xEE, 99, 200, 0xFF, 0xFF, 0,
                0xE0, 0x7F, 2, 255, 19, 0x8F, 0,
                0x81, 3, 99, 0,
                0xA1, 0x40};
  song.patterns.push_back(rows);
  song.patternLength[1] = static_cast<std::uint16_t>(2 + rows.size() - 1);
  song.orders = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 255};
  return song.bytes();
}

class Console : public pc::ConsoleSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  std::string text_;
};

const char* const kSignOff =
    "Retrace: a real-time show for VGA and wavetable sound.\n"
    "Copyright (C) 2026 the Retrace authors. All rights reserved.\n";

// ---- the show in this process ----

enum class Key { None, Loading, Zoom, Smear, Still };

struct InProcessCase {
  const char* name;
  std::function<void(const ScratchDir&)> files;  // the show's directory
  Key key;
  const char* console;
  bool loaded;         // the module was taken
  bool started;        // the show got as far as its exit procedures
  int lastDrawn = -1;  // the effect drawn last, when one was
};

void PrintTo(const InProcessCase& c, std::ostream* os) { *os << c.name; }

void WithModule(const ScratchDir& dir, const Bytes& module) {
  dir.WritePictures();
  fixture::WriteFile(dir / "happo.s3m", module);
}
void Good(const ScratchDir& dir) { WithModule(dir, Orders().bytes()); }

struct Seen {
  std::vector<std::string> exits;
  int draws = 0;
  int lastMode = -1;
  Key key = Key::None;
  bool pressed = false;
} g_seen;

void OnExitProc(Procedure proc) {
  g_seen.exits.push_back(proc == &StopMusic ? "StopMusic" : proc == &TimerRemove ? "TimerRemove" : "other");
}

// A key while the effect asked for is being drawn, in the order range that chooses it.
void OnDraw() {
  ++g_seen.draws;
  g_seen.lastMode = DrawnMode;
  if (g_seen.pressed) return;
  bool now = (g_seen.key == Key::Zoom && DrawnMode == Zoom && CurrentOrder <= 2) ||
             (g_seen.key == Key::Smear && DrawnMode == SparkAndSmear && CurrentOrder >= 5) ||
             (g_seen.key == Key::Still && DrawnMode == StillPicture && CurrentOrder == 14);
  if (now) {
    g_seen.pressed = true;
    pc::Machine::current().pressKey();
  }
}

class Endings : public testing::TestWithParam<InProcessCase> {};

TEST_P(Endings, InProcess) {
  const InProcessCase& c = GetParam();
  ScratchDir dir;
  c.files(dir);
  pc::Machine m(dir.path());
  auto card = std::make_unique<pc::Gf1>();
  pc::Gf1& gf1 = *card;
  m.attach(std::move(card));
  Console console;
  m.setConsole(&console);
  m.setTimeLimit(pc::secondsToTime(200));
  if (c.key == Key::Loading) m.pressKey();
  g_seen = Seen{};
  g_seen.key = c.key;
  ExitProcWatch = OnExitProc;
  DrawWatch = OnDraw;
  pc::RunResult r = m.run(DemoMain);
  ExitProcWatch = nullptr;
  DrawWatch = nullptr;

  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(console.text_, c.console);
  EXPECT_EQ(ModuleLoaded, c.loaded);
  if (c.started) {
    EXPECT_EQ(g_seen.exits, (std::vector<std::string>{"StopMusic", "TimerRemove"}));
  } else {
    EXPECT_TRUE(g_seen.exits.empty());
    EXPECT_EQ(g_seen.draws, 0);
  }
  if (c.key == Key::Loading) {
    EXPECT_EQ(g_seen.draws, 1);
  } else if (c.key != Key::None) {
    EXPECT_TRUE(g_seen.pressed);
  }
  if (c.lastDrawn >= 0) {
    EXPECT_EQ(g_seen.lastMode, c.lastDrawn);
  }
  // The key that ended the show is still waiting; nothing else put one there.
  EXPECT_EQ(m.bios().word(pc::Bios::kKeyHead) != m.bios().word(pc::Bios::kKeyTail), c.key != Key::None);

  // What the exit procedures give back, or what was never taken.
  EXPECT_EQ(m.vga().mode(), 3);
  EXPECT_EQ(m.dos().vector(8), &pc::Bios::clockHandler);
  EXPECT_EQ(m.pit().mode(), 3);
  EXPECT_EQ(m.pit().reload(), 65536u);
  for (int s = 1; s < TimerSlotCount; ++s) EXPECT_EQ(TimerSlots[s].Period, 0) << "slot " << s;
  EXPECT_EQ(gf1.activeVoices(), 14);
  EXPECT_EQ(m.dos().openFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Show, Endings,
    testing::Values(
        InProcessCase{"KeyDuringLoading", Good, Key::Loading, "", true, true},
        InProcessCase{"KeyDuringZoom", Good, Key::Zoom, "", true, true, Zoom},
        InProcessCase{"KeyDuringSmear", Good, Key::Smear, "", true, true, SparkAndSmear},
        InProcessCase{"KeyDuringStill", Good, Key::Still, "", true, true, StillPicture},
        InProcessCase{"ShowsOwnEnd", Good, Key::None, kSignOff, true, true, StillPicture},
        InProcessCase{"MissingPicture",
                      [](const ScratchDir& d) {
                        Good(d);
                        fs::remove(d / "e.tga");
                      },
                      Key::None, "", true, false},
        InProcessCase{"ShortPicture",
                      [](const ScratchDir& d) {
                        Good(d);
                        Bytes p = fixture::NumberedPicture(3);
                        p.pop_back();
                        fixture::WriteFile(d / "löytö.tga", p);
                      },
                      Key::None, "", true, false},
        // Without a module the show runs silent, its song position counting on.
        InProcessCase{"MissingModule", [](const ScratchDir& d) { d.WritePictures(); }, Key::None, kSignOff, false, true,
                      StillPicture},
        InProcessCase{"ForeignModule",
                      [](const ScratchDir& d) {
                        Bytes b = Orders().bytes();
                        b[47] = 'N';  // "SCRN"
                        WithModule(d, b);
                      },
                      Key::Smear, "", false, true, SparkAndSmear},
        InProcessCase{"ModuleEndsInItsOrderList",
                      [](const ScratchDir& d) {
                        Bytes b = Orders().bytes();
                        b.resize(96 + 3);
                        WithModule(d, b);
                      },
                      Key::None, "", false, false},
        InProcessCase{"ModuleEndsInItsSamples",
                      [](const ScratchDir& d) {
                        Bytes b = Orders().bytes();
                        b.resize(b.size() - 1000);
                        WithModule(d, b);
                      },
                      Key::None, "", false, false},
        InProcessCase{"DamagedPattern", [](const ScratchDir& d) { WithModule(d, DamagedPattern()); }, Key::None,
                      kSignOff, true, true, StillPicture}),
    [](const testing::TestParamInfo<InProcessCase>& i) { return std::string(i.param.name); });

#ifdef RETRACE_RECORD

// ---- the recorder, as a user runs it ----

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

// Every name in the folder, hidden ones included.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Processes whose command line names the folder: a child the recorder left behind.
std::vector<std::string> ProcessesNaming(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = Slurp(e.path() / "cmdline");
    if (cmdline.find(dir.string()) != std::string::npos) out.push_back(pid);
  }
  return out;
}

// ffprobe's streams: "codec,type[,rate,channels]" lines and the duration in seconds.
struct Probe {
  std::string streams;
  double seconds = 0;
};

Probe FfProbe(const fs::path& file, const ScratchDir& dir) {
  fs::path out = dir / "probe.txt";
  std::string command = "ffprobe -v error -show_entries stream=codec_type,codec_name,channels,sample_rate:format=duration -of csv=p=0 " +
                        file.string() + " >" + out.string() + " 2>&1";
  Probe p;
  if (std::system(command.c_str()) != 0) return p;
  for (const std::string& line : Lines(out)) {
    if (line.find(',') == std::string::npos)
      p.seconds = std::stod(line);
    else
      p.streams += line + "\n";
  }
  fs::remove(out);
  return p;
}

enum class Stop { None, SigintToGroup, SigtermToRecorder };

struct RecorderCase {
  const char* name;
  Stop stop;
  bool module;         // the Orders module: the show ends by itself in 10 s; without, in 115 s
  std::string outputs;  // recorder options, with DIR for the scratch folder
  int status;
  const char* out;     // standard output
  bool oneErrorLine;   // standard error: one line from the recorder, else nothing
  std::vector<std::string> left;  // what the folder holds afterwards, besides the show's files
};

void PrintTo(const RecorderCase& c, std::ostream* os) { *os << c.name; }

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

class RecorderEndings : public testing::TestWithParam<RecorderCase> {};

TEST_P(RecorderEndings, OutputsAreWholeAndNothingIsLeft) {
  const RecorderCase& c = GetParam();
  const bool video = c.outputs.find("--video") != std::string::npos;
  if ((video || c.status == 0) && std::system("command -v ffprobe >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  fs::path show = dir / "show";
  fs::create_directory(show);
  for (int n = 1; n <= 4; ++n) fixture::WriteFile(show / fixture::kPictureFiles[n - 1], fixture::NumberedPicture(n));
  if (c.module) fixture::WriteFile(show / "happo.s3m", Orders().bytes());

  std::vector<std::string> args = {RETRACE_RECORD, "--dir", show.string(), "--quiet"};
  std::istringstream words(Replace(c.outputs, "DIR", dir.path().string()));
  for (std::string w; words >> w;) args.push_back(w);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A process group of its own, as a shell gives a command it starts, with the usual signals.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);

  using namespace std::chrono_literals;
  if (c.stop != Stop::None) {
    // Once the show is well under way: its trace has reached the disk.
    auto deadline = std::chrono::steady_clock::now() + 120s;
    bool running = false;
    while (!running && std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with(".t.jsonl.partial") && fs::file_size(e.path()) > 0) running = true;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(running);
    if (c.stop == Stop::SigintToGroup)
      ::kill(-pid, SIGINT);  // Ctrl+C at a terminal
    else
      ::kill(pid, SIGTERM);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), c.status);
  EXPECT_EQ(Slurp(dir / "stdout"), c.out);
  std::string err = Slurp(dir / "stderr");
  if (c.oneErrorLine) {
    EXPECT_TRUE(err.starts_with("retrace-record: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  } else {
    EXPECT_EQ(err, "");
  }
  fs::remove(dir / "stdout");
  fs::remove(dir / "stderr");

  // Nothing but the finished outputs, and nothing still running on their behalf.
  std::vector<std::string> left = c.left;
  left.push_back("show");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Names(dir.path()), left);
  EXPECT_EQ(Names(show).size(), c.module ? 5u : 4u);
  EXPECT_EQ(ProcessesNaming(dir.path()), std::vector<std::string>{});
  if (c.status != 0) return;

  // The trace runs to its end: a key (the user's, or the signal's), the exit procedures.
  std::vector<std::string> trace = Lines(dir / "t.jsonl");
  ASSERT_GE(trace.size(), 4u);
  EXPECT_TRUE(trace.back().starts_with(R"({"ev":"end",)")) << trace.back();
  EXPECT_TRUE(trace.back().ends_with(R"(,"code":0})")) << trace.back();
  std::vector<std::string> exits, keys;
  for (const std::string& line : trace) {
    if (line.starts_with(R"({"ev":"exit")")) exits.push_back(line.substr(line.find("proc")));
    if (line.starts_with(R"({"ev":"key")")) keys.push_back(line);
  }
  EXPECT_EQ(exits, (std::vector<std::string>{R"(proc":"StopMusic"})", R"(proc":"TimerRemove"})"}));
  EXPECT_EQ(keys.size(), c.stop == Stop::None ? 0u : 1u);
  const std::string& end = trace.back();
  const double seconds = std::stod(end.substr(end.find("\"tick\":") + 7)) / 1193182.0;
  if (c.stop != Stop::None) {
    EXPECT_LT(seconds, 100);  // well before the show's own end
  }

  // The sound and the video play, for as long as the run lasted.
  Probe wav = FfProbe(dir / "s.wav", dir);
  EXPECT_EQ(wav.streams, "pcm_s16le,audio,48000,2\n");
  EXPECT_NEAR(wav.seconds, seconds, 0.01);
  if (video) {
    Probe mp4 = FfProbe(dir / "v.mp4", dir);
    EXPECT_EQ(mp4.streams, "h264,video\naac,audio,48000,2\n");
    EXPECT_NEAR(mp4.seconds, seconds, 0.05);
  }
}

const std::string kAll = "--wav DIR/s.wav --video DIR/v.mp4 --trace DIR/t.jsonl";

INSTANTIATE_TEST_SUITE_P(
    Record, RecorderEndings,
    testing::Values(
        RecorderCase{"SigintToTheGroup", Stop::SigintToGroup, false, kAll, 0, "", false, {"s.wav", "t.jsonl", "v.mp4"}},
        RecorderCase{"SigtermToTheRecorder", Stop::SigtermToRecorder, false, kAll, 0, "", false, {"s.wav", "t.jsonl", "v.mp4"}},
        RecorderCase{"ShowsOwnEnd", Stop::None, true, "--wav DIR/s.wav --trace DIR/t.jsonl", 0, kSignOff, false,
                     {"s.wav", "t.jsonl"}},
        RecorderCase{"OutputUnwritableFromTheStart", Stop::None, true, "--trace DIR/t.jsonl --wav DIR/show/e.tga/s.wav", 2, "",
                     true, {}},
        RecorderCase{"OutputFailsWhileTheShowRuns", Stop::None, true, "--wav DIR/s.wav --video DIR/v.mp4 --trace /dev/full",
                     2, "", true, {}}),
    [](const testing::TestParamInfo<RecorderCase>& i) { return std::string(i.param.name); });

#endif  // RETRACE_RECORD

}  // namespace
