// The whole default show in virtual time without sound output, natively or under node: the
// same program built both ways, so bench/web-compare can set the two side by side. With
// --yield (the web build only) it also yields to the event loop at every displayed frame,
// as the page does, which runs the whole show through the unwinding and rewinding.
//
//   whole_show SHOW_DIR [RUNS] [--yield]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/run/run_show.h"
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

namespace {

class Counting final : public pc::NullHost {
 public:
  explicit Counting(bool yield) : yield_(yield) {}
  void displayed(const pc::Frame&) override {
    ++frames;
#ifdef __EMSCRIPTEN__
    if (yield_) emscripten_sleep(0);
#endif
  }
  long frames = 0;

 private:
  bool yield_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: whole_show SHOW_DIR [RUNS] [--yield]\n");
    return 2;
  }
  const int runs = argc > 2 && argv[2][0] != '-' ? std::max(1, std::atoi(argv[2])) : 5;
  const bool yield = std::strcmp(argv[argc - 1], "--yield") == 0;
  std::vector<double> ms;
  long frames = 0;
  for (int i = 0; i < runs; ++i) {
    Counting host(yield);
    const auto start = std::chrono::steady_clock::now();
    const pc::RunResult result = host::RunShow(host::ShowSetup(argv[1]), host);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (result.runtimeError != 0) {
      std::fprintf(stderr, "whole_show: the show ended while loading (runtime error %d)\n", result.runtimeError);
      return 1;
    }
    frames = host.frames;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%ld frames; median %.1f ms of %d runs (fastest %.1f)\n", frames, ms[ms.size() / 2], runs, ms.front());
  return 0;
}
