// The emulated PC's own costs: one port access, one poll of the retrace status, one idle jump.
#include <benchmark/benchmark.h>

#include "on_machine.h"
#include "pc/machine.h"

namespace {

void BM_PortAccess(benchmark::State& state) {
  OnMachine(state, [](benchmark::State& st) {
    pc::Machine& m = pc::Machine::current();
    m.disableInterrupts();
    for (auto _ : st) m.out8(0x80, 0);  // the POST port: decoded by nothing
  });
}
BENCHMARK(BM_PortAccess);

void BM_RetracePoll(benchmark::State& state) {
  OnMachine(state, [](benchmark::State& st) {
    pc::Machine& m = pc::Machine::current();
    m.disableInterrupts();
    for (auto _ : st) benchmark::DoNotOptimize(m.in8(0x3DA));
  });
}
BENCHMARK(BM_RetracePoll);

void BM_IdleJump(benchmark::State& state) {
  OnMachine(state, [](benchmark::State& st) {
    pc::Machine& m = pc::Machine::current();
    m.disableInterrupts();  // the timer's edges pass without a handler to run
    for (auto _ : st) m.idle();
  });
}
BENCHMARK(BM_IdleJump);

}  // namespace
