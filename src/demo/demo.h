// The demo driver: start-up, main loop and shut-down, the frame callback that directs the
// effects, the picture loader, and the zoom and spark-and-smear renderers.
#pragma once

#include <cstdint>

#include "support/support.h"

enum EffectKind : std::int16_t { SparkAndSmear = 0, StillPicture = 1, Zoom = 2 };

// Graphics memory at A000:0000: 320x200 colour indices in mode 0x13, row 0 at the top.
inline std::uint8_t* ScreenSegment() { return VideoMemory(); }

// ---- main.cpp: start-up, main loop, shut-down ----
extern std::uint32_t FrameCount;      // frame callbacks so far; written last by each callback
extern std::uint32_t SeenFrameCount;  // the FrameCount the main loop last drew for
extern std::int16_t EffectMode;       // EffectKind; any other value draws nothing
extern double EffectTime;             // animation clock: +0.7 per frame callback
extern Picture Pictures[4];           // picture n at Pictures[n - 1]
extern Page WorkPageA;
extern Page WorkPageB;
extern Palette GradientPalette;
extern Page CurrentPicture;           // nil until the first frame callback
extern Palette* CurrentPalette;       // nil until the first frame callback
extern std::uint8_t FrameSlot;

// Puts the driver's state back as it is when the program is loaded: all zero or nil.
void DemoUnitStart();
// The program: never returns, every end goes through termination.
[[noreturn]] void DemoMain();
void MakeGradientPalette();
void CheckKey();
[[noreturn]] void QuitToDos();

// ---- director.cpp: the frame callback and effect director ----
extern std::int16_t ColourRotation;  // 0, 1 or 2: which channel feeds red
extern bool FlashActive;             // the latest callback inverted the colours

void FrameCallback();
// For the trace: the number 1..4 of the picture whose pixels or colours these are, 0 for none.
std::uint8_t PictureNumber(Page pixels);
std::int8_t PaletteNumber(const Palette* palette);  // or TraceFrame's kNoPalette, kGradientPalette

// ---- picture.cpp ----
void LoadPicture(const char* name, Palette& palette, Page page);

// ---- zoom.cpp ----
void DrawZoom(Page page, std::int32_t stepX, std::int32_t stepY);
void ZoomBlit(Page page, std::int32_t originX, std::int32_t originY, std::int32_t stepX, std::int32_t stepY);

// ---- smear.cpp ----
extern std::uint32_t RandomSeed;
// Whether the row loops of the zoom and the smear use the processor's vector instructions
// (AVX2, found at load). The plain loops give the same bytes; tests clear it to check them.
extern bool VectorLoops;

std::uint16_t RandomBelow(std::uint16_t n);
void SparkSmear(Page& pageA, Page& pageB, double t);
void SmearPass(Page& pageP, Page& pageQ, std::int16_t dx, std::int16_t dy);
