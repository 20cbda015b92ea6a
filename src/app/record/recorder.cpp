#include "app/record/recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <system_error>

#include "host/check/check.h"
#include "host/cli/command_line.h"
#include "host/run/run_show.h"
#include "host/run/stop_signals.h"
#include "host/view/marks.h"

namespace record {

void Progress::row(pc::Time now, unsigned order, unsigned row) {
  if (!musicFrom_) musicFrom_ = pc::timeToSeconds(now);
  order_ = order;
  position_ = std::min(15.0, order + row / 64.0);
}

void Progress::update(pc::Time now) {
  if (!enabled_) return;
  const auto wall = Clock::now();
  if (shown_ && wall - last_ < std::chrono::milliseconds(100)) return;
  last_ = wall;
  shown_ = true;
  const double done = pc::timeToSeconds(now);
  // The pace over the last five seconds or so: the start-up is not the rest.
  pace_.emplace_back(wall, done);
  while (pace_.size() > 2 && wall - pace_[1].first > std::chrono::seconds(5)) pace_.erase(pace_.begin());

  std::optional<double> left;
  if (musicFrom_ && position_ >= 0.25) left = (done - *musicFrom_) / position_ * (15.0 - position_);
  if (bound_) left = std::min(left.value_or(*bound_), *bound_ - done);
  const double spanWall = std::chrono::duration<double>(wall - pace_.front().first).count();
  const double spanShow = done - pace_.front().second;
  std::fprintf(stderr, "\rretrace-record: %6.1f s of the show recorded (order %2u)", done, order_);
  if (left && spanWall >= 1 && spanShow > 0)
    std::fprintf(stderr, ", about %.0f s to go, done in about %.0f s\033[K", std::max(*left, 0.0),
                 std::max(*left, 0.0) * spanWall / spanShow);
  else
    std::fputs(", estimating the time left\033[K", stderr);
  std::fflush(stderr);
}

void Progress::encoding(std::uint64_t done, std::uint64_t segments) {
  if (!enabled_) return;
  shown_ = true;
  std::fprintf(stderr, "\rretrace-record: encoding the video: %llu of %llu segments of five seconds done\033[K",
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(segments));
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
  int toStdout = 0;
  for (const auto& given : {options_.wav, options_.video, options_.trace}) toStdout += given && host::GoesToStandardOutput(*given);
  if (toStdout > 1) return "only one output can go to standard output";
  std::error_code ec;
  if (!std::filesystem::is_directory(options_.dir, ec))
    return options_.dir.string() + (std::filesystem::exists(options_.dir, ec) ? ": not a directory" : ": no such directory");
  host::capture::VideoOutput* video = nullptr;
  if (options_.video) {
    auto v = std::make_unique<host::capture::VideoOutput>();
    host::capture::Settings settings = options_.videoSettings;
    settings.encoders = host::capture::EncodersFor(options_.threads);
    if (std::string e = v->open(*options_.video, settings, options_.videoFormat, options_.seconds.value_or(host::capture::VideoOutput::kShowSeconds)); !e.empty()) return e;
    v->onProgress([this](std::uint64_t done, std::uint64_t segments) { progress_.encoding(done, segments); });
    v->onStopping([this] { return signals_ && signals_->caught(); });
    video = v.get();
    video_ = video;
    outputs_.push_back(std::move(v));
  }
  if (options_.wav || video) {
    auto s = std::make_unique<host::capture::SoundOutput>(options_.gain, host::capture::OutputThreads(options_.threads));
    if (std::string e = s->open(options_.wav, video, options_.soundDepth); !e.empty()) return e;
    sound_ = s.get();
    // The sound ends before the video is made, which joins the two.
    outputs_.insert(outputs_.begin(), std::move(s));
  }
  if (options_.trace) {
    auto t = std::make_unique<host::capture::TraceOutput>();
    if (std::string e = t->open(*options_.trace); !e.empty()) return e;
    trace_ = t.get();
    outputs_.push_back(std::move(t));
  }
  if (options_.frames) {
    const unsigned threads = host::capture::OutputThreads(options_.threads);
    auto f = std::make_unique<host::capture::FramesOutput>(threads > 1 ? threads : 0);
    if (std::string e = f->open(*options_.frames, options_.overwrite); !e.empty()) return e;
    outputs_.push_back(std::move(f));
  }
  looks_ = options_.video || options_.frames || options_.trace;
  if (options_.calm && (options_.video || options_.frames)) calm_ = std::make_unique<view::Calm>();
  if (std::any_of(outputs_.begin(), outputs_.end(), [](const auto& o) { return o->toStandardOutput(); }))
    console_.echoTo(stderr);
  return "";
}

int Recorder::fail(const std::string& reason) {
  progress_.clear();
  for (auto& o : outputs_) o->abandon();
  std::fprintf(stderr, "retrace-record: %s\n", reason.c_str());
  return host::cli::kStatusUsage;
}

// A write failed while the show runs: end the run at the machine's next safe point.
void Recorder::stop(const std::string& reason) {
  if (error_.empty()) error_ = reason;
  stage_->endRun();
}

// Where --from and --to fall, and whether anything would be recorded between them: a stretch
// that starts at or past the show's end, or ends, by --to or a key press, before its first
// frame, is refused before anything runs. The show's run goes on a little past the stretch,
// so that the sound's filters end it as they would in a whole run.
std::string Recorder::findStretch(const host::ShowSetup& setup) {
  if (!options_.from && !options_.to && !options_.overlay) return "";
  const view::ShowMap map = view::MapShow(setup);
  length_ = map.end;
  if (!options_.from && !options_.to) return "";
  for (auto [name, mark, into] : {std::tuple{"--from", &options_.from, &from_}, std::tuple{"--to", &options_.to, &to_}}) {
    if (!*mark) continue;
    auto t = map.timeOf(**mark);
    if (!t) return std::string(name) + ": the show never plays order " + std::to_string((*mark)->order);
    *into = *t;
  }
  auto seconds = [](pc::Time t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", pc::timeToSeconds(t));
    return std::string(text);
  };
  const std::string empty = "nothing would be recorded: ";
  // At least one whole frame: less would be a few samples of sound and one picture or none.
  const std::uint64_t first = view::FrameAtOrAfter(from_);
  from_ = pc::Vga::frameStart(first);
  if (pc::Vga::frameStart(first + 1) > map.end)
    return empty + "the show ends at " + seconds(map.end) + ", before a frame from --from (" + seconds(from_) + ") on";
  if (to_ <= from_)
    return empty + "--to must come after " + (options_.from ? "--from" : "the show's start") + ": the stretch's first frame is at " +
           seconds(from_) + ", --to at " + seconds(to_);
  for (auto [name, at] : {std::pair{"--seconds", options_.seconds}, std::pair{"--key-at", options_.keyAt}})
    if (at && pc::secondsToTime(*at) <= from_)
      return empty + "the key that " + name + " presses at " + seconds(pc::secondsToTime(*at)) +
             " ends the show before the stretch's first frame (" + seconds(from_) + ")";
  return "";
}

// The sound kept: the stretch's samples alone.
void Recorder::keepStretch() {
  if (!sound_ || (!options_.from && !options_.to)) return;
  auto at = [](pc::Time t) { return static_cast<std::uint64_t>(std::llround(pc::timeToSeconds(t) * host::audio::kOutputRate)); };
  sound_->keepOnly(at(from_), to_ == pc::kNever ? ~std::uint64_t{0} : at(to_));
}

int Recorder::run() {
  signals_.emplace();
  stage_.emplace(*this);
  host::ShowSetup setup;
  setup.card = options_.card;
  setup.strict = options_.strict;
  if (!options_.showNamed) {
    std::string note;
    options_.show = host::UnnamedShow(options_.strict, host::DefaultShowDir(), &note);
    if (!note.empty() && !options_.quiet) std::fprintf(stderr, "retrace-record: %s\n", note.c_str());
  }
  if (std::string e = host::ResolveShow(options_.show, host::DefaultShowDir(), setup); !e.empty()) return fail(e);
  options_.dir = setup.dir;
  if (!options_.check) {
    if (std::string e = findStretch(setup); !e.empty()) return fail(e);
    if (std::string e = prepare(); !e.empty()) return fail(e);
    keepStretch();
  }
  // What is wrong with the show, before it runs; it runs as the PC would run it all the same.
  // What only playing tells comes after the run, from the run itself.
  const std::vector<host::Finding> findings = host::CheckShow(setup, options_.check);
  for (const host::Finding& f : findings)
    if (f.problem || options_.check || (!options_.quiet && !f.info)) std::fprintf(stderr, "retrace-record: %s\n", f.text.c_str());
  if (options_.check) return host::HasProblem(findings) ? host::cli::kStatusNotAsMeant : host::cli::kStatusDone;
  if (!setup.refused.empty()) {  // nothing to record: said above
    for (auto& o : outputs_) o->abandon();
    std::fprintf(stderr, "retrace-record: nothing written\n");
    return host::cli::kStatusNotAsMeant;
  }

  if (trace_) trace_->file().start(options_.card);
  pc::RunResult result = stage_->run(setup);
  if (sound_) sound_->finish(pc::timeToSeconds(result.endTime));
  std::fflush(stdout);
  progress_.clear();

  if (!error_.empty()) return fail(error_);
  const bool stretchEnded = result.timedOut && to_ != pc::kNever && result.endTime >= to_;
  if (result.timedOut && !stretchEnded) return fail("the run was cut short");
  if (trace_) trace_->file().end(std::min(result.endTime, to_), result.exitCode);
  for (auto& o : outputs_)
    if (!o->error().empty()) return fail(o->error());
  for (auto& o : outputs_)
    if (std::string e = o->commit(); !e.empty()) return fail(e);
  progress_.clear();
  std::string kept;
  for (auto& o : outputs_)
    if (std::string d = o->describe(); !d.empty()) kept += (kept.empty() ? "" : ", ") + d;
  // A stop signal ended the show early: what was recorded up to there is kept, and the
  // status says the run was stopped.
  if (signals_->caught()) {
    const int s = host::StopSignals::last();
    std::fprintf(stderr, "retrace-record: stopped by %s at %.1f s of the show; %s\n", host::StopSignalName(s),
                 pc::timeToSeconds(result.endTime), kept.empty() ? "nothing was asked to be written" : ("kept " + kept).c_str());
    return host::cli::SignalStatus(s);
  }
  if (!options_.quiet && !kept.empty()) std::fprintf(stderr, "retrace-record: wrote %s\n", kept.c_str());
  // A part of the show (a stretch, or ended by a key or a stop before its own end): its
  // report says what the part held, from the notes within it.
  const pc::Time keyFrom = std::min(options_.seconds ? pc::secondsToTime(*options_.seconds) : pc::kNever,
                                    options_.keyAt ? pc::secondsToTime(*options_.keyAt) : pc::kNever);
  std::optional<double> part;
  if (options_.from || options_.to || keyFrom <= result.endTime || signals_->caught())
    part = pc::timeToSeconds(std::min(result.endTime, to_) - std::min(from_, result.endTime));
  for (const host::Finding& f : played_.findings(setup, result, part))
    if (f.problem || (!options_.quiet && !f.info)) std::fprintf(stderr, "retrace-record: %s\n", f.text.c_str());
  // The show's own status stays 0 (the trace's end says so); the recorder's says it failed.
  if (std::string e = host::LoadingFailure(result); !e.empty()) {
    std::fprintf(stderr, "retrace-record: %s\n", e.c_str());
    return host::cli::kStatusNotAsMeant;  // the show ended while loading
  }
  return result.exitCode;
}

// The run's bounds, before it starts.
void Recorder::begin(host::Show& show, bool) {
  constexpr double kTailSeconds = 0.1;
  if (to_ != pc::kNever) show.machine().setTimeLimit(to_ + pc::secondsToTime(kTailSeconds));
  if (options_.seconds) show.machine().pressKeyAt(pc::secondsToTime(*options_.seconds));
  if (options_.keyAt) show.machine().pressKeyAt(pc::secondsToTime(*options_.keyAt));
}

void Recorder::picture(const pc::Frame& f) {
  progress_.update(f.time);
  // Calm follows every frame from the start, so a stretch is what a whole run shows of it.
  const pc::Frame shown = calm_ ? calm_->shown(f) : f;
  if (!inStretch(f.time)) return;
  if (options_.overlay && video_) {
    if (!layer_) layer_ = std::make_unique<view::Layer>();
    packed_.resize(view::kPackedLayerBytes);
    view::DrawOverlay(*layer_, &stage_->scope(), {f.time, length_, false, {}});
    view::PackLayer(*layer_, packed_.data());
    video_->overlayNext(packed_.data());
  }
  for (auto& o : outputs_) {
    o->displayed(o.get() == trace_ ? f : shown);  // the trace has the show's own screen
    if (!o->error().empty()) return stop(o->error());
  }
}

void Recorder::soundRate(double hz) {
  if (sound_) sound_->rate(hz);
}

void Recorder::sound(const std::int16_t* samples, std::size_t count) {
  if (sound_) sound_->frames(samples, count);
}

// Standard output is the show's console, unless an output streams there.
void Recorder::console(std::string_view text) {
  progress_.clear();
  console_.write(text);
}

void Recorder::keyStored(pc::Time at) {
  if (trace_ && inStretch(at)) trace_->file().key(at);
}

void Recorder::record(const pc::TraceRecord& record, pc::Time at) {
  if (inStretch(at) || std::holds_alternative<pc::TraceRow>(record)) played_.record(record, at);
  if (const auto* row = std::get_if<pc::TraceRow>(&record)) progress_.row(at, row->order, row->row);
  if (trace_ && inStretch(at)) trace_->file().record(record, at);
}

}  // namespace record
