#include "host/stage/pacer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pc/vga.h"

namespace host {

Pacer::Pacer(Speaker& speaker, double rate, const Pace& pace, double gainDb)
    : speaker_(speaker), rate_(rate), pace_(pace), gainDb_(gainDb) {
  newPath();
}

void Pacer::newPath() {
  path_ = std::make_unique<audio::SoundPath>(
      rate_, pace_.gather,
      [this](const std::int16_t* s, std::size_t n) {
        for (std::size_t i = 0; i < 2 * n; ++i) out_.push_back(s[i] * (1.0f / 32768));
      },
      gainDb_);
  if (cardRate_ > 0) path_->rate(cardRate_);
}

void Pacer::warm(std::uint64_t framesAtRate) {
  cut_ = false;
  // What the old path still held back never comes out: the sound made is what it gave.
  made_ = given_ + static_cast<double>(out_.size() / 2);
  newPath();
  path_->warm(framesAtRate);
}

void Pacer::cut(bool flush) {
  out_.clear();
  if (flush) {
    speaker_.flush();
    given_ = 0;
  }
  made_ = given_;
  newPath();
  frames_.clear();
  cut_ = true;
}

void Pacer::soundRate(double hz) {
  cardRate_ = hz;
  path_->rate(hz);
}

void Pacer::sound(const std::int16_t* samples, std::size_t count) {
  if (cut_) return;
  if (!path_->warming()) made_ += static_cast<double>(count) * rate_ / cardRate_;
  path_->frames(samples, count);
}

void Pacer::post(bool all) {
  if (out_.empty() || (!all && out_.size() < 2 * static_cast<std::size_t>(pace_.post * rate_))) return;
  speaker_.play(out_.data(), out_.size() / 2);
  given_ += static_cast<double>(out_.size() / 2);
  out_.clear();
}

const PacedFrame& Pacer::keep(const pc::Frame& f) {
  const bool next = lastDisplayed_ && f.number == *lastDisplayed_ + 1;
  if (pace_.silent) {
    // As long as the frames go, in silence: from one frame to the next, or a frame's length
    // where the run starts or a seek lands.
    const pc::Time length = next && f.time > lastTime_ ? f.time - lastTime_ : pc::Vga::frameStart(1);
    made_ += pc::timeToSeconds(length) * rate_;
    out_.resize(2 * static_cast<std::size_t>(std::max(0.0, std::floor(made_ - given_))), 0.0f);
  }
  if (frames_.size() == kFramesKept) frames_.pop_front();
  if (!next) first_ = f.number;
  lastDisplayed_ = f.number;
  lastTime_ = f.time;
  PacedFrame& kept = frames_.emplace_back();
  kept.number = f.number;
  kept.soundAt = made_;
  kept.take(f);
  paced_ = false;
  return kept;
}

bool Pacer::ahead() const { return made_ - speaker_.played() > pace_.lead * rate_; }

void Pacer::pace() {
  if (paced_) return;
  paced_ = true;
  // What is made goes out before a wait only where the speaker's queue runs short of the lead
  // less a post: it plays on meanwhile, and posts stay few and large.
  if (ahead() && given_ - speaker_.played() < (pace_.lead - pace_.post) * rate_) post(true);
  while (!stopping_ && !awaitingAtOnce() && (paused_ || ahead())) speaker_.wait();
}

void Pacer::finish() {
  path_->finish();
  post(true);
}

bool Pacer::awaitingAtOnce() const { return atOnce_ && (frames_.empty() || frames_.back().number < *atOnce_); }

const PacedFrame* Pacer::frameToDraw(double ahead) {
  if (std::exchange(redraw_, false) && !atOnce_)
    for (const PacedFrame& f : frames_)
      if (f.number == drawn_) return &f;
  if (atOnce_) {
    for (const PacedFrame& f : frames_) {
      if (f.number < *atOnce_) continue;
      atOnce_.reset();
      first_.reset();
      drawn_ = shown_ = f.number;
      return &f;
    }
    return nullptr;
  }
  const double heard = speaker_.heard() + ahead * rate_;
  const PacedFrame* newest = nullptr;
  for (const PacedFrame& f : frames_) {
    if (f.soundAt > heard) break;
    newest = &f;
    if (first_ && f.number == *first_) break;  // where a run or a seek lands, not the frame after it
  }
  if (newest && first_ && newest->number >= *first_) first_.reset();
  if (!newest || newest->number == drawn_) return nullptr;
  drawn_ = shown_ = newest->number;
  return newest;
}

}  // namespace host
