// Runs a benchmark's loop as the program of an emulated machine, so the show's operations
// reach it, and returns the wall time the run took.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

#include "pc/machine.h"

template <typename F>
double OnMachine(benchmark::State& state, F body) {
  static F* f;
  static benchmark::State* s;
  f = &body;
  s = &state;
  pc::Machine m;
  const auto start = std::chrono::steady_clock::now();
  m.run([] { (*f)(*s); });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
