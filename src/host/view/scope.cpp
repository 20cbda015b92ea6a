#include "host/view/scope.h"

#include <cmath>

namespace view {

void Scope::record(const pc::TraceRecord& record, pc::Time now) {
  if (const auto* r = std::get_if<pc::TraceRow>(&record)) {
    order_ = r->order;
    row_ = r->row;
    speed_ = r->speed;
    tempo_ = r->tempo;
  } else if (const auto* n = std::get_if<pc::TraceNote>(&record)) {
    if (n->voice < kVoices) voices_[n->voice] = {n->instrument, n->volume, now};
    for (Effect& e : effects_)
      if (e.instrument == n->instrument) e.struck = now;
  } else if (const auto* f = std::get_if<pc::TraceFrame>(&record)) {
    // The show's effects: 0 the spark and smear, 1 a still picture, 2 the zoom.
    showing_ = f->mode == 0 ? "spark and smear" : f->mode == 2 ? "zoom" : "picture " + std::to_string(f->picture);
    if (f->rotation) showing_ += ", rotation " + std::to_string(f->rotation);
    if (f->flash) showing_ += ", flash";
  }
}

double Scope::level(int voice, pc::Time now) const {
  const Voice& v = voices_[voice];
  if (v.instrument == 0 || now < v.struck) return 0;
  const double age = pc::timeToSeconds(now - v.struck);
  return v.volume / 64.0 * std::exp(-age / 1.5);
}

}  // namespace view
