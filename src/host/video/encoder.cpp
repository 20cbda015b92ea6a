// The video, made in pieces side by side: x264 keeps only a few cores busy on one stream,
// so the frames are cut into segments of five seconds, encoded by several ffmpeg processes at
// once, and joined at the end, with the sound, by a last run that copies them. The show
// runs far faster than any encoder: its frames wait in a file of their own (as colour
// indices and DAC, 64,768 bytes each) until a segment's encoder reads them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "host/video/process.h"
#include "host/frame/frame_snapshot.h"
#include "host/video/video.h"

namespace video {

namespace fs = std::filesystem;

void frameToRgb(const pc::Frame& frame, std::uint8_t* rgb) {
  if (frame.mode != 0x13) {
    std::memset(rgb, 0, kFrameBytes);
    return;
  }
  const host::DacValues lut = host::DacToRgb(*frame.dac);
  for (int i = 0; i < pc::kScreenBytes; ++i) std::memcpy(rgb + 3 * i, &lut[3 * frame.pixels[i]], 3);
}

namespace {

std::string lastLine(const fs::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// ffmpeg reads "name:" as a protocol and "-name" as an option; an absolute file: URL is
// always the file itself.
std::string fileUrl(const fs::path& p) { return "file:" + fs::absolute(p).string(); }

std::string rateArg() { return std::to_string(kFrameRateNum) + "/" + std::to_string(kFrameRateDen); }

// One stored frame: the mode, the colour indices, the DAC.
constexpr std::size_t kRecordBytes = 1 + pc::kScreenBytes + 768;
constexpr std::uint64_t kSegmentFrames = 350;  // five seconds

// Encoders side by side: one for every two cores (measured on 15 cores: one encoder takes
// 124 s for the default show, three 62 s, eight 50 s). Each x264 has the same number of
// threads whatever the machine, since its choices depend on them: the same video everywhere.
unsigned encoderCount(unsigned asked) { return asked ? asked : std::max(1u, std::thread::hardware_concurrency() / 2); }
constexpr unsigned kThreadsPerEncoder = 4;

}  // namespace

struct Encoder::Impl {
  fs::path output;  // the file made at the end, or empty for a stream
  int outputFd = -1;
  std::string name;
  Settings settings;
  fs::path ffmpeg;
  fs::path dir;  // the temporary folder: beside the output, or the system's for a stream
  std::FILE* sound = nullptr;
  int frames = -1;  // the stored frames, written here, read by the encoders
  bool done = false;

  // The segments: those ready to encode wait in `ready`; `failure` is the first error.
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::uint64_t> ready;
  std::uint64_t segments = 0;  // handed over so far
  std::uint64_t finished = 0;  // encoded, or given up
  bool closing = false;   // no more segments will come
  bool aborting = false;  // the video is given up
  std::string failure;
  std::vector<std::thread> workers;
  std::vector<std::optional<ChildProcess>*> running;

  ~Impl() { stop(); }

  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      closing = aborting = true;
      ready.clear();
      for (auto* child : running)
        if (*child) (*child)->kill();
    }
    wake.notify_all();
    for (auto& w : workers) w.join();
    workers.clear();
    if (sound) std::fclose(sound);
    sound = nullptr;
    if (frames >= 0) ::close(frames);
    frames = -1;
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
    dir.clear();
  }

  [[noreturn]] void fail(const std::string& what, const fs::path& log) {
    std::string detail = lastLine(log);
    throw Error(what + (detail.empty() ? "" : ": " + detail));
  }

  fs::path segmentFile(std::uint64_t k) const { return dir / ("segment-" + std::to_string(k) + ".mkv"); }

  void work() {
    std::vector<std::uint8_t> record(kRecordBytes), rgb(kFrameBytes);
    std::array<std::uint8_t, 768> dac{};
    for (;;) {
      std::uint64_t k;
      {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return closing || !ready.empty(); });
        if (ready.empty()) return;
        k = ready.front();
        ready.pop_front();
      }
      std::string error = encode(k, record, rgb, dac);
      {
        std::lock_guard<std::mutex> hold(lock);
        if (!error.empty() && failure.empty()) failure = error;
        ++finished;
      }
      wake.notify_all();
    }
  }

  // The frames of segment k, read back and fed to an encoder of their own.
  std::string encode(std::uint64_t k, std::vector<std::uint8_t>& record, std::vector<std::uint8_t>& rgb,
                     std::array<std::uint8_t, 768>& dac) {
    const Size& s = settings.size;
    const fs::path log = dir / ("segment-" + std::to_string(k) + ".log");
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", "320x200", "-framerate", rateArg(), "-i", "pipe:0",
        // Nearest samples keep the pixels sharp; a whole multiple also keeps the 2x2
        // chroma blocks inside one pixel.
        "-vf", "scale=" + std::to_string(s.width) + ":" + std::to_string(s.height) +
                   ":flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p,setsar=" +
                   std::to_string(s.sarNum) + "/" + std::to_string(s.sarDen),
        "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
        // Flat colours and hard edges: x264's tuning for animation.
        "-c:v", "libx264", "-preset", "veryfast", "-tune", "animation", "-crf", std::to_string(settings.quality),
        "-threads", std::to_string(kThreadsPerEncoder), "-an", "-f", "matroska", fileUrl(segmentFile(k))};
    std::optional<ChildProcess> child;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (aborting) return "";
      try {
        child.emplace(ffmpeg, args, log, true);
      } catch (const std::system_error& e) {
        return std::string("cannot start ffmpeg: ") + e.what();
      }
      running.push_back(&child);
    }
    std::string error;
    for (std::uint64_t f = k * kSegmentFrames; f < (k + 1) * kSegmentFrames && error.empty(); ++f) {
      ssize_t got = ::pread(frames, record.data(), kRecordBytes, static_cast<off_t>(f * kRecordBytes));
      if (got == 0) break;  // the last segment ends early
      if (got != static_cast<ssize_t>(kRecordBytes)) {
        error = "cannot read the frames kept for " + name + " in " + dir.string() + ": " + std::strerror(errno ? errno : EIO);
        break;
      }
      std::memcpy(dac.data(), record.data() + 1 + pc::kScreenBytes, 768);
      frameToRgb(pc::Frame{f, 0, record[0], record.data() + 1, &dac}, rgb.data());
      if (!child->write(rgb.data(), kFrameBytes)) error = "ffmpeg stopped while encoding " + name;
    }
    int status = child->wait();
    {
      std::lock_guard<std::mutex> hold(lock);
      running.erase(std::find(running.begin(), running.end(), &child));
      if (aborting) return "";
    }
    if (error.empty() && status != 0) error = "ffmpeg could not encode " + name;
    if (!error.empty()) {
      std::string detail = lastLine(log);
      return error + (detail.empty() ? "" : ": " + detail);
    }
    return "";
  }

  void hand(std::uint64_t k) {
    {
      std::lock_guard<std::mutex> hold(lock);
      ready.push_back(k);
      segments = k + 1;
    }
    wake.notify_one();
  }

  std::string firstFailure() {
    std::lock_guard<std::mutex> hold(lock);
    return failure;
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
  auto ffmpeg = findProgram("ffmpeg");
  if (!ffmpeg) throw Error("the ffmpeg program is needed to write a video and was not found (Debian: apt-get install ffmpeg)");
  m.ffmpeg = *ffmpeg;

  // Beside the output, so the finished file can be renamed into place.
  std::string tmpl = (besides / ".retrace-video.tmp-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw Error("cannot make a temporary folder in " + besides.string() + " for " + m.name + ": " + std::strerror(errno));
  m.dir = tmpl;

  m.sound = std::fopen((m.dir / "sound.raw").c_str(), "wb");
  if (!m.sound) throw Error("cannot write the sound of " + m.name + " in " + m.dir.string() + ": " + std::strerror(errno));
  m.frames = ::open((m.dir / "frames.raw").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (m.frames < 0) throw Error("cannot keep the frames of " + m.name + " in " + m.dir.string() + ": " + std::strerror(errno));
  for (unsigned i = 0; i < encoderCount(m.settings.encoders); ++i) m.workers.emplace_back([&m] { m.work(); });
}

Encoder::~Encoder() = default;

void Encoder::addFrame(const pc::Frame& frame) {
  Impl& m = *impl_;
  if (m.done || m.frames < 0) throw Error("the video is already finished");
  if (std::string e = m.firstFailure(); !e.empty()) throw Error(e);
  record_.resize(kRecordBytes);
  record_[0] = frame.mode;
  std::memcpy(record_.data() + 1, frame.pixels, pc::kScreenBytes);
  std::memcpy(record_.data() + 1 + pc::kScreenBytes, frame.dac->data(), 768);
  const auto at = static_cast<off_t>(frames_ * kRecordBytes);
  for (std::size_t done = 0; done < kRecordBytes;) {
    ssize_t n = ::pwrite(m.frames, record_.data() + done, kRecordBytes - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error("cannot keep the frames of " + m.name + " in " + m.dir.string() + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  ++frames_;
  if (frames_ % kSegmentFrames == 0) m.hand(frames_ / kSegmentFrames - 1);
}

void Encoder::addSound(const std::int16_t* interleaved, std::size_t count) {
  Impl& m = *impl_;
  if (m.done || !m.sound) throw Error("the video is already finished");
  // The temporary file is little-endian PCM, as the host's own samples are.
  if (std::fwrite(interleaved, 4, count, m.sound) != count)
    throw Error("cannot write the sound of " + m.name + " in " + m.dir.string() + ": " + std::strerror(errno));
  soundFrames_ += count;
}

void Encoder::finish(const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  Impl& m = *impl_;
  if (m.done) return;
  if (m.frames < 0) throw Error("the video could not be encoded");
  if (frames_ == 0) throw Error("no frames to put in the video");

  if (frames_ % kSegmentFrames != 0) m.hand(frames_ / kSegmentFrames);
  {
    std::unique_lock<std::mutex> hold(m.lock);
    m.closing = true;  // the workers end once every segment is done
    m.wake.notify_all();
    for (std::uint64_t told = ~std::uint64_t{0}; m.finished < m.segments;) {
      if (m.finished != told) {
        told = m.finished;
        if (progress) {
          hold.unlock();
          progress(told, m.segments);
          hold.lock();
        }
      }
      m.wake.wait(hold, [&] { return m.finished != told; });
    }
  }
  for (auto& w : m.workers) w.join();
  m.workers.clear();
  if (std::string e = m.firstFailure(); !e.empty()) throw Error(e);

  // As much sound as the pictures last, at least.
  auto wanted = static_cast<std::uint64_t>((static_cast<pc::Wide>(frames_) * kFrameRateDen * kSoundRate + kFrameRateNum - 1) /
                                           kFrameRateNum);
  static const std::int16_t silence[2 * 1024] = {};
  while (soundFrames_ < wanted) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - soundFrames_, 1024));
    addSound(silence, n);
  }
  int closed = std::fclose(m.sound);
  m.sound = nullptr;
  if (closed != 0) throw Error("cannot write the sound of " + m.name + " in " + m.dir.string() + ": " + std::strerror(errno));

  {
    std::ofstream list(m.dir / "segments.txt");
    for (std::uint64_t k = 0; k < m.segments; ++k) list << "file '" << m.segmentFile(k).string() << "'\n";
    if (!list.flush()) throw Error("cannot write the list of segments of " + m.name + " in " + m.dir.string());
  }
  const bool stream = m.outputFd >= 0;
  const bool mp4 = m.settings.container == Container::Mp4;
  fs::path joined = m.dir / (mp4 ? "joined.mp4" : "joined.mkv");
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
      "-f", "concat", "-safe", "0", "-i", fileUrl(m.dir / "segments.txt"),
      "-f", "s16le", "-ar", std::to_string(kSoundRate), "-ac", "2", "-i", fileUrl(m.dir / "sound.raw"),
      "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k"};
  if (mp4) {
    // A file starts playing before it has all arrived; a stream cannot go back to write its
    // index, so it comes in fragments.
    args.insert(args.end(), {"-movflags", stream ? "frag_keyframe+empty_moov+default_base_moof" : "+faststart", "-f", "mp4"});
  } else {
    args.insert(args.end(), {"-f", "matroska"});
  }
  args.push_back(stream ? "pipe:1" : fileUrl(joined));
  int status = -1;
  try {
    ChildProcess mux(m.ffmpeg, args, m.dir / "mux.log", false, stream ? m.outputFd : -1);
    status = mux.wait();
  } catch (const std::system_error& e) {
    throw Error(std::string("cannot start ffmpeg: ") + e.what());
  }
  if (status != 0) m.fail("ffmpeg could not write " + m.name, m.dir / "mux.log");

  std::error_code ec;
  if (!stream) fs::rename(joined, m.output, ec);
  if (ec) throw Error("cannot write " + m.name + ": " + ec.message());
  m.done = true;
  m.stop();
}

}  // namespace video
