#include "host/record/recorder.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "demo/demo.h"
#include "pc/gf1.h"
#include "timer/timer.h"

namespace record {

namespace {

std::uint64_t Tick(pc::Time t) { return t / pc::kUnitsPerPitTick; }

std::int64_t PictureNumber(const std::uint8_t* page) {
  for (int n = 0; n < 4; ++n)
    if (page != nullptr && Pictures[n].Pixels == page) return n + 1;
  return 0;
}

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signal) { g_stopSignal = signal; }

// SIGINT, SIGTERM and SIGHUP end the show as a key press would, so that every output is
// finished; a second one takes its usual course. A signal ignored from the start stays
// ignored.
class StopSignals {
 public:
  StopSignals() {
    g_stopSignal = 0;
    struct sigaction on {};
    on.sa_handler = OnStopSignal;
    sigemptyset(&on.sa_mask);
    on.sa_flags = SA_RESETHAND;
    for (int i = 0; i < kCount; ++i) {
      sigaction(kSignals[i], &on, &saved_[i]);
      if (saved_[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &saved_[i], nullptr);
    }
  }
  ~StopSignals() {
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[kCount] {};
};

}  // namespace

Recorder* Recorder::active_ = nullptr;

void Progress::update(pc::Time now, unsigned order, unsigned row) {
  if (!enabled_) return;
  auto host = std::chrono::steady_clock::now();
  if (shown_ && host - last_ < std::chrono::milliseconds(100)) return;
  last_ = host;
  shown_ = true;
  const double done = pc::timeToSeconds(now);
  const double position = std::min(15.0, order + row / 64.0);
  double left = position > 0.05 ? done * (15.0 - position) / position : 0;
  if (bound_) left = position > 0.05 ? std::min(left, *bound_ - done) : *bound_ - done;
  left = std::max(left, 0.0);
  const double wall = std::chrono::duration<double>(host - start_).count();
  std::fprintf(stderr, "\rretrace-record: %6.1f s of the show recorded, about %6.1f s left (order %2u), done in about %.0f s ",
               done, left, order, done > 0 ? left * wall / done : 0.0);
  std::fflush(stderr);
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

Recorder::Recorder(Options options)
    : options_(std::move(options)), progress_(!options_.quiet && ::isatty(STDERR_FILENO), options_.seconds) {}

Recorder::~Recorder() {
  progress_.clear();
  for (auto& o : outputs_) o->abandon();
}

// Everything the show will need, checked before it starts.
std::string Recorder::prepare() {
  std::error_code ec;
  if (!std::filesystem::is_directory(options_.dir, ec))
    return options_.dir.string() + (std::filesystem::exists(options_.dir, ec) ? ": not a directory" : ": no such directory");
  VideoOutput* video = nullptr;
  if (options_.video) {
    auto v = std::make_unique<VideoOutput>();
    if (std::string e = v->open(*options_.video); !e.empty()) return e;
    video = v.get();
    outputs_.push_back(std::move(v));
  }
  if (options_.wav || video) {
    auto s = std::make_unique<SoundOutput>();
    if (std::string e = s->open(options_.wav, video); !e.empty()) return e;
    sound_ = s.get();
    // The sound ends before the video is made, which joins the two.
    outputs_.insert(outputs_.begin(), std::move(s));
  }
  if (options_.trace) {
    auto t = std::make_unique<TraceOutput>();
    if (std::string e = t->open(*options_.trace); !e.empty()) return e;
    trace_ = t.get();
    outputs_.push_back(std::move(t));
  }
  if (options_.frames) {
    auto f = std::make_unique<FramesOutput>();
    if (std::string e = f->open(*options_.frames); !e.empty()) return e;
    outputs_.push_back(std::move(f));
  }
  return "";
}

int Recorder::fail(const std::string& reason) {
  progress_.clear();
  for (auto& o : outputs_) o->abandon();
  std::fprintf(stderr, "retrace-record: %s\n", reason.c_str());
  return 2;
}

// A write failed while the show runs: end the run at the machine's next safe point.
void Recorder::stop(const std::string& reason) {
  if (error_.empty()) error_ = reason;
  machine_->setTimeLimit(machine_->now());
}

int Recorder::run() {
  StopSignals signals;
  if (std::string e = prepare(); !e.empty()) return fail(e);

  machine_ = std::make_unique<pc::Machine>(options_.dir);
  card_ = options_.card;
  pc::Gf1* chip = nullptr;
  if (card_) {
    auto card = std::make_unique<pc::Gf1>(*card_);
    chip = card.get();
    if (sound_) card->setSink(sound_);
    machine_->attach(std::move(card));
  }
  machine_->setConsole(this);
  machine_->setFrameSink(this);
  machine_->setKeyObserver(&Recorder::OnKey, this);
  if (options_.seconds) machine_->pressKeyAt(pc::secondsToTime(*options_.seconds));
  if (options_.keyAt) machine_->pressKeyAt(pc::secondsToTime(*options_.keyAt));

  if (trace_) {
    TraceLine start("start", 0);
    if (card_)
      start.field("card", std::string_view(PortName(*card_)));
    else
      start.null("card");
    trace_->write(start);
    FrameWatch = &Recorder::OnFrameCallback;
    DrawWatch = &Recorder::OnDraw;
    PlayerRowWatch = &Recorder::OnRow;
    PlayerNoteWatch = &Recorder::OnNote;
    ExitProcWatch = &Recorder::OnExitProc;
  }
  active_ = this;
  pc::RunResult result = machine_->run(DemoMain);
  active_ = nullptr;
  if (chip) chip->flush();
  if (sound_) sound_->finish(pc::timeToSeconds(result.endTime));
  FrameWatch = DrawWatch = nullptr;
  PlayerRowWatch = nullptr;
  PlayerNoteWatch = nullptr;
  ExitProcWatch = nullptr;
  std::fflush(stdout);
  progress_.clear();

  if (!error_.empty()) return fail(error_);
  if (result.timedOut) return fail("the run was cut short");
  if (trace_) trace_->write(TraceLine("end", Tick(result.endTime)).field("code", std::int64_t{result.exitCode}));
  for (auto& o : outputs_)
    if (!o->error().empty()) return fail(o->error());
  for (auto& o : outputs_)
    if (std::string e = o->commit(); !e.empty()) return fail(e);
  return result.exitCode;
}

void Recorder::frame(const pc::Frame& f) {
  if (g_stopSignal != 0 && !signalKeyPressed_) {
    signalKeyPressed_ = true;
    machine_->pressKey();
  }
  for (auto& o : outputs_) {
    o->displayed(f);
    if (!o->error().empty()) return stop(o->error());
  }
  progress_.update(f.time, CurrentOrder, CurrentRow);
}

void Recorder::write(std::string_view text) {
  progress_.clear();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Recorder::OnFrameCallback() {
  Recorder& r = *active_;
  TraceLine line("frame", Tick(r.machine_->now()));
  line.field("n", std::int64_t{FrameCount}).field("order", std::int64_t{FrameOrder}).field("mode", std::int64_t{EffectMode});
  line.field("picture", PictureNumber(CurrentPicture));
  if (CurrentPalette == &GradientPalette) {
    line.field("palette", std::string_view("gradient"));
  } else if (std::int64_t n = 0; CurrentPalette != nullptr) {
    for (int i = 0; i < 4; ++i)
      if (CurrentPalette == &Pictures[i].Colours) n = i + 1;
    line.field("palette", n);
  } else {
    line.null("palette");
  }
  line.field("rotation", std::int64_t{ColourRotation}).field("flash", FlashActive).field("time", EffectTime);
  line.checksum("dac", Crc32(FrameDac, FrameDacCount));
  r.trace_->write(line);
}

void Recorder::OnDraw() {
  Recorder& r = *active_;
  TraceLine line("draw", Tick(r.machine_->now()));
  line.field("n", std::int64_t{SeenFrameCount}).field("mode", std::int64_t{DrawnMode});
  line.field("picture", PictureNumber(DrawnPicture)).field("time", DrawnTime);
  if (DrawnMode == Zoom) line.field("stepX", std::int64_t{DrawnStepX}).field("stepY", std::int64_t{DrawnStepY});
  line.checksum("screen", Crc32(ScreenSegment(), pc::kScreenBytes));
  r.trace_->write(line);
}

void Recorder::OnRow() {
  Recorder& r = *active_;
  TraceLine line("row", Tick(r.machine_->now()));
  line.field("order", std::int64_t{CurrentOrder}).field("row", std::int64_t{CurrentRow});
  if (PatternNumber == NoPattern)
    line.null("pattern");
  else
    line.field("pattern", std::int64_t{PatternNumber});
  r.trace_->write(line);
}

void Recorder::OnNote(const NoteWatchInfo& note) {
  Recorder& r = *active_;
  r.trace_->write(TraceLine("note", Tick(r.machine_->now()))
                      .field("channel", std::int64_t{note.Channel})
                      .field("instrument", std::int64_t{note.Instrument})
                      .field("volume", std::int64_t{note.Volume})
                      .field("voice", std::int64_t{note.Voice})
                      .field("freq", std::int64_t{note.Freq})
                      .field("start", std::int64_t{note.Start})
                      .field("loopStart", std::int64_t{note.LoopStart})
                      .field("end", std::int64_t{note.End})
                      .field("loop", note.Loop));
}

void Recorder::OnExitProc(Procedure proc) {
  Recorder& r = *active_;
  std::string_view name = proc == &StopMusic ? "StopMusic" : proc == &TimerRemove ? "TimerRemove" : "other";
  r.trace_->write(TraceLine("exit", Tick(r.machine_->now())).field("proc", name));
}

void Recorder::OnKey(void* self) {
  auto& r = *static_cast<Recorder*>(self);
  if (r.trace_) r.trace_->write(TraceLine("key", Tick(r.machine_->now())));
}

}  // namespace record
