// The director's cues: the instruments whose strikes drive the effects, the song positions
// where each counts, and how long a strike holds. The director plays them; the checks
// count them and the maker moves them to other instruments by this one table.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t ShowLastOrder = 14;  // the show ends as the song passes it

struct EffectCue {
  std::uint8_t Instrument;
  const char* What;           // what a strike does, in the checks' words
  std::uint8_t FirstOrder;    // the orders where a strike counts
  std::uint8_t LastOrder;
  std::uint8_t WaitFirst;     // orders within those where strikes wait (the rotation runs by itself)
  std::uint8_t WaitLast;      // WaitFirst > WaitLast: none
  std::uint8_t Hold;          // frames a strike holds at most after the first; 0: one frame
};

enum CueIndex : std::uint8_t { CueTitle, CueInvert, CueRotate, CueSpiral, CueLandscape, CueCount };

inline constexpr EffectCue EffectCues[CueCount] = {
    {1, "title flashes", 0, 255, 1, 0, 0},
    {3, "inversions", 0, 255, 1, 0, 1},
    {4, "colour rotation steps", 5, 13, 7, 8, 0},
    {7, "zooms of the spiral", 3, 13, 1, 0, 10},
    {10, "zooms of the landscape", 0, 255, 1, 0, 5},
};

// Whether a strike of the cue counts at this order.
constexpr bool CueCounts(const EffectCue& cue, std::uint8_t order) {
  return order >= cue.FirstOrder && order <= cue.LastOrder && !(order >= cue.WaitFirst && order <= cue.WaitLast);
}

// The cue an instrument drives, or nil.
constexpr const EffectCue* CueOf(int instrument) {
  for (const EffectCue& cue : EffectCues)
    if (cue.Instrument == instrument) return &cue;
  return nullptr;
}
