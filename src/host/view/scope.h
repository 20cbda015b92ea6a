// What the overlay shows of the show as it plays, gathered from what the show reports for a
// trace (never from its memory): the order and row, the speed and tempo, each voice's last
// note, and which effect shows now and which instrument last drove it; and from the card,
// read at each frame, each voice's level as it sounds.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/gf1.h"
#include "pc/time.h"
#include "pc/trace_record.h"
#include "player/plays.h"

namespace view {

class Scope {
 public:
  static constexpr int kVoices = 32;  // the card's

  struct Voice {
    int instrument = 0;  // 1-based, 0 before any note
  };
  // The instruments the effects follow, and what each does.
  struct Effect {
    int instrument;
    const char* name;
    pc::Time struck = pc::kNever;  // its last note
  };

  // The card the show plays on (nil: none, and every level 0), for this run.
  void listen(const pc::Gf1* card) { card_ = card; }
  void record(const pc::TraceRecord& record, pc::Time now);

  int order() const { return order_; }
  int row() const { return row_; }
  int speed() const { return speed_; }
  int tempo() const { return tempo_; }
  const std::array<Voice, kVoices>& voices() const { return voices_; }
  // The voices the show plays on: the player's 18, or as many as the card runs (24 for a
  // person's song with the extension) or a note has taken.
  int shown() const { return shown_; }
  // A voice's level at a moment the show has passed (the picture shown lags it by the
  // sound's latency): its volume on the card at the last frame by then, as a share of the
  // loudest note the player strikes, 0..1.
  double level(int voice, pc::Time now) const;
  const std::array<Effect, 5>& effects() const { return effects_; }
  // What the screen shows now, in words: "zoom", "spark and smear", "picture 2", with the
  // colour rotation and the flash when they are on.
  const std::string& showing() const { return showing_; }

 private:
  int order_ = -1, row_ = 0, speed_ = 0, tempo_ = 0;
  int shown_ = ShowVoices;
  std::array<Voice, kVoices> voices_{};
  std::array<Effect, 5> effects_{{{1, "flash"}, {3, "inversion"}, {4, "rotation step"}, {7, "cut-in"}, {10, "cut-in"}}};
  std::string showing_;

  // The card's volumes at the last few frames, oldest overwritten first: more than the
  // picture ever lags.
  struct Heard {
    pc::Time at = pc::kNever;
    std::array<std::uint16_t, kVoices> volume{};
  };
  static constexpr std::size_t kHeard = 32;
  const pc::Gf1* card_ = nullptr;
  std::array<Heard, kHeard> heard_{};
  std::size_t frames_ = 0;
};

}  // namespace view
