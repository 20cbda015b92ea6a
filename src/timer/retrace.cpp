// The length of one video frame in timer ticks, measured between two ends of retrace.
#include "timer/timer.h"

namespace {

constexpr std::uint16_t kInputStatus = 0x3DA;
constexpr std::uint8_t kVerticalRetrace = 0x08;

void WaitRetraceEnd() {
  (void)PortWaitWhile(kInputStatus, kVerticalRetrace, 0);
  (void)PortWaitWhile(kInputStatus, kVerticalRetrace, kVerticalRetrace);
}

}  // namespace

std::uint16_t MeasureRetrace() {
  std::uint16_t v1, v2;
  do {
    DisableInterrupts();
    WaitRetraceEnd();
    PitSetCount(0);
    WaitRetraceEnd();
    v1 = PitReadCount();
    WaitRetraceEnd();  // this frame is not measured
    PitSetCount(0);
    WaitRetraceEnd();
    v2 = PitReadCount();
  } while ((v1 > v2 ? v1 - v2 : v2 - v1) > 2);
  EnableInterrupts();
  return static_cast<std::uint16_t>(65536 - v2);
}

std::uint16_t FramePeriod() {
  std::uint16_t p = MeasureRetrace();
  return static_cast<std::uint16_t>(p - (p >> 5));
}
