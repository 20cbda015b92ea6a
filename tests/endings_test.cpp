// Every way a run ends, with what it leaves: the exit status, what was printed, the exit
// procedures (each once, newest first, or none when the show never got to register them),
// the clock, the timer and the card given back, no file left open. The front ends' cases
// run the built programs, the window under a private X server, and look at what they wrote
// and at what is still running afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "demo_fixtures.h"
#ifdef RETRACE_RECORD
#include "host_tools.h"
#endif
#ifdef RETRACE_WINDOW
#include "host_x11.h"
#include "host_xserver.h"
#endif
#include "pc/gf1.h"
#include "player_fixture.h"
#include "test_host.h"
#include "host/run/run_show.h"
#include "timer/timer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fixture::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

// 16 orders at a fast pace, each about 0.63 s: zoom in orders 0 to 2, spark and smear in 3
// to 13, the still picture in 14, the end as order 15 begins. A few notes keep the card busy.
playertest::Song Orders() {
  return playertest::FastSong(
      playertest::PackRows({{0, {playertest::Event{0, 0x40, 2}}}, {40, {playertest::Event{1, 0x44, 2}}}}), 15, 2);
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

void OnTrace(const pc::TraceRecord& record) {
  if (const auto* e = std::get_if<pc::TraceExitProc>(&record)) g_seen.exits.push_back(e->name);
  const auto* d = std::get_if<pc::TraceDraw>(&record);
  if (!d) return;
  // A key while the effect asked for is being drawn, in the order range that chooses it.
  ++g_seen.draws;
  g_seen.lastMode = d->mode;
  if (g_seen.pressed) return;
  bool now = (g_seen.key == Key::Zoom && d->mode == Zoom && CurrentOrder <= 2) ||
             (g_seen.key == Key::Smear && d->mode == SparkAndSmear && CurrentOrder >= 5) ||
             (g_seen.key == Key::Still && d->mode == StillPicture && CurrentOrder == 14);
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
  TestHost console;
  console.onTrace = OnTrace;
  host::Show show({dir.path()}, console);
  pc::Machine& m = show.machine();
  pc::Gf1& gf1 = *show.card();
  m.setTimeLimit(pc::secondsToTime(200));
  if (c.key == Key::Loading) m.pressKey();
  g_seen = Seen{};
  g_seen.key = c.key;
  pc::RunResult r = show.run();

  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(console.text, c.console);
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
  EXPECT_EQ(m.vector(8), &pc::Machine::biosClockHandler);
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

#if defined(RETRACE_RECORD) || defined(RETRACE_WINDOW)

// ---- the front ends, as a user runs them ----

using namespace std::chrono_literals;

// A process's /proc files vanish with it, mid-read too (the stream then throws): empty.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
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

// Processes that name the folder on their command line or work in it: whatever a front end
// left behind.
std::vector<std::string> ProcessesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cwd = fs::read_symlink(e.path() / "cwd", ec).string();
    if (Slurp(e.path() / "cmdline").find(dir.string()) != std::string::npos || (!ec && cwd.starts_with(dir.string())))
      out.push_back(pid + " " + Slurp(e.path() / "comm"));
  }
  return out;
}

// The video's ffmpeg runs on a recorder's behalf (working in dir): its segment encoders, and
// the run that joins them.
struct VideoRuns {
  int encoders = 0;
  bool joining = false;
  int starting = 0;  // children not yet running their program: the recorder's command line still
};
VideoRuns VideoRunsIn(const fs::path& dir) {
  VideoRuns r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string cwd = fs::read_symlink(e.path() / "cwd", ec).string();
    if (ec || !cwd.starts_with(dir.string())) continue;
    const std::string cmdline = Slurp(e.path() / "cmdline");
    r.encoders += cmdline.find("rawvideo") != std::string::npos;
    r.joining = r.joining || cmdline.find("concat") != std::string::npos;
    r.starting += cmdline.find("retrace-record") != std::string::npos;
  }
  return r;
}

// A front end started as a shell starts a command: a process group of its own, the usual
// signal dispositions, its output in files beside the show.
class FrontEnd {
 public:
  FrontEnd(std::vector<std::string> args, const fs::path& cwd, const fs::path& outputs, const std::vector<std::string>& env = {})
      : out_(outputs / "stdout"), err_(outputs / "stderr") {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    env_ = env;
    for (char** e = environ; *e; ++e) env_.emplace_back(*e);  // the first of a name counts
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addchdir_np(&files, cwd.c_str());
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (posix_spawn(&pid_, argv[0], &files, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }
  ~FrontEnd() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

  void signalGroup(int s) { ::kill(-pid_, s); }  // as the terminal's Ctrl+C does
  void signal(int s) { ::kill(pid_, s); }

  // The exit status, or -1 for a death by signal or no end within the time given.
  int wait(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (::waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string out() const { return Slurp(out_); }
  std::string err() const { return Slurp(err_); }
  void removeOutput() const {
    fs::remove(out_);
    fs::remove(err_);
  }

 private:
  fs::path out_, err_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
};

// A show without a module: silent, ending by itself only after nearly two minutes.
fs::path LongShow(const ScratchDir& dir) {
  fs::path show = dir / "show";
  fs::create_directory(show);
  for (int n = 1; n <= 4; ++n) fixture::WriteFile(show / fixture::kPictureFiles[n - 1], fixture::NumberedPicture(n));
  return show;
}

// What the front ends say of a show without its module, before it plays in silence: not
// what these runs look at.
std::string WithoutShowFindings(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.find("happo.s3m: missing: the show plays in silence") == std::string::npos &&
        line.find("retrace: warning: the show flashes") == std::string::npos)  // said before every show but a calm one
      kept += line + "\n";
  return kept;
}

void ExpectOneErrorLine(const std::string& err, const std::string& program) {
  EXPECT_TRUE(err.starts_with(program + ": ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

enum class Stop { None, SigintToGroup, Sigterm, Sighup, CloseWindow };

#endif

#ifdef RETRACE_RECORD

// ffprobe's streams, "codec,type[,rate,channels]" a line, and the duration in seconds.
struct Probe {
  std::string streams;
  double seconds = 0;
};

Probe FfProbe(const fs::path& file, const ScratchDir& dir) {
  fs::path out = dir / "probe.txt";
  std::string command =
      "ffprobe -v error -show_entries stream=codec_type,codec_name,channels,sample_rate:format=duration -of csv=p=0 " +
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

// When a recording is stopped: while the show runs; once it has ended, while its video's
// segments are encoded; or once they all are, while they are joined.
enum class Phase { Show, Encoding, Join };

struct RecorderCase {
  const char* name;
  Stop stop;
  Phase phase;
  bool module;          // the Orders module, ending by itself in 10 s; else the long show
  std::string outputs;  // recorder options, DIR standing for the scratch folder
  int status;
  const char* out;      // standard output
  bool errorLine;       // one line from the recorder on standard error, else nothing
  std::vector<std::string> left;  // what the folder holds afterwards, besides the show
};

void PrintTo(const RecorderCase& c, std::ostream* os) { *os << c.name; }

class RecorderEndings : public testing::TestWithParam<RecorderCase> {};

TEST_P(RecorderEndings, OutputsAreWholeAndNothingIsLeft) {
  const RecorderCase& c = GetParam();
  const bool video = c.outputs.find("--video") != std::string::npos;
  if ((video || c.status == 0) && !HaveProgram("ffprobe"))
    GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  fs::path show = LongShow(dir);
  if (c.module) fixture::WriteFile(show / "happo.s3m", Orders().bytes());

  std::vector<std::string> args = {RETRACE_RECORD, "--dir", show.string(), "--quiet"};
  std::string options = c.outputs;
  for (std::size_t at; (at = options.find("DIR")) != std::string::npos;) options.replace(at, 3, dir.path().string());
  std::istringstream words(options);
  for (std::string w; words >> w;) args.push_back(w);
  FrontEnd run(args, dir.path(), dir.path());
  ASSERT_TRUE(run.started());

  auto signalled = std::chrono::steady_clock::now();
  if (c.stop != Stop::None) {
    // Once the show is well under way (its trace has reached the disk), or at the phase of
    // the video asked for.
    auto deadline = std::chrono::steady_clock::now() + 240s;
    bool reached = false;
    int encodersSeen = 0, idle = 0;  // while joining: encoders seen, and polls since the last
    while (!reached && std::chrono::steady_clock::now() < deadline) {
      if (c.phase == Phase::Show) {
        for (const auto& e : fs::directory_iterator(dir.path()))
          if (e.path().filename().string().starts_with(".t.jsonl.partial") && fs::file_size(e.path()) > 0) reached = true;
      } else {
        const VideoRuns v = VideoRunsIn(dir.path());
        if (v.joining) encodersSeen += v.encoders;
        // Idle: no encoder running, and none about to (a child before its program starts
        // reads as the recorder itself), for long enough on a busy machine.
        idle = v.joining && v.encoders == 0 && v.starting <= 1 ? idle + 1 : 0;
        reached = c.phase == Phase::Encoding ? v.joining && v.encoders > 1 : encodersSeen > 0 && idle >= 10;
      }
      std::this_thread::sleep_for(c.phase == Phase::Join ? 2ms : 20ms);
    }
    EXPECT_TRUE(reached);
    signalled = std::chrono::steady_clock::now();
    // However many come.
    for (int n = 0; n < (c.phase == Phase::Encoding ? 3 : 1); ++n) {
      if (c.stop == Stop::SigintToGroup)
        run.signalGroup(SIGINT);
      else
        run.signal(c.stop == Stop::Sigterm ? SIGTERM : SIGHUP);
    }
  }
  const int status = run.wait(300s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  // The join may end before the signal lands: then the recording is whole.
  const bool stopped = c.stop != Stop::None && !(c.phase == Phase::Join && status == 0);
  if (stopped) {
    EXPECT_EQ(status, c.status);
    // At once, where the encoding takes half a minute: a sanitizer build on a busy machine
    // has taken 3.5 s, so the bound only tells a stop from an encoding carried on. A short
    // show stopped before any segment is encoded waits for its first, however long that takes.
    if (!(c.module && c.phase == Phase::Encoding)) {
      EXPECT_LT(took, 10s);
    }
  } else {
    EXPECT_EQ(status, c.stop == Stop::None ? c.status : 0);
  }
  EXPECT_EQ(run.out(), c.out);
  if (c.errorLine && (stopped || c.stop == Stop::None))
    ExpectOneErrorLine(WithoutShowFindings(run.err()), "retrace-record");
  else
    EXPECT_EQ(WithoutShowFindings(run.err()), "");
  if (stopped) {
    EXPECT_NE(run.err().find("retrace-record: stopped by SIG"), std::string::npos) << run.err();
    for (const std::string& kept : c.left) EXPECT_NE(run.err().find(kept), std::string::npos) << run.err();
  }
  const std::string err = run.err();
  run.removeOutput();

  // Nothing but the finished outputs, and nothing still running on their behalf. Stopped during
  // the show before any of its segments was encoded, the video is not kept, and that is said;
  // once the show has run to its end, what was recorded is kept, in segments from the start.
  std::vector<std::string> left = c.left;
  const bool videoKept = fs::exists(dir / "v.mp4");
  if (video && !videoKept && stopped) {
    EXPECT_EQ(c.phase, Phase::Show) << err;
    EXPECT_NE(err.find("none of " + (dir / "v.mp4").string()), std::string::npos) << err;
    left.erase(std::find(left.begin(), left.end(), "v.mp4"));
  }
  left.push_back("show");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Names(dir.path()), left);
  EXPECT_EQ(Names(show).size(), c.module ? 5u : 4u);
  EXPECT_EQ(ProcessesIn(dir.path()), std::vector<std::string>{});
  if (status != 0 && !stopped) return;

  // The trace runs to its end: the key (the user's, or the signal's), the exit procedures.
  std::vector<std::string> trace = Lines(dir / "t.jsonl");
  ASSERT_GE(trace.size(), 4u);
  const std::string& end = trace.back();
  EXPECT_TRUE(end.starts_with(R"({"ev":"end",)")) << end;
  EXPECT_TRUE(end.ends_with(R"(,"code":0})")) << end;
  std::vector<std::string> exits;
  int keys = 0;
  for (const std::string& line : trace) {
    if (line.starts_with(R"({"ev":"exit")")) exits.push_back(line.substr(line.find("proc")));
    keys += line.starts_with(R"({"ev":"key")");
  }
  EXPECT_EQ(exits, (std::vector<std::string>{R"(proc":"StopMusic"})", R"(proc":"TimerRemove"})"}));
  EXPECT_EQ(keys, c.stop == Stop::None || c.phase != Phase::Show ? 0 : 1);
  const double seconds = std::stod(end.substr(end.find("\"tick\":") + 7)) / 1193182.0;
  if (c.stop != Stop::None && c.phase == Phase::Show) {
    EXPECT_LT(seconds, 100);  // well before the show's own end
  }

  // The sound and the video play, for as long as the run lasted.
  Probe wav = FfProbe(dir / "s.wav", dir);
  EXPECT_EQ(wav.streams, "pcm_s16le,audio,48000,2\n");
  EXPECT_NEAR(wav.seconds, seconds, 0.01);
  if (videoKept) {
    // Whole, or the segments of five seconds encoded before the stop, with their sound.
    Probe mp4 = FfProbe(dir / "v.mp4", dir);
    EXPECT_EQ(mp4.streams, "h264,video\naac,audio,48000,2\n");
    const double segment = 350 * 359200.0 / 25175000;
    if (stopped && c.phase != Phase::Join && mp4.seconds < seconds - 0.05) {
      EXPECT_GT(mp4.seconds, segment - 0.05);
      EXPECT_NEAR(std::remainder(mp4.seconds, segment), 0, 0.05) << mp4.seconds;
    } else {
      EXPECT_NEAR(mp4.seconds, seconds, 0.05);
    }
  }
}

const std::string kAll = "--wav DIR/s.wav --video DIR/v.mp4 --trace DIR/t.jsonl";

INSTANTIATE_TEST_SUITE_P(
    Record, RecorderEndings,
    testing::Values(
        // Stopped: what was recorded is kept and said, and the status is the signal's.
        RecorderCase{"SigintToTheGroup", Stop::SigintToGroup, Phase::Show, false, kAll, 128 + SIGINT, "", true, {"s.wav", "t.jsonl", "v.mp4"}},
        RecorderCase{"SigtermToTheRecorder", Stop::Sigterm, Phase::Show, false, kAll, 128 + SIGTERM, "", true, {"s.wav", "t.jsonl", "v.mp4"}},
        RecorderCase{"SighupToTheRecorder", Stop::Sighup, Phase::Show, false, kAll, 128 + SIGHUP, "", true, {"s.wav", "t.jsonl", "v.mp4"}},
        RecorderCase{"SigintsWhileTheVideoIsEncoded", Stop::SigintToGroup, Phase::Encoding, false, kAll + " --video-size 960x720",
                     128 + SIGINT, kSignOff, true, {"s.wav", "t.jsonl", "v.mp4"}},
        RecorderCase{"SigintWhileAShortShowsVideoIsEncoded", Stop::SigintToGroup, Phase::Encoding, true, kAll + " --video-size 960x720",
                     128 + SIGINT, kSignOff, true, {"s.wav", "t.jsonl", "v.mp4"}},
        RecorderCase{"SigtermWhileTheVideoIsJoined", Stop::Sigterm, Phase::Join, true, kAll, 128 + SIGTERM, kSignOff, true,
                     {"s.wav", "t.jsonl", "v.mp4"}},
        RecorderCase{"ShowsOwnEnd", Stop::None, Phase::Show, true, "--wav DIR/s.wav --trace DIR/t.jsonl", 0, kSignOff, false,
                     {"s.wav", "t.jsonl"}},
        RecorderCase{"OutputUnwritableFromTheStart", Stop::None, Phase::Show, true, "--trace DIR/t.jsonl --wav DIR/show/e.tga/s.wav", 2,
                     "", true, {}},
        RecorderCase{"OutputFailsWhileTheShowRuns", Stop::None, Phase::Show, true, "--wav DIR/s.wav --video DIR/v.mp4 --trace /dev/full",
                     2, "", true, {}}),
    [](const testing::TestParamInfo<RecorderCase>& i) { return std::string(i.param.name); });

#endif  // RETRACE_RECORD

#ifdef RETRACE_WINDOW

struct WindowCase {
  const char* name;
  Stop stop;
  const char* audio;  // SDL's audio driver: dummy stands for a sound device
  int status;
  bool errorLine;     // one line from the window on standard error, else nothing
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowEndings : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowEndings, EndsAtOnceAndLeavesNothing) {
  const WindowCase& c = GetParam();
  XServer x;
  if (!x.running()) GTEST_SKIP() << "needs Xvfb";
  ScratchDir dir;
  fs::path show = LongShow(dir);
  std::vector<std::string> env = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", std::string("SDL_AUDIODRIVER=") + c.audio,
                                  "WAYLAND_DISPLAY="};
#if defined(__SANITIZE_ADDRESS__)
  // As in the window's own tests: no OpenGL driver, whose unloading the leak checker blames
  // on us, and SDL's lifetime D-Bus connection let be.
  std::ofstream(dir / "lsan.supp") << "leak:libdbus-1.so\n";
  env.insert(env.end(), {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0",
                         "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (dir / "lsan.supp").string()});
#endif
  FrontEnd run({RETRACE_WINDOW}, show, dir.path(), env);
  ASSERT_TRUE(run.started());

  if (c.stop != Stop::None) {
    // SDL may make its X window again once it has chosen a renderer: wait until the window
    // is there, give the show half a second, and make sure it is there still.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    auto waitForWindow = [&] {
      int seen = 0;  // consecutive looks that found it
      while (seen < 5 && std::chrono::steady_clock::now() < deadline) {
        seen = X11HasWindow(x.display(), "Retrace") ? seen + 1 : 0;
        std::this_thread::sleep_for(20ms);
      }
      return seen >= 5;
    };
    ASSERT_TRUE(waitForWindow());
    std::this_thread::sleep_for(500ms);  // the show under way
    ASSERT_TRUE(waitForWindow());
    if (c.stop == Stop::SigintToGroup)
      run.signalGroup(SIGINT);
    else if (c.stop == Stop::CloseWindow)
      EXPECT_TRUE(X11CloseWindow(x.display(), "Retrace"));
    else
      run.signal(c.stop == Stop::Sigterm ? SIGTERM : SIGHUP);
  }
  // The key it stands for ends the show within a frame. A show that did not end on it
  // would run on, or be given up with another status and a line saying so, which the
  // checks here catch; the time only has to tell an end from none on a busy machine.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(run.wait(30s), c.status);
  if (c.stop != Stop::None) {
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  }
  EXPECT_EQ(run.out(), "");
  if (c.errorLine)
    ExpectOneErrorLine(WithoutShowFindings(run.err()), "retrace");
  else
    EXPECT_EQ(WithoutShowFindings(run.err()), "");
  EXPECT_FALSE(X11HasWindow(x.display(), "Retrace"));
  EXPECT_EQ(ProcessesIn(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Window, WindowEndings,
                         testing::Values(WindowCase{"SigintToTheGroup", Stop::SigintToGroup, "dummy", 0, false},
                                         WindowCase{"SigtermToTheWindow", Stop::Sigterm, "dummy", 0, false},
                                         WindowCase{"SighupToTheWindow", Stop::Sighup, "dummy", 0, false},
                                         WindowCase{"WindowClosed", Stop::CloseWindow, "dummy", 0, false},
                                         WindowCase{"NoAudioDevice", Stop::None, "none-such", 3, true}),
                         [](const testing::TestParamInfo<WindowCase>& i) { return std::string(i.param.name); });

#endif  // RETRACE_WINDOW

}  // namespace
