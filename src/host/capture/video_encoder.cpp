// The video, made in pieces side by side: x264 keeps only a few cores busy on one stream,
// so the frames are cut into segments of five seconds, encoded by several ffmpeg processes at
// once, and joined, with the sound, by a last run that copies them in order as they come.
// The show runs far faster than any encoder: its frames wait in memory, each compressed
// against the one before (most of a frame repeats it), until a segment's encoder takes them,
// and each encoded segment waits in memory until it is joined; only the sound (losslessly
// compressed) takes room on disk.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "host/files/output_file.h"
#include "host/capture/child_process.h"
#include "host/capture/video_encoder.h"
#include "host/capture/workers.h"
#include "host/frame/frame_snapshot.h"
#include "host/view/overlay.h"

namespace host::capture {

namespace fs = std::filesystem;

void FrameToRgb(const pc::Frame& frame, std::uint8_t* rgb) {
  if (!host::ShowsPicture(frame.mode)) {
    std::memset(rgb, 0, kFrameBytes);
    return;
  }
  const host::DacValues lut = host::DacToRgb(*frame.dac);
  for (int i = 0; i < pc::kScreenBytes; ++i) std::memcpy(rgb + 3 * i, &lut[3 * frame.pixels[i]], 3);
}

std::uint64_t EstimatedBytes(const Settings& settings, double seconds) {
  // Measured on the default show at 1600x1200 and quality 23: 1.15 MB a second; a little
  // more for the pictures of others. x264's rate halves for every 6 steps of quality.
  const double pixels = double(settings.size.width) * settings.size.height / (1600.0 * 1200.0);
  const double perSecond = 1.2e6 * std::pow(pixels, 0.75) * std::exp2((23.0 - settings.quality) / 6.0) + 24e3;
  return static_cast<std::uint64_t>(perSecond * std::max(seconds, 1.0));
}

// One for every two cores (measured on 15 cores: one encoder takes 124 s for the default
// show, three 62 s, eight 50 s).
unsigned EncodersFor(unsigned threads) { return std::max(1u, OutputThreads(threads) / 2); }

namespace {

std::string LastLine(const fs::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// ffmpeg reads "name:" as a protocol and "-name" as an option; an absolute file: URL is
// always the file itself.
std::string FileUrl(const fs::path& p) { return "file:" + fs::absolute(p).string(); }

std::string RateArg() { return std::to_string(kFrameRateNum) + "/" + std::to_string(kFrameRateDen); }

// One frame as spooled: the mode, the colour indices, the DAC.
constexpr std::size_t kRecordBytes = 1 + pc::kScreenBytes + 768;
// With an overlay to burn in, each frame's packed layer follows its record.
std::size_t RecordBytes(const Settings& s) { return kRecordBytes + (s.overlay ? view::kPackedLayerBytes : 0); }
constexpr std::uint64_t kSegmentFrames = 350;  // five seconds

// Each x264 has the same number of threads whatever the machine, since its choices depend
// on them: the same video everywhere.
unsigned EncoderCount(unsigned asked) { return asked ? asked : EncodersFor(0); }
constexpr unsigned kThreadsPerEncoder = 4;

// A segment's frames, in order, compressed one after another; the first is whole, each other
// one the difference from the one before it.
struct Segment {
  std::uint64_t number = 0;
  std::vector<std::uint8_t> packed;
  std::vector<std::size_t> ends;  // where each frame's bytes end
};

// Frames held at most, compressed, before the show waits for the encoders.
constexpr std::size_t kHeldBytes = std::size_t{512} << 20;

std::string SystemError(int error) { return std::strerror(error ? error : EIO); }

// The segments' ffmpeg runs under way, so that a stop ends them at once and starts no more;
// or all but one, the segment a stopped video still waits for.
class RunningEncoders {
 public:
  // Starts `child` for segment k, or leaves it empty once stopped. Throws std::system_error
  // when it cannot.
  void start(std::optional<ChildProcess>& child, std::uint64_t k, const fs::path& ffmpeg, const std::vector<std::string>& args,
             const fs::path& log, int stdoutFd) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_) return;
    child.emplace(ffmpeg, args, log, true, stdoutFd);
    children_.push_back({&*child, k});
  }
  // Whether the child's run is to count: not once stopped, unless it was spared.
  bool finished(ChildProcess& child) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = std::find_if(children_.begin(), children_.end(), [&](const Run& r) { return r.child == &child; });
    const bool counts = !stopped_ || (spared_ && *spared_ == it->segment);
    children_.erase(it);
    return counts;
  }
  void stopAll() { stopAllBut(std::nullopt); }
  // Ends every run but segment k's, and starts no more.
  void stopAllBut(std::optional<std::uint64_t> k) {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    if (!spared_ || !k) spared_ = k;  // once given up, a segment is not taken back
    for (const Run& r : children_)
      if (!spared_ || r.segment != *spared_) r.child->kill();
  }
  // Whether segment k's run is under way.
  bool running(std::uint64_t k) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(children_.begin(), children_.end(), [&](const Run& r) { return r.segment == k; });
  }

 private:
  struct Run {
    ChildProcess* child;
    std::uint64_t segment;
  };
  std::mutex lock_;
  std::vector<Run> children_;
  bool stopped_ = false;
  std::optional<std::uint64_t> spared_;
};

// What encoding one segment needs: how to make the file and where its messages go.
struct SegmentJob {
  fs::path ffmpeg;
  Settings settings;
  std::string name;  // the output, as messages call it
  fs::path log;
};

std::vector<std::string> SegmentArgs(const SegmentJob& job) {
  const Size& s = job.settings.size;
  return {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
          "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", "320x200", "-framerate", RateArg(), "-i", "pipe:0",
          // Nearest samples keep the pixels sharp; a whole multiple also keeps the 2x2
          // chroma blocks inside one pixel.
          "-vf", "scale=" + std::to_string(s.width) + ":" + std::to_string(s.height) +
                     ":flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p,setsar=" +
                     std::to_string(s.sarNum) + "/" + std::to_string(s.sarDen),
          "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
          // Flat colours and hard edges: x264's tuning for animation.
          "-c:v", "libx264", "-preset", "veryfast", "-tune", "animation", "-crf", std::to_string(job.settings.quality),
          // x264's lookahead on a thread of its own decides frame types by what it has seen
          // when asked, which depends on the threads' timing: one frame in a run would come
          // out otherwise. In step with the encoding threads it decides the same every run.
          "-threads", std::to_string(kThreadsPerEncoder), "-x264-params", "sync-lookahead=0", "-an", "-f", "matroska", "pipe:1"};
}

// Feeds the segment's frames to its encoder, whose standard output the caller reads.
std::string FeedSegment(const SegmentJob& job, const Segment& segment, ChildProcess& child) {
  const std::size_t size = RecordBytes(job.settings);
  std::vector<std::uint8_t> record(size), rgb(kFrameBytes), delta(size);
  std::array<std::uint8_t, 768> dac{};
  ZSTD_DCtx* unpack = ZSTD_createDCtx();
  std::string error;
  for (std::size_t f = 0, from = 0; f < segment.ends.size(); from = segment.ends[f++]) {
    const std::size_t n = ZSTD_decompressDCtx(unpack, delta.data(), delta.size(), segment.packed.data() + from, segment.ends[f] - from);
    if (ZSTD_isError(n) || n != size) {
      error = "the frames kept for " + job.name + " are damaged";
      break;
    }
    if (f == 0)
      std::memcpy(record.data(), delta.data(), size);
    else
      for (std::size_t i = 0; i < size; ++i) record[i] ^= delta[i];
    std::memcpy(dac.data(), record.data() + 1 + pc::kScreenBytes, 768);
    FrameToRgb(pc::Frame{0, 0, record[0], record.data() + 1, &dac}, rgb.data());
    if (job.settings.overlay) view::BlendPacked(record.data() + kRecordBytes, rgb.data());
    if (!child.write(rgb.data(), kFrameBytes)) {
      error = "ffmpeg stopped while encoding " + job.name;
      break;
    }
  }
  ZSTD_freeDCtx(unpack);
  const int status = child.wait();
  if (error.empty() && status != 0) error = "ffmpeg could not encode " + job.name;
  if (!error.empty()) {
    std::string detail = LastLine(job.log);
    return error + (detail.empty() ? "" : ": " + detail);
  }
  return "";
}

// One segment encoded into `file`, which a thread of its own reads as the encoder writes it
// (the encoder would stall on a full pipe while being fed). Returns empty, or why it failed;
// empty also when a stop came first, and then `counts` is false and `file` not to be used.
std::string EncodeSegment(const SegmentJob& job, const Segment& segment, RunningEncoders& running, std::vector<char>& file,
                          bool& counts) {
  counts = false;
  int out[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return "cannot encode " + job.name + ": " + SystemError(errno);
  std::optional<ChildProcess> child;
  try {
    running.start(child, segment.number, job.ffmpeg, SegmentArgs(job), job.log, out[1]);
  } catch (const std::system_error& e) {
    ::close(out[0]);
    ::close(out[1]);
    return std::string("cannot start ffmpeg: ") + e.what();
  }
  ::close(out[1]);
  if (!child) {
    ::close(out[0]);
    return "";
  }
  std::thread reader([&file, fd = out[0]] {
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      file.insert(file.end(), buffer.data(), buffer.data() + n);
    }
    ::close(fd);
  });
  std::string error = FeedSegment(job, segment, *child);
  reader.join();
  counts = running.finished(*child);
  return counts ? error : "";
}

}  // namespace

struct Encoder::Impl {
  fs::path output;  // the file made at the end, or empty for a stream
  int outputFd = -1;
  std::string name;
  Settings settings;
  fs::path ffmpeg;
  fs::path dir;  // the temporary folder: beside the output, or the system's for a stream
  SNDFILE* sound = nullptr;
  ZSTD_CCtx* pack = nullptr;
  std::vector<std::uint8_t> previous, delta, packed;  // the show's thread's
  Segment gathering;                                   // the segment being spooled
  bool done = false;

  // The segments handed to the encoders; `failure` is the first error.
  std::mutex lock;
  std::condition_variable wake;
  std::vector<bool> encoded;                 // by segment handed over, as they are
  std::vector<std::vector<char>> outputs;    // by segment: its file, until joined
  std::size_t held = 0;                      // bytes of frames waiting to be encoded
  bool aborting = false;       // no more are to be encoded
  std::string failure;
  RunningEncoders running;
  std::unique_ptr<Workers> encoders;

  ~Impl() { stop(); }

  void abortEncoders() {
    {
      std::lock_guard<std::mutex> hold(lock);
      aborting = true;
    }
    running.stopAll();
    wake.notify_all();
    if (encoders) encoders->discard();
    encoders.reset();
  }

  void stop() {
    abortEncoders();
    if (sound) sf_close(sound);
    sound = nullptr;
    outputs.clear();
    if (pack) ZSTD_freeCCtx(pack);
    pack = nullptr;
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
    dir.clear();
  }

  [[noreturn]] void fail(const std::string& what, const fs::path& log) {
    std::string detail = LastLine(log);
    throw Error(what + (detail.empty() ? "" : ": " + detail));
  }

  fs::path segmentPipe(std::uint64_t k) const { return dir / ("segment-" + std::to_string(k) + ".pipe"); }

  // The segment gathered so far, as number k, to the encoders.
  void hand(std::uint64_t k) {
    gathering.number = k;
    const std::size_t bytes = gathering.packed.size();
    {
      std::unique_lock<std::mutex> hold(lock);
      // The show waits while the encoders are far behind: the memory held stays bounded.
      wake.wait(hold, [&] { return held < kHeldBytes || !failure.empty() || aborting; });
      held += bytes;
      encoded.push_back(false);
      outputs.emplace_back();
    }
    encoders->run([this, segment = std::move(gathering)] {
      const SegmentJob job{ffmpeg, settings, name, dir / ("segment-" + std::to_string(segment.number) + ".log")};
      std::vector<char> file;
      bool counts = false;
      const std::string error = EncodeSegment(job, segment, running, file, counts);
      {
        std::lock_guard<std::mutex> hold(lock);
        held -= segment.packed.size();
        if (!error.empty() && failure.empty()) failure = error;
        if (error.empty() && counts) {
          outputs[segment.number] = std::move(file);
          encoded[segment.number] = true;
        }
      }
      wake.notify_all();
    });
    gathering = Segment{};
  }

  // Stopped while segment k is encoded: it alone is finished, nothing more is started.
  void spare(std::uint64_t k) {
    {
      std::lock_guard<std::mutex> hold(lock);
      aborting = true;
    }
    running.stopAllBut(k);
    encoders->discard();
    wake.notify_all();
  }

  bool isEncoded(std::uint64_t k) {
    std::lock_guard<std::mutex> hold(lock);
    return encoded[k];
  }

  std::string firstFailure() {
    std::lock_guard<std::mutex> hold(lock);
    return failure;
  }

  // Waits until segment k is encoded: true; false once `stopping` says so. Throws on a failure.
  bool awaitSegment(std::uint64_t k, const std::function<bool()>& stopping) {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      if (!failure.empty()) throw Error(failure);
      if (encoded[k]) return true;
      if (stopping && stopping()) return false;
      wake.wait_for(hold, std::chrono::milliseconds(20));
    }
  }

  // Opens segment k's pipe once the joining run reads it; -1 when that run has ended.
  int openPipe(std::uint64_t k, ChildProcess& join, std::optional<int>& ended) {
    for (;;) {
      int fd = ::open(segmentPipe(k).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
      if (errno != ENXIO && errno != EINTR) throw Error("cannot join the segments of " + name + ": " + SystemError(errno));
      if ((ended = join.poll())) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Segment k down its pipe to the joining run, and then away.
  bool feed(std::uint64_t k, int pipe) {
    std::vector<char> file;
    {
      std::lock_guard<std::mutex> hold(lock);
      file.swap(outputs[k]);
    }
    return WriteAll(pipe, file.data(), file.size());
  }
};

Encoder::Encoder(const fs::path& output, const Settings& settings, std::string name) : impl_(std::make_unique<Impl>()) {
  impl_->output = output;
  impl_->name = name.empty() ? output.string() : std::move(name);
  impl_->settings = settings;
  start(fs::absolute(output).parent_path());
}

Encoder::Encoder(int outputFd, const Settings& settings, std::string name) : impl_(std::make_unique<Impl>()) {
  impl_->outputFd = outputFd;
  impl_->name = std::move(name);
  impl_->settings = settings;
  start(fs::temp_directory_path());
}

void Encoder::start(const fs::path& besides) {
  Impl& m = *impl_;
  auto ffmpeg = FindProgram("ffmpeg");
  if (!ffmpeg) throw Error("the ffmpeg program is needed to write a video and was not found (Debian: apt-get install ffmpeg)");
  m.ffmpeg = *ffmpeg;

  // Beside the output, so the finished file can be renamed into place.
  std::string tmpl = (besides / ".retrace-video.tmp-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw Error("cannot make a temporary folder in " + besides.string() + " for " + m.name + ": " + std::strerror(errno));
  m.dir = tmpl;

  // The sound, kept losslessly and small.
  SF_INFO info{};
  info.samplerate = kSoundRate;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  m.sound = sf_open((m.dir / "sound.flac").c_str(), SFM_WRITE, &info);
  if (!m.sound) throw Error("cannot write the sound of " + m.name + " in " + m.dir.string() + ": " + sf_strerror(nullptr));
  double fastest = 0.0;
  sf_command(m.sound, SFC_SET_COMPRESSION_LEVEL, &fastest, sizeof fastest);
  m.pack = ZSTD_createCCtx();
  if (!m.pack) throw Error("cannot keep the frames of " + m.name + ": out of memory");
  const std::size_t size = RecordBytes(m.settings);
  m.previous.assign(size, 0);
  m.delta.resize(size);
  m.packed.resize(ZSTD_compressBound(size));
  // The show waits on its own bound, the bytes held, rather than on the number queued.
  m.encoders = std::make_unique<Workers>(EncoderCount(m.settings.encoders), std::numeric_limits<std::size_t>::max());
}

Encoder::~Encoder() = default;

void Encoder::addFrame(const pc::Frame& frame, const std::uint8_t* overlay) {
  Impl& m = *impl_;
  if (m.done || !m.pack) throw Error("the video is already finished");
  if (std::string e = m.firstFailure(); !e.empty()) throw Error(e);
  const std::size_t size = RecordBytes(m.settings);
  record_.resize(size);
  record_[0] = frame.mode;
  std::memcpy(record_.data() + 1, frame.pixels, pc::kScreenBytes);
  std::memcpy(record_.data() + 1 + pc::kScreenBytes, frame.dac->data(), 768);
  if (m.settings.overlay) {
    if (overlay)
      std::memcpy(record_.data() + kRecordBytes, overlay, view::kPackedLayerBytes);
    else
      std::memset(record_.data() + kRecordBytes, 0, view::kPackedLayerBytes);
  }
  // A segment starts whole, so that its encoder needs nothing before it.
  const bool first = frames_ % kSegmentFrames == 0;
  for (std::size_t i = 0; i < size; ++i) m.delta[i] = first ? record_[i] : record_[i] ^ m.previous[i];
  m.previous.swap(record_);
  const std::size_t n = ZSTD_compressCCtx(m.pack, m.packed.data(), m.packed.size(), m.delta.data(), size, 1);
  if (ZSTD_isError(n)) throw Error("cannot keep the frames of " + m.name + ": " + ZSTD_getErrorName(n));
  m.gathering.packed.insert(m.gathering.packed.end(), m.packed.data(), m.packed.data() + n);
  m.gathering.ends.push_back(m.gathering.packed.size());
  ++frames_;
  if (frames_ % kSegmentFrames == 0) m.hand(frames_ / kSegmentFrames - 1);
}

void Encoder::addSound(const std::int16_t* interleaved, std::size_t count) {
  Impl& m = *impl_;
  if (m.done || !m.sound) throw Error("the video is already finished");
  if (sf_writef_short(m.sound, interleaved, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count))
    throw Error("cannot write the sound of " + m.name + " in " + m.dir.string() + ": " + sf_strerror(m.sound));
  soundFrames_ += count;
}

std::uint64_t Encoder::finish(const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                              const std::function<bool()>& stopping) {
  Impl& m = *impl_;
  if (m.done) return frames_;
  if (!m.pack) throw Error("the video could not be encoded");
  if (frames_ == 0) throw Error("no frames to put in the video");

  if (frames_ % kSegmentFrames != 0) m.hand(frames_ / kSegmentFrames);

  // As much sound as the pictures last, at least.
  auto wanted = static_cast<std::uint64_t>((static_cast<pc::Wide>(frames_) * kFrameRateDen * kSoundRate + kFrameRateNum - 1) /
                                           kFrameRateNum);
  static const std::int16_t silence[2 * 1024] = {};
  while (soundFrames_ < wanted) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - soundFrames_, 1024));
    addSound(silence, n);
  }
  int closed = sf_close(m.sound);
  m.sound = nullptr;
  if (closed != 0) throw Error("cannot write the sound of " + m.name + " in " + m.dir.string() + ": " + sf_error_number(closed));

  // The joining run reads each segment down a pipe of its own, in order, as it is encoded.
  {
    std::ofstream list(m.dir / "segments.txt");
    for (std::uint64_t k = 0; k < m.encoded.size(); ++k) {
      if (::mkfifo(m.segmentPipe(k).c_str(), 0600) != 0)
        throw Error("cannot join the segments of " + m.name + " in " + m.dir.string() + ": " + std::strerror(errno));
      // Its length said, as a segment read down a pipe cannot say it itself.
      const std::uint64_t n = std::min(kSegmentFrames, frames_ - k * kSegmentFrames);
      char duration[32];
      std::snprintf(duration, sizeof duration, "%.6f", double(n * kFrameRateDen) / kFrameRateNum);
      list << "file '" << m.segmentPipe(k).string() << "'\nduration " << duration << "\n";
    }
    if (!list.flush()) throw Error("cannot write the list of segments of " + m.name + " in " + m.dir.string());
  }
  // A stream that can be sought (a file behind a descriptor) gets a whole file, with its
  // length and index, copied in once made; only a pipe or the like gets a stream.
  struct stat st {};
  const bool stream = m.outputFd >= 0;
  const bool pipeOut = stream && !(::fstat(m.outputFd, &st) == 0 && S_ISREG(st.st_mode));
  const bool mp4 = m.settings.container == Container::Mp4;
  // Into the output's own (staged) file, or into one to copy down the stream.
  const fs::path joined = stream ? m.dir / (mp4 ? "joined.mp4" : "joined.mkv") : m.output;
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
      "-f", "concat", "-safe", "0", "-i", FileUrl(m.dir / "segments.txt"), "-i", FileUrl(m.dir / "sound.flac"),
      // The sound ends with the pictures: those kept, when the recording is stopped.
      "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest"};
  if (mp4) {
    // A file starts playing before it has all arrived; a stream cannot go back to write its
    // index, so it comes in fragments.
    args.insert(args.end(), {"-movflags", pipeOut ? "frag_keyframe+empty_moov+default_base_moof" : "+faststart", "-f", "mp4"});
  } else {
    // Matroska keeps times in whole milliseconds, and readers count from the earliest: the
    // AAC encoder's 1,024 samples of priming before the sound (21.3 ms, 1.5 frames) would put
    // every frame halfway between two frame ticks, where readers see frames collide. 368
    // samples of silence before the sound, at times before zero, make the priming start at
    // -29 ms, two frames less half a millisecond; the pictures stay at their own times.
    args.insert(args.end(), {"-af", "adelay=368S:all=1,asetpts=PTS-368/SR/TB", "-avoid_negative_ts", "disabled", "-f", "matroska"});
  }
  args.push_back(pipeOut ? "pipe:1" : FileUrl(joined));

  PipeSignalHeld held;
  std::uint64_t kept = 0;  // segments joined
  std::optional<int> status;
  try {
    ChildProcess join(m.ffmpeg, args, m.dir / "join.log", false, pipeOut ? m.outputFd : -1);
    // A stop ends the video with the segments encoded by then, at once. Stopped once the show
    // has run to its end, while its segments are encoded and none is done yet, it waits for
    // the first, then under way (and keeps any done after it): a whole show recorded is never
    // left with nothing of its video.
    const bool stoppedInShow = stopping && stopping();
    bool stopped = false, spared = false;
    for (; kept < m.encoded.size(); ++kept) {
      if (!spared && !m.awaitSegment(kept, stopping)) {
        if (stoppedInShow || kept > 0 || !m.running.running(kept)) {
          stopped = true;
          break;
        }
        spared = true;
        m.spare(kept);
        m.awaitSegment(kept, nullptr);
      }
      if (spared && !m.isEncoded(kept)) {
        stopped = true;
        break;
      }
      const int pipe = m.openPipe(kept, join, status);
      if (pipe < 0) break;
      const bool fed = m.feed(kept, pipe);
      ::close(pipe);
      if (!fed) break;
      if (progress) progress(kept + 1, m.encoded.size());
    }
    if (stopped) {
      m.abortEncoders();
      if (kept == 0) {
        join.kill();
        join.wait();
        m.stop();
        m.done = true;
        return 0;
      }
      // An empty segment ends the joining run's pictures there; it finishes the file.
      if (const int pipe = m.openPipe(kept, join, status); pipe >= 0) ::close(pipe);
    }
    if (!status) status = join.wait();
  } catch (const std::system_error& e) {
    throw Error(std::string("cannot start ffmpeg: ") + e.what());
  }
  if (*status != 0) m.fail("ffmpeg could not write " + m.name, m.dir / "join.log");

  if (stream && !pipeOut) {
    const int in = ::open(joined.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw Error("cannot read the joined video of " + m.name + ": " + SystemError(errno));
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (ssize_t n; ok && (n = ::read(in, buffer.data(), buffer.size())) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0 && WriteAll(m.outputFd, buffer.data(), static_cast<std::size_t>(n));
    }
    const int error = errno;
    ::close(in);
    if (!ok) throw Error(m.name + ": " + SystemError(error));
  }
  const std::uint64_t keptFrames = std::min(frames_, kept * kSegmentFrames);
  m.done = true;
  m.stop();
  return keptFrames;
}

}  // namespace host::capture
