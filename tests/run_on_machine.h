// Runs a test body as the program of an emulated machine, so that the show's operations
// reach it. The run must end by itself or by the machine's time limit.
#pragma once

#include <utility>

#include "pc/machine.h"

template <typename F>
pc::RunResult RunOnMachine(pc::Machine& m, F&& body) {
  static F* current;
  current = &body;
  return m.run([] { (*current)(); });
}
