/*
 * Keeps the show's latest state from its trace records, and a ring of the card's volumes, one
 * entry for each frame record. The text fields hold only the newest values, while level searches
 * the ring for a moment already passed. A card has to be set with listen before frames arrive, or
 * nothing enters the ring and levels stay 0.
 */
#include "host/view/scope.h"

#include <algorithm>
#include <cmath>

#include "demo/demo.h"
#include "gus/gus.h"
#include "pc/gf1_mixer.h"

namespace view {

void Scope::record(const pc::TraceRecord& record, pc::Time now) {
  if (const auto* r = std::get_if<pc::TraceRow>(&record)) {
    order_ = r->order;
    row_ = r->row;
    speed_ = r->speed;
    tempo_ = r->tempo;
  } else if (const auto* n = std::get_if<pc::TraceNote>(&record)) {
    // A voice beyond the table is not kept, but its note still marks the effects below.
    if (n->voice < kVoices) {
      voices_[n->voice].instrument = n->instrument;
      shown_ = std::max(shown_, n->voice + 1);
    }
    for (Effect& e : effects_)
      if (e.instrument == n->instrument) e.struck = now;
  } else if (const auto* f = std::get_if<pc::TraceFrame>(&record)) {
    showing_ = f->mode == SparkAndSmear ? "spark and smear" : f->mode == Zoom ? "zoom" : "picture " + std::to_string(f->picture);
    if (f->rotation) showing_ += ", rotation " + std::to_string(f->rotation);
    if (f->flash) showing_ += ", flash";
    if (card_) {
      Heard& h = heard_[frames_++ % kHeard];
      h.at = now;
      for (int v = 0; v < kVoices; ++v) h.volume[v] = card_->voiceVolume(v);
      shown_ = std::max(shown_, std::min(card_->activeVoices(), kVoices));
    }
  }
}

double Scope::level(int voice, pc::Time now) const {
  const Heard* last = nullptr;
  // The ring is not in time order once it wraps, so every entry is compared.
  for (const Heard& h : heard_)
    if (h.at != pc::kNever && h.at <= now && (!last || h.at > last->at)) last = &h;
  if (!last) return 0;
  static const double loudest = pc::gf1mix::Amplitude(VolumeTable[64] >> 4);
  return std::min(1.0, pc::gf1mix::Amplitude(last->volume[voice]) / loudest);
}

}  // namespace view
