// The frame callback: runs in the clock interrupt once per video frame, waits for the
// retrace, re-times its slot from it, chooses the effect from the song position and the
// instrument hits, and writes the colour registers.
#include "demo/cues.h"
#include "demo/demo.h"
#include "player/player.h"
#include "timer/timer.h"

std::int16_t ColourRotation;
bool FlashActive;

namespace {

constexpr std::uint16_t kInputStatus = 0x3DA;
constexpr std::uint8_t kVerticalRetrace = 0x08;

// The instrument's strike counter, or nil when the module has no such instrument: a
// missing instrument is never struck.
std::uint8_t* Hit(std::uint16_t instrument) {
  return instrument <= LoadedInstrumentCount() ? &Instruments[instrument - 1].HitVolume : nullptr;
}

// The cue's strike counter when it is struck and counts at this order, else nil.
std::uint8_t* Strike(CueIndex cue, std::uint8_t order) {
  std::uint8_t* hit = Hit(EffectCues[cue].Instrument);
  return hit != nullptr && *hit != 0 && CueCounts(EffectCues[cue], order) ? hit : nullptr;
}

// Counts a strike down by one frame and caps what is left: a cap of 0 ends it.
void CountDown(std::uint8_t* hit, std::uint8_t cap) {
  std::uint8_t left = static_cast<std::uint8_t>(*hit - 1);
  *hit = left > cap ? cap : left;
}

void Show(int picture, std::int16_t mode) {
  CurrentPicture = Pictures[picture - 1].Pixels;
  CurrentPalette = &Pictures[picture - 1].Colours;
  EffectMode = mode;
}

void StepRotation() { ColourRotation = static_cast<std::int16_t>((ColourRotation + 1) % 3); }

void Direct(std::uint8_t order) {
  if (order <= 2) {
    Show(2, Zoom);
  } else if (order <= 13) {
    CurrentPicture = Pictures[1].Pixels;
    CurrentPalette = &GradientPalette;
    EffectMode = SparkAndSmear;
  } else if (order <= 99) {
    Show(4, StillPicture);
    ColourRotation = 0;
  }

  // The spiral's cue-ins, then the rotation, which runs by itself through its wait.
  if (std::uint8_t* spiral = Strike(CueSpiral, order)) {
    Show(2, Zoom);
    CountDown(spiral, EffectCues[CueSpiral].Hold);
  }
  if (const EffectCue& rotate = EffectCues[CueRotate]; order >= rotate.WaitFirst && order <= rotate.WaitLast) {
    StepRotation();
  } else if (std::uint8_t* step = Strike(CueRotate, order)) {
    StepRotation();
    CountDown(step, rotate.Hold);
  }

  // Later rules win; an overridden rule still counts its strike down.
  if (std::uint8_t* land = Strike(CueLandscape, order)) {
    Show(3, Zoom);
    CountDown(land, EffectCues[CueLandscape].Hold);
  }
  if (std::uint8_t* invert = Strike(CueInvert, order)) {
    CountDown(invert, EffectCues[CueInvert].Hold);
    FlashActive = true;
  }
  if (std::uint8_t* title = Strike(CueTitle, order)) {
    Show(1, StillPicture);
    CountDown(title, EffectCues[CueTitle].Hold);
  }
}

// Returns how many colour values it wrote into `written`, in write order: 768, or 0.
std::uint16_t WriteColours(std::uint8_t* written) {
  // Nil only before any order rule has chosen a palette; the rotation is always 0, 1 or 2,
  // and any other value writes no register.
  if (CurrentPalette == nullptr || ColourRotation < 0 || ColourRotation > 2) return 0;
  const int first = ColourRotation;  // the channel that feeds red
  auto shade = [](std::uint8_t v) { return FlashActive ? static_cast<std::uint8_t>(63 - v) : v; };
  for (int i = 0; i < 256; ++i) {
    const Rgb& e = CurrentPalette->Entry[i];
    const std::uint8_t c[3] = {e.Red, e.Green, e.Blue};
    written[3 * i] = shade(c[first]);
    written[3 * i + 1] = shade(c[(first + 1) % 3]);
    written[3 * i + 2] = shade(c[(first + 2) % 3]);
  }
  SetDacColors(0, written, 256);
  return 768;
}

}  // namespace

void FrameCallback() {
  (void)PortWaitWhile(kInputStatus, kVerticalRetrace, kVerticalRetrace);
  (void)PortWaitWhile(kInputStatus, kVerticalRetrace, 0);
  // The channel still counts down from the zero that raised this interrupt: 65536 - c ticks
  // have passed since, so the next call comes one period after this retrace start.
  const std::uint16_t c = PitReadCount();
  TimerSlot& slot = TimerSlots[CurrentSlot];
  slot.Countdown = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot.Period) + 65536u - c);

  FlashActive = false;
  const std::uint8_t order = CurrentOrder;
  Direct(order);
  std::uint8_t written[768];
  const std::uint16_t count = WriteColours(written);

  EffectTime += 0.7;
  ++FrameCount;
  TraceEvent(TraceFrame{FrameCount, order, EffectMode, PictureNumber(CurrentPicture), PaletteNumber(CurrentPalette),
                        ColourRotation, FlashActive, EffectTime, written, count});
}

std::uint8_t PictureNumber(Page pixels) {
  for (int n = 0; n < 4; ++n)
    if (pixels != nullptr && Pictures[n].Pixels == pixels) return static_cast<std::uint8_t>(n + 1);
  return 0;
}

std::int8_t PaletteNumber(const Palette* palette) {
  if (palette == nullptr) return TraceFrame::kNoPalette;
  if (palette == &GradientPalette) return TraceFrame::kGradientPalette;
  for (int n = 0; n < 4; ++n)
    if (palette == &Pictures[n].Colours) return static_cast<std::int8_t>(n + 1);
  return TraceFrame::kNoPalette;
}
