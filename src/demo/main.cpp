// The main program: start-up, the render loop, and the two ways the show ends.
#include <cctype>
#include <cmath>

#include "demo/demo.h"
#include "gus/gus.h"
#include "player/player.h"
#include "timer/timer.h"

std::uint32_t FrameCount;
std::uint32_t SeenFrameCount;
std::int16_t EffectMode;
double EffectTime;
Picture Pictures[4];
Page WorkPageA;
Page WorkPageB;
Palette GradientPalette;
Page CurrentPicture;
Palette* CurrentPalette;
std::uint8_t FrameSlot;


namespace {

// The third name is in code page 437: 0x94 is the o with diaeresis.
constexpr const char* kPictureNames[4] = {"fistass.tga", "e.tga", "l\x94yt\x94.tga", "eludomi.tga"};

constexpr const char* kSignOff[2] = {
    "Retrace: a real-time show for VGA and wavetable sound.",
    "Copyright (C) 2026 the Retrace authors. All rights reserved.",
};

// The gradient's channels for entries 1..63, red = 35x and green = blue = 25x^2 with
// x = i/63, truncated, the powers taken as exp(p ln x). That lands just below 5 at entry 9
// in 80-bit extended precision and on 5 in double, so the values themselves are kept:
// no host's arithmetic decides them.
constexpr std::uint8_t kGradientRed[63] = {
    0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  6,  6,  7,  7,  8,  8,  9,  10, 10, 11, 11,
    12, 12, 13, 13, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 20, 20, 21, 21, 22, 22, 23,
    23, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 30, 30, 31, 31, 32, 32, 33, 33, 34, 35};
constexpr std::uint8_t kGradientGreenBlue[63] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  1,  1,  1,  1,  1,  2,  2,  2,  2,
    3, 3, 3, 3, 4, 4, 4, 5, 5,  6,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10, 11,
    11, 12, 12, 13, 13, 14, 15, 15, 16, 17, 17, 18, 19, 19, 20, 21, 21, 22, 23, 24, 25};

// A double is two stores on the 16-bit machine: read and write it with the clock held off.
double ReadEffectTime() {
  const bool enabled = InterruptsEnabled();
  DisableInterrupts();
  const double t = EffectTime;
  RestoreInterrupts(enabled);
  return t;
}

void Draw(std::int16_t mode, Page picture, double t) {
  TraceDraw drawn{SeenFrameCount, mode, 0, t, false, 0, 0, ScreenSegment()};
  // Drawing takes no clock time and nothing but the screen reads what it writes: where
  // nobody sees the screen, it is left undrawn.
  const bool seen = ScreenSeen();
  switch (mode) {
    case SparkAndSmear:
      if (seen) SparkSmear(WorkPageA, WorkPageB, t);
      break;
    case StillPicture:
      drawn.picture = PictureNumber(picture);
      if (seen) CopyDwords(FarPtr{picture, 0}, FarPtr{ScreenSegment(), 0}, 16000);
      break;
    case Zoom: {
      // The square of the clock: the stretch jumps from frame to frame.
      const double u = t * t;
      drawn.picture = PictureNumber(picture);
      drawn.zoomed = true;
      drawn.stepX = static_cast<std::int32_t>(std::lround(35000.0 * std::sin(u) + 35000.0));
      drawn.stepY = static_cast<std::int32_t>(std::lround(45000.0 * std::sin(u * 1.236156) + 45000.0));
      if (seen) DrawZoom(picture, drawn.stepX, drawn.stepY);
      break;
    }
    default:
      break;
  }
  TraceEvent(drawn);
}

}  // namespace

void DemoUnitStart() {
  FrameCount = SeenFrameCount = 0;
  EffectMode = 0;
  EffectTime = 0;
  for (auto& p : Pictures) p = Picture{};
  WorkPageA = WorkPageB = nullptr;
  GradientPalette = Palette{};
  CurrentPicture = nullptr;
  CurrentPalette = nullptr;
  FrameSlot = 0;
  ColourRotation = 0;
  FlashActive = false;
  RandomSeed = 0;
}

void MakeGradientPalette() {
  GradientPalette.Entry[0] = Rgb{0, 0, 0};
  for (int i = 1; i < 64; ++i)
    GradientPalette.Entry[i] = Rgb{kGradientRed[i - 1], kGradientGreenBlue[i - 1], kGradientGreenBlue[i - 1]};
  for (int i = 64; i < 256; ++i) GradientPalette.Entry[i] = Rgb{31, 31, 31};
}

void CheckKey() {
  constexpr std::uint16_t kKeyHead = 0x1A, kKeyTail = 0x1C;
  // The keystroke stays in the buffer.
  if (BiosDataByte(kKeyHead) != BiosDataByte(kKeyTail)) QuitToDos();
}

void QuitToDos() {
  ClearSlot(FrameSlot);
  SetVideoMode(3);
  Halt(0);
}

namespace {

// Whether the command line holds the switch (a word of its own, in any case).
bool CommandSwitch(const char* name) {
  const char* tail = CommandTail();
  for (std::size_t at = 0; tail[at] != 0;) {
    while (tail[at] == ' ' || tail[at] == '\t') ++at;
    std::size_t n = 0;
    while (name[n] != 0 && tail[at + n] != 0 && std::toupper(static_cast<unsigned char>(tail[at + n])) == name[n]) ++n;
    if (name[n] == 0 && (tail[at + n] == 0 || tail[at + n] == ' ' || tail[at + n] == '\t')) return true;
    while (tail[at] != 0 && tail[at] != ' ' && tail[at] != '\t') ++at;
  }
  return false;
}

}  // namespace

void DemoMain() {
  DemoUnitStart();
  SupportUnitStart();
  ExitUnitStart();
  TimerUnitStart();
  GusUnitStart();
  PlayerUnitStart();
  StrictRules = CommandSwitch("/STRICT");  // the show's own rules to the letter
  OwnSong = CommandSwitch("/SONG");        // a person's module in place of the show's

  (void)GusDetect();  // without a card the show runs silent
  GusReset(14);
  LoadModule("happo.s3m");
  AllocPage(WorkPageA);
  AllocPage(WorkPageB);
  // What the work pages hold shows in the first frames of the effect: start from black.
  FillDwords(FarPtr{WorkPageA, 0}, 0x4000, 0);
  FillDwords(FarPtr{WorkPageB, 0}, 0x4000, 0);
  for (int n = 0; n < 4; ++n) {
    AllocPage(Pictures[n].Pixels);
    LoadPicture(kPictureNames[n], Pictures[n].Colours, Pictures[n].Pixels);
  }
  MakeGradientPalette();
  SetVideoMode(0x13);
  TimerInstall();
  FrameSlot = FindFreeSlot();
  SetSlot(FrameSlot, Immediate, static_cast<std::int32_t>(FramePeriod()), FrameCallback);
  StartMusic();
  // What the frame callback has added to the clock during start-up is discarded.
  DisableInterrupts();
  EffectTime = 0;
  SeenFrameCount = FrameCount;
  EnableInterrupts();

  for (;;) {
    while (FrameCount == SeenFrameCount) IdleWait();
    SeenFrameCount = FrameCount;
    const double t = ReadEffectTime();
    Draw(EffectMode, CurrentPicture, t);
    CheckKey();
    if (MusicEnded()) break;
  }

  ClearSlot(FrameSlot);
  SetVideoMode(3);
  for (const char* line : kSignOff) ConsoleWriteLine(line);
  Halt(0);
}
