/*
 * Runs one recording from start to exit status. Recorder::run prepares the outputs, starts the
 * show with itself as the host, and the machine then calls back with frames, sound, console text,
 * keys and trace records, which are handed on to the outputs. Errors during the show are kept in
 * error_ and end the run early; outputs are committed only after the show has ended and none of
 * them reports an error. Progress and the stop signals both hang on the displayed frames.
 */
#include "host/record/recorder.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "host/run/run_show.h"

namespace record {

namespace {

// The handler does nothing but store into this, as little else is allowed in a signal handler;
// Recorder::displayed polls it at each frame.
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
      // The old action is only known once the new one is installed, so an ignored signal, such as
      // SIGHUP under nohup, is put back right after.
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

void Progress::update(pc::Time now, unsigned order, unsigned row) {
  if (!enabled_) return;
  auto host = std::chrono::steady_clock::now();
  // At most ten updates a second of host time; the first one, or the first after clear(), is shown
  // at once.
  if (shown_ && host - last_ < std::chrono::milliseconds(100)) return;
  last_ = host;
  shown_ = true;
  const double done = pc::timeToSeconds(now);
  const double position = std::min(15.0, order + row / 64.0);
  // Assumes that the orders take equal time: 60 s done at order 3, row 0 gives 60 * 12 / 3 = 240 s
  // left. With a bound of 100 s the next line cuts that to 40. Close to position 0 the division
  // would give wild figures, so it is skipped.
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

// progress_ is built from options_, not from the moved-from parameter; this relies on options_
// being declared first in the class.
Recorder::Recorder(Options options)
    : options_(std::move(options)), progress_(!options_.quiet && ::isatty(STDERR_FILENO), options_.seconds) {}

// Also runs after run() has committed or failed, so every Output has to accept abandon() after
// commit() and more than once.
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
    // A plain pointer for the sound to feed; the object stays where it is when its owner moves
    // into outputs_.
    video = v.get();
    outputs_.push_back(std::move(v));
  }
  // A video needs the sound even when no WAV file was asked for.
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
  // The first reason is kept. run() looks at error_ before timedOut, so this is what gets
  // reported, not the shortened run.
  if (error_.empty()) error_ = reason;
  machine_->setTimeLimit(machine_->now());
}

int Recorder::run() {
  // Installed before prepare(), so a signal during preparation is remembered and presses the key
  // at the first frame.
  StopSignals signals;
  if (std::string e = prepare(); !e.empty()) return fail(e);

  host::Show show({options_.dir, options_.card}, *this);
  // The callbacks use machine_ during show.run(), so it has to be set before that and is cleared
  // after.
  machine_ = &show.machine();
  if (options_.seconds) machine_->pressKeyAt(pc::secondsToTime(*options_.seconds));
  if (options_.keyAt) machine_->pressKeyAt(pc::secondsToTime(*options_.keyAt));
  if (trace_) trace_->file().start(options_.card);
  pc::RunResult result = show.run();
  machine_ = nullptr;
  // Pushes out the last samples and the silence up to the end time. This can still fail, so it
  // comes before the error check below.
  if (sound_) sound_->finish(pc::timeToSeconds(result.endTime));
  std::fflush(stdout);
  progress_.clear();

  if (!error_.empty()) return fail(error_);
  if (result.timedOut) return fail("the run was cut short");
  if (trace_) trace_->file().end(result.endTime, result.exitCode);
  // Every output is checked before the first commit, so an error already known leaves nothing
  // moved into place.
  for (auto& o : outputs_)
    if (!o->error().empty()) return fail(o->error());
  for (auto& o : outputs_)
    if (std::string e = o->commit(); !e.empty()) return fail(e);
  return result.exitCode;
}

void Recorder::displayed(const pc::Frame& f) {
  if (g_stopSignal != 0 && !signalKeyPressed_) {
    signalKeyPressed_ = true;
    machine_->pressKey();
  }
  for (auto& o : outputs_) {
    // Sound errors surface here too: they arise between frames, and this loop finds them at the
    // next one.
    o->displayed(f);
    if (!o->error().empty()) return stop(o->error());
  }
  progress_.update(f.time, order_, row_);
}

void Recorder::soundRate(double hz) {
  if (sound_) sound_->rate(hz);
}

void Recorder::sound(const std::int16_t* samples, std::size_t count) {
  if (sound_) sound_->frames(samples, count);
}

// The progress line is wiped first so that console text does not land in the middle of it; the
// next update draws it again.
void Recorder::console(std::string_view text) {
  progress_.clear();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Recorder::keyStored() {
  if (trace_) trace_->file().key(machine_->now());
}

void Recorder::trace(const pc::TraceRecord& record) {
  // The position is followed even without a trace file, because the progress estimate needs it.
  if (const auto* row = std::get_if<pc::TraceRow>(&record)) {
    order_ = row->order;
    row_ = row->row;
  }
  if (trace_) trace_->file().record(record, machine_->now());
}

}  // namespace record
