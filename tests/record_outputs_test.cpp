// Where the recorder's outputs go: files staged and renamed, links written through to their
// targets, "-", pipes and special files streamed, as root and as another user; nothing lost
// or replaced on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "demo_fixtures.h"

#ifdef RETRACE_RECORD

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::vector<std::uint8_t> Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A WAV file of 16-bit stereo at 48 kHz holding about a second of sound; `streamed` says its
// header gives the lengths as unknown.
void ExpectWav(const std::vector<std::uint8_t>& b, bool streamed) {
  ASSERT_GE(b.size(), 44u + 4 * 48000);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(b, 24), 48000u);
  std::size_t data = 12;
  while (data + 8 <= b.size() && std::string(b.begin() + data, b.begin() + data + 4) != "data") data += 8 + Le32(b, data + 4);
  ASSERT_LE(data + 8, b.size()) << "no data chunk";
  if (streamed)
    EXPECT_EQ(Le32(b, data + 4), 0xFFFFFFFFu);
  else
    EXPECT_EQ(Le32(b, data + 4), b.size() - data - 8);
}

// A show a user other than root can read, with a copy of the recorder it can run, in a
// folder under /tmp.
class Bench {
 public:
  Bench() : dir_("/tmp") {
    fs::permissions(dir_.path(), fs::perms::all);
    fs::create_directory(dir_ / "show");
    dir_.WritePictures();
    for (const char* name : {"fistass.tga", "e.tga", "l\xc3\xb6yt\xc3\xb6.tga", "eludomi.tga"})
      fs::rename(dir_ / name, dir_ / "show" / name);
    fs::copy_file(fs::path(SHOWGEN_SHOW_DIR) / "happo.s3m", dir_ / "show" / "happo.s3m");
    fs::copy_file(RETRACE_RECORD, dir_ / "retrace-record");
    fs::create_directory(dir_ / "out");
    fs::permissions(dir_ / "out", fs::perms::all);
  }
  const fs::path& path() const { return dir_.path(); }
  fs::path out(const std::string& name) const { return dir_ / "out" / name; }

  struct Ran {
    int status;
    std::vector<std::uint8_t> stdoutBytes;
    std::string err;
  };
  // The recorder on a second of the show (or as long as `args` say) with `args`, as the user
  // given; its standard output into a pipe the test reads, or into `stdoutFile`.
  Ran run(uid_t user, const std::string& args, const fs::path& stdoutFile = {}) const {
    std::string command;
    if (user != ::geteuid()) command = "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) + " --clear-groups -- ";
    command += (dir_ / "retrace-record").string() + " --dir " + (dir_ / "show").string() +
               (args.find("--seconds") == std::string::npos ? " --seconds 1" : "") + " --quiet " + args;
    command += " 2>" + (dir_ / "stderr").string();
    if (!stdoutFile.empty()) command += " >" + stdoutFile.string();
    Ran r{};
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[65536];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.stdoutBytes.insert(r.stdoutBytes.end(), buffer, buffer + n);
      int s = ::pclose(p);
      r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }
    auto e = Bytes(dir_ / "stderr");
    r.err.assign(e.begin(), e.end());
    return r;
  }

 private:
  fixture::ScratchDir dir_;
};

struct Case {
  const char* name;
  // Makes what the output is given as; returns the argument after --wav.
  std::function<std::string(const Bench&)> target;
  bool toStdoutFile;  // the recorder's standard output goes to a file, not a pipe
  // What must hold afterwards; stdout is what came down the pipe.
  std::function<void(const Bench&, const std::vector<std::uint8_t>& stdoutBytes)> check;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Outputs : public testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(Outputs, GoWhereTheyArePointedAndReplaceNothingElse) {
  const auto& [c, asOther] = GetParam();
  if (asOther && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  Bench bench;
  const uid_t user = asOther ? kNobody : ::geteuid();
  if (asOther && ::chown(bench.out("").c_str(), kNobody, kNobody) != 0) FAIL() << "chown";
  const std::string target = c.target(bench);
  if (asOther) {
    // What the case made is the other user's, as it would be in their own folder.
    for (const auto& e : fs::directory_iterator(bench.out(""))) {
      if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) FAIL() << "lchown " << e.path();
    }
  }
  Bench::Ran r = bench.run(user, "--wav " + target, c.toStdoutFile ? bench.out("stdout.wav") : fs::path{});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  c.check(bench, r.stdoutBytes);
  // Nothing half-written stays behind.
  for (const auto& e : fs::directory_iterator(bench.out("")))
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

const Case kCases[] = {
    {"NewFile", [](const Bench& b) { return b.out("a.wav").string(); }, false,
     [](const Bench& b, const auto& out) {
       ExpectWav(Bytes(b.out("a.wav")), false);
       EXPECT_TRUE(out.empty());
       struct stat st {};
       ASSERT_EQ(::stat(b.out("a.wav").c_str(), &st), 0);
       EXPECT_EQ(st.st_mode & 0777, 0666u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
     }},
    {"ExistingFileKeepsItsRights",
     [](const Bench& b) {
       fixture::WriteFile(b.out("a.wav"), {1, 2, 3});
       fs::permissions(b.out("a.wav"), fs::perms::owner_read | fs::perms::owner_write);
       return b.out("a.wav").string();
     },
     false,
     [](const Bench& b, const auto&) {
       ExpectWav(Bytes(b.out("a.wav")), false);
       EXPECT_EQ(fs::status(b.out("a.wav")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
     }},
    {"LinkToAFile",
     [](const Bench& b) {
       fixture::WriteFile(b.out("real.wav"), {1, 2, 3});
       fs::create_symlink("real.wav", b.out("link.wav"));
       return b.out("link.wav").string();
     },
     false,
     [](const Bench& b, const auto&) {
       EXPECT_TRUE(fs::is_symlink(b.out("link.wav")));
       EXPECT_EQ(fs::read_symlink(b.out("link.wav")), "real.wav");
       ExpectWav(Bytes(b.out("real.wav")), false);
     }},
    {"DanglingLink",
     [](const Bench& b) {
       fs::create_symlink("made.wav", b.out("link.wav"));
       return b.out("link.wav").string();
     },
     false,
     [](const Bench& b, const auto&) {
       EXPECT_TRUE(fs::is_symlink(b.out("link.wav")));
       ExpectWav(Bytes(b.out("made.wav")), false);
     }},
    {"DashIntoAPipe", [](const Bench&) { return std::string("-"); }, false,
     [](const Bench& b, const auto& out) {
       ExpectWav(out, true);
       EXPECT_FALSE(fs::exists(b.out("-")));
       EXPECT_FALSE(fs::exists(b.path() / "-"));
     }},
    {"DevStdoutIntoAPipe", [](const Bench&) { return std::string("/dev/stdout"); }, false,
     [](const Bench&, const auto& out) {
       ExpectWav(out, true);
       EXPECT_TRUE(fs::is_symlink("/dev/stdout")) << "the system's link is still a link";
     }},
    {"DashIntoAFile", [](const Bench&) { return std::string("-"); }, true,
     [](const Bench& b, const auto&) { ExpectWav(Bytes(b.out("stdout.wav")), false); }},
    {"LinkToDevStdout",
     [](const Bench& b) {
       fs::create_symlink("/dev/stdout", b.out("link.wav"));
       return b.out("link.wav").string();
     },
     false,
     [](const Bench& b, const auto& out) {
       ExpectWav(out, true);
       EXPECT_TRUE(fs::is_symlink(b.out("link.wav")));
     }},
    {"DevNull", [](const Bench&) { return std::string("/dev/null"); }, false,
     [](const Bench&, const auto&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
};

INSTANTIATE_TEST_SUITE_P(Recorder, Outputs, testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "AsAnotherUser" : "");
                         });

// A named pipe: the recorder streams into it while a reader takes it out.
TEST(Outputs, ANamedPipeIsStreamed) {
  Bench bench;
  ASSERT_EQ(::mkfifo(bench.out("fifo").c_str(), 0666), 0);
  std::vector<std::uint8_t> got;
  std::thread reader([&] { got = Bytes(bench.out("fifo")); });
  Bench::Ran r = bench.run(::geteuid(), "--wav " + bench.out("fifo").string());
  reader.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(bench.out("fifo")));
  ExpectWav(got, true);
}

// Every output to standard output at once cannot be: said before anything is written.
TEST(Outputs, TwoOutputsCannotShareStandardOutput) {
  Bench bench;
  Bench::Ran r = bench.run(::geteuid(), "--wav - --trace /dev/stdout");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("only one output can go to standard output"), std::string::npos) << r.err;
  EXPECT_TRUE(r.stdoutBytes.empty());
}

// A trace down the pipe, with the show's console text on standard error instead.
TEST(Outputs, WithAnOutputOnStandardOutputTheConsoleTextGoesToStandardError) {
  Bench bench;
  Bench::Ran r = bench.run(::geteuid(), "--trace - --seconds 1000");  // the show plays to its sign-off
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string trace(r.stdoutBytes.begin(), r.stdoutBytes.end());
  EXPECT_EQ(trace.rfind("{\"ev\":\"start\"", 0), 0u);
  EXPECT_NE(trace.find("{\"ev\":\"end\""), std::string::npos);
  EXPECT_EQ(trace.find("Retrace:"), std::string::npos);
  EXPECT_NE(r.err.find("Retrace: a real-time show"), std::string::npos) << r.err;
}

// A full disk names the file the user asked for and the system's own words.
TEST(Outputs, AFullDiskSaysWhichFileAndWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  Bench bench;
  const fs::path small = bench.out("small");
  fs::create_directory(small);
  if (std::system(("mount -t tmpfs -o size=64k tmpfs " + small.string() + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount here";
  struct Unmount {
    fs::path p;
    ~Unmount() { (void)std::system(("umount " + p.string()).c_str()); }
  } unmount{small};
  for (const char* option : {"--wav", "--trace"}) {
    SCOPED_TRACE(option);
    const fs::path target = small / "out.wav";
    Bench::Ran r = bench.run(::geteuid(), std::string(option) + " " + target.string() + " --seconds 30");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(target.string() + ": No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(small)) << "nothing left behind";
  }
}

// A video is refused before the show runs, with nothing left, when its name promises a
// container it is not written in, or when the disk has no room for it.
TEST(Outputs, AVideoIsRefusedWhereItCouldNotBeWhatItSays) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  Bench bench;
  for (const char* name : {"x.webm", "x.AVI", "x.mov"}) {
    Bench::Ran r = bench.run(::geteuid(), "--video " + bench.out(name).string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("MP4 (.mp4) or Matroska (.mkv)"), std::string::npos) << r.err;
  }
  if (::geteuid() == 0) {
    const fs::path small = bench.out("small");
    fs::create_directory(small);
    if (std::system(("mount -t tmpfs -o size=8m tmpfs " + small.string() + " 2>/dev/null").c_str()) == 0) {
      struct Unmount {
        fs::path p;
        ~Unmount() { (void)std::system(("umount " + p.string()).c_str()); }
      } unmount{small};
      Bench::Ran r = bench.run(::geteuid(), "--seconds 60 --video " + (small / "v.mp4").string());
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("MB are needed"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_empty(small));
      // Half a second at a smaller size fits.
      EXPECT_EQ(bench.run(::geteuid(), "--seconds 0.5 --video-size 960x720 --video " + (small / "v.mp4").string()).status, 0);
    }
  }
  for (const auto& e : fs::directory_iterator(bench.out(""))) EXPECT_EQ(e.path().filename(), "small");
}

}  // namespace

#endif  // RETRACE_RECORD

#ifdef RETRACE_RECORD
namespace {

// A video down a pipe: Matroska unless MP4 is asked for, which then comes in fragments;
// both open as a video with its sound.
TEST(Outputs, AVideoStreamsDownAPipe) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  Bench bench;
  for (const char* format : {"", " --video-format mp4"}) {
    SCOPED_TRACE(format);
    Bench::Ran r = bench.run(::geteuid(), std::string("--video -") + format + " --video-size 960x720");
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path got = bench.out("got.video");
    std::ofstream(got, std::ios::binary).write(reinterpret_cast<const char*>(r.stdoutBytes.data()),
                                               static_cast<std::streamsize>(r.stdoutBytes.size()));
    const std::string probe = "ffprobe -v error -show_entries stream=codec_name,width,height:format=format_name -of csv=p=0 " +
                              got.string() + " > " + bench.out("probe.txt").string();
    ASSERT_EQ(std::system(probe.c_str()), 0);
    auto text = Bytes(bench.out("probe.txt"));
    const std::string streams(text.begin(), text.end());
    EXPECT_NE(streams.find("h264,960,720"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
    EXPECT_NE(streams.find(*format ? "mp4" : "matroska"), std::string::npos) << streams;
  }
}

// Standard output redirected to a file can be sought: the video there is whole, its length
// and index written, as a named file's would be; an MP4's timestamps run forward.
TEST(Outputs, AVideoToAFileBehindStandardOutputKnowsItsLength) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  Bench bench;
  for (const char* format : {"mkv", "mp4"}) {
    SCOPED_TRACE(format);
    const fs::path got = bench.out(std::string("got.") + format);
    Bench::Ran r = bench.run(::geteuid(), std::string("--seconds 6 --video - --video-size 960x720 --video-format ") + format, got);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path probe = bench.out("probe.txt");
    ASSERT_EQ(std::system(("ffprobe -v error -show_entries format=duration -of csv=p=0 " + got.string() + " > " + probe.string()).c_str()), 0);
    auto text = Bytes(probe);
    EXPECT_NEAR(std::atof(std::string(text.begin(), text.end()).c_str()), 6.0, 0.1);
    if (std::string(format) == "mkv") continue;
    const fs::path log = bench.out("decode.txt");
    ASSERT_EQ(std::system(("ffmpeg -v warning -i " + got.string() + " -f null - 2> " + log.string()).c_str()), 0);
    auto warnings = Bytes(log);
    EXPECT_EQ(std::string(warnings.begin(), warnings.end()), "");
  }
}

// A folder that holds frames of an earlier, longer run is refused; with --overwrite this
// run's frames replace them and the earlier run's last ones go.
TEST(Outputs, FramesOfAnEarlierRunAreReplacedOnlyWhenAsked) {
  Bench bench;
  const fs::path frames = bench.out("frames");
  ASSERT_EQ(bench.run(::geteuid(), "--frames " + frames.string() + " --seconds 2").status, 0);
  fixture::WriteFile(frames / "notes.txt", {'k', 'e', 'e', 'p'});
  const auto longer = std::distance(fs::directory_iterator(frames), fs::directory_iterator{});

  Bench::Ran refused = bench.run(::geteuid(), "--frames " + frames.string());
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(frames), fs::directory_iterator{}), longer);

  Bench::Ran replaced = bench.run(::geteuid(), "--frames " + frames.string() + " --overwrite");
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  std::size_t pngs = 0;
  for (const auto& e : fs::directory_iterator(frames)) pngs += e.path().extension() == ".png";
  EXPECT_LT(pngs + 40, static_cast<std::size_t>(longer)) << "a second of frames, not two";
  EXPECT_TRUE(fs::exists(frames / "frame-000000.png"));
  EXPECT_FALSE(fs::exists(frames / ("frame-" + std::string(6 - std::to_string(pngs).size(), '0') + std::to_string(pngs) + ".png")));
  EXPECT_TRUE(fs::exists(frames / "notes.txt")) << "what is not a frame stays";
}

}  // namespace
#endif  // RETRACE_RECORD

#ifdef RETRACE_RECORD
namespace {

// The outputs' threads change no byte: the same run with everything on the show's thread.
TEST(Outputs, ThreadsChangeNoByte) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  Bench bench;
  for (const char* threads : {"1", "4"}) {
    const fs::path d = bench.out(threads);
    fs::create_directory(d);
    // Six seconds: past the video's first segment.
    Bench::Ran r = bench.run(::geteuid(), std::string("--seconds 6 --threads ") + threads + " --wav " + (d / "s.wav").string() +
                                              " --video " + (d / "v.mp4").string() + " --video-size 960x720 --frames " +
                                              (d / "frames").string() + " --trace " + (d / "t.jsonl").string());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const char* name : {"s.wav", "v.mp4", "t.jsonl"}) EXPECT_TRUE(Bytes(bench.out("1") / name) == Bytes(bench.out("4") / name)) << name;
  std::size_t frames = 0;
  for (const auto& e : fs::directory_iterator(bench.out("1") / "frames")) {
    ++frames;
    EXPECT_TRUE(Bytes(e.path()) == Bytes(bench.out("4") / "frames" / e.path().filename())) << e.path().filename();
  }
  EXPECT_GT(frames, 400u);
}

// A recording that shows nothing of the screen leaves the show's drawing undone: its sound
// and what it says are those of a recording that shows it all. Forty seconds take in the
// zoom, the title's flashes and the smear.
TEST(Outputs, SoundAloneIsTheSoundOfEverything) {
  Bench bench;
  std::vector<Bench::Ran> runs;
  for (const char* name : {"alone", "all"}) {
    const fs::path d = bench.out(name);
    fs::create_directory(d);
    std::string args = "--seconds 40 --threads 1 --wav " + (d / "s.wav").string();
    if (name == std::string("all")) args += " --trace " + (d / "t.jsonl").string();
    runs.push_back(bench.run(::geteuid(), args));
    ASSERT_EQ(runs.back().status, 0) << runs.back().err;
  }
  EXPECT_TRUE(Bytes(bench.out("alone") / "s.wav") == Bytes(bench.out("all") / "s.wav"));
  EXPECT_EQ(runs[0].stdoutBytes, runs[1].stdoutBytes);
  EXPECT_EQ(runs[0].err, runs[1].err);
}

}  // namespace
#endif  // RETRACE_RECORD
