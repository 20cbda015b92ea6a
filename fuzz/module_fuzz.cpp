// Any bytes as the module: the loader, then a bounded number of player ticks driven
// directly, with the card present.
#include "fuzz_machine.h"
#include "gus/gus.h"
#include "player/player.h"
#include "timer/timer.h"

#if __has_include("pc/gf1.h")
#include "pc/gf1.h"
#define RETRACE_FUZZ_CARD 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteFile("happo.s3m", data, size);
  pc::Machine m(fuzz::WorkDirectory());
#ifdef RETRACE_FUZZ_CARD
  m.attach(std::make_unique<pc::Gf1>(0x240));
#endif
  m.setTimeLimit(pc::secondsToTime(30));
  m.run([] {
    SupportUnitStart();
    ExitUnitStart();
    TimerUnitStart();
    GusUnitStart();
    PlayerUnitStart();
    GusDetect();
    GusReset(14);
    LoadModule("happo.s3m");
    InitPlayer();
    for (int tick = 0; tick < 3000; ++tick) PlayerTick();
    GusReset(14);
  });
  return 0;
}
