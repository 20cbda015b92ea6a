// What the overlay shows of the show as it plays, gathered from what the show reports for a
// trace (never from its memory): the order and row, the speed and tempo, each voice's last
// note, and which effect shows now and which instrument last drove it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/time.h"
#include "pc/trace_record.h"

namespace view {

class Scope {
 public:
  static constexpr int kVoices = 18;

  struct Voice {
    int instrument = 0;  // 1-based, 0 before any note
    int volume = 0;      // 0..64 as struck
    pc::Time struck = 0;
  };
  // The instruments the effects follow, and what each does.
  struct Effect {
    int instrument;
    const char* name;
    pc::Time struck = pc::kNever;  // its last note
  };

  void record(const pc::TraceRecord& record, pc::Time now);

  int order() const { return order_; }
  int row() const { return row_; }
  int speed() const { return speed_; }
  int tempo() const { return tempo_; }
  const std::array<Voice, kVoices>& voices() const { return voices_; }
  // A voice's level now: its note's volume, fading over about a second and a half as the
  // show's sounds do, 0..1.
  double level(int voice, pc::Time now) const;
  const std::array<Effect, 5>& effects() const { return effects_; }
  // What the screen shows now, in words: "zoom", "spark and smear", "picture 2", with the
  // colour rotation and the flash when they are on.
  const std::string& showing() const { return showing_; }

 private:
  int order_ = -1, row_ = 0, speed_ = 0, tempo_ = 0;
  std::array<Voice, kVoices> voices_{};
  std::array<Effect, 5> effects_{{{1, "flash"}, {3, "inversion"}, {4, "rotation step"}, {7, "cut-in"}, {10, "cut-in"}}};
  std::string showing_;
};

}  // namespace view
