#include "app/web/page_host.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace web {

PageOutlet::PageOutlet(Speaker& speaker, double rate, double gainDb)
    : speaker_(speaker),
      rate_(rate),
      gainDb_(gainDb) {
  newPath();
}

void PageOutlet::newPath() {
  path_ = std::make_unique<host::audio::SoundPath>(
      rate_, 1024,
      [this](const std::int16_t* s, std::size_t n) {
        for (std::size_t i = 0; i < 2 * n; ++i) out_.push_back(s[i] * (1.0f / 32768));
      },
      gainDb_);
  if (cardRate_ > 0) path_->rate(cardRate_);
}

void PageOutlet::cutSound() {
  out_.clear();
  frames_.clear();  // their places are in the sound dropped
  made_ = given_ = 0;
  speaker_.flush();
  // A seek to the start has no warm-up: its run begins on a path as fresh as the recorder's.
  newPath();
  cut_ = true;
}

void PageOutlet::warm(std::uint64_t framesAtRate) {
  cut_ = false;
  // What the old path still held back never comes out: the sound made is what it gave.
  made_ = given_ + static_cast<double>(out_.size() / 2);
  newPath();
  path_->warm(framesAtRate);
}

void PageOutlet::soundRate(double hz) {
  cardRate_ = hz;
  path_->rate(hz);
}

void PageOutlet::sound(const std::int16_t* samples, std::size_t count) {
  if (cut_) return;
  if (!path_->warming()) made_ += static_cast<double>(count) * rate_ / cardRate_;
  path_->frames(samples, count);
}

void PageOutlet::post(bool all) {
  if (out_.empty() || (!all && out_.size() < 2 * static_cast<std::size_t>(kPostEvery * rate_))) return;
  speaker_.play(out_.data(), out_.size() / 2);
  given_ += static_cast<double>(out_.size() / 2);
  out_.clear();
}

void PageOutlet::picture(const pc::Frame& f) {
  if (frames_.size() == kFramesKept) frames_.pop_front();
  if (!lastDisplayed_ || f.number != *lastDisplayed_ + 1) first_ = f.number;
  lastDisplayed_ = f.number;
  ShownFrame& shown = frames_.emplace_back();
  shown.number = f.number;
  shown.soundAt = made_;
  shown.take(calm_ ? calm_->shown(f) : f);
  if (made) made(shown);
  post();
  paced_ = false;
}

void PageOutlet::pace() {
  if (paced_) return;
  paced_ = true;
  // What is made goes out before a wait only where the speaker's queue runs short of the lead
  // less a post: it plays on meanwhile.
  if (made_ - speaker_.played() > kLead * rate_ && given_ - speaker_.played() < (kLead - kPostEvery) * rate_) post(true);
  // One turn a refresh, whatever is left of the lead: the browser's frame task takes the
  // show's along, where a timer for each wait would be a task of its own.
  while (!stopping_ && !awaitingAtOnce() && (paused_ || made_ - speaker_.played() > kLead * rate_)) speaker_.wait();
}

void PageOutlet::finish() {
  path_->finish();
  post(true);
}

bool PageOutlet::awaitingAtOnce() const { return atOnce_ && (frames_.empty() || frames_.back().number < *atOnce_); }

const ShownFrame* PageOutlet::frameToDraw(double ahead) {
  if (std::exchange(redraw_, false) && !atOnce_)
    for (const ShownFrame& f : frames_)
      if (f.number == drawn_) return &f;
  if (atOnce_) {
    for (const ShownFrame& f : frames_) {
      if (f.number < *atOnce_) continue;
      atOnce_.reset();
      first_.reset();
      drawn_ = shown_ = f.number;
      return &f;
    }
    return nullptr;
  }
  const double heard = speaker_.heard() + ahead * rate_;
  const ShownFrame* newest = nullptr;
  for (const ShownFrame& f : frames_) {
    if (f.soundAt > heard) break;
    newest = &f;
    if (first_ && f.number == *first_) break;  // where a run or a seek lands, not the frame after it
  }
  if (newest && first_ && newest->number >= *first_) first_.reset();
  if (!newest || newest->number == drawn_) return nullptr;
  drawn_ = shown_ = newest->number;
  return newest;
}

}  // namespace web
