// The whole default show in virtual time without sound output, natively or under node: the
// same program built both ways, so bench/web-compare can set the two side by side. With
// --page (the web build only) it runs as the page does instead: the page's host, its sound
// path and its pacing, yielding to the event loop at every wait for a frame, with a speaker
// that hears at once whatever the pacing waits for.
//
// With --hash it prints instead a checksum of every displayed frame (screen and DAC), which
// must be the same natively and under node.
//
//   whole_show SHOW_DIR [RUNS] [--page | --hash]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/run/run_show.h"
#ifdef __EMSCRIPTEN__
#include <emscripten.h>

#include "app/web/page_host.h"
#include "host/stage/stage.h"
#endif

namespace {

class Counting final : public pc::NullHost {
 public:
  explicit Counting(bool hash = false) : hash_(hash) {}
  void displayed(const pc::Frame& f) override {
    ++frames;
    if (!hash_) return;
    auto mix = [this](const std::uint8_t* p, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) sum = (sum ^ p[i]) * 0x100000001B3ull;  // FNV-1a
    };
    mix(f.pixels, pc::kScreenBytes);
    mix(f.dac->data(), f.dac->size());
  }
  long frames = 0;
  std::uint64_t sum = 0xCBF29CE484222325ull;

 private:
  bool hash_;
};

#ifdef __EMSCRIPTEN__
class EagerSpeaker final : public web::Speaker {
 public:
  void play(const float*, std::size_t frames) override { made_ += static_cast<double>(frames); }
  double played() const override { return heard_; }
  double heard() const override { return heard_; }
  void wait() override {
    emscripten_sleep(0);
    heard_ = made_;
  }
  void flush() override { made_ = heard_ = 0; }

 private:
  double made_ = 0, heard_ = 0;
};

pc::RunResult RunAsPage(const char* dir, long& frames) {
  EagerSpeaker speaker;
  web::PageOutlet page(speaker, 48000);
  host::Stage stage(page);
  const pc::RunResult result = stage.run(host::ShowSetup(dir), [&page] { return page.time(); });
  page.finish();
  frames = -1;
  return result;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: whole_show SHOW_DIR [RUNS] [--page | --hash]\n");
    return 2;
  }
  const int runs = argc > 2 && argv[2][0] != '-' ? std::max(1, std::atoi(argv[2])) : 5;
  const bool asPage = std::strcmp(argv[argc - 1], "--page") == 0;
  if (std::strcmp(argv[argc - 1], "--hash") == 0) {
    Counting host(true);
    host::RunShow(host::ShowSetup(argv[1]), host);
    std::printf("%ld frames, checksum %016llx\n", host.frames, static_cast<unsigned long long>(host.sum));
    return 0;
  }
  std::vector<double> ms;
  long frames = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pc::RunResult result;
    if (asPage) {
#ifdef __EMSCRIPTEN__
      result = RunAsPage(argv[1], frames);
#else
      std::fprintf(stderr, "whole_show: --page runs only under node\n");
      return 2;
#endif
    } else {
      Counting host;
      result = host::RunShow(host::ShowSetup(argv[1]), host);
      frames = host.frames;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (result.runtimeError != 0) {
      std::fprintf(stderr, "whole_show: the show ended while loading (runtime error %d)\n", result.runtimeError);
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  if (frames >= 0) std::printf("%ld frames; ", frames);
  std::printf("median %.1f ms of %d runs (fastest %.1f)\n", ms[ms.size() / 2], runs, ms.front());
  return 0;
}
