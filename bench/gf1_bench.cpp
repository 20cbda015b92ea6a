// The GF1 mixer, one second of output per iteration, with 14, 18 and 32 voices looping over
// sound memory at assorted pitches. "realtime" is seconds of output rendered per second.
//   Steady: every voice at a fixed volume.
//   Notes: as a module plays them, each voice restarted every sixth tick of 50 per second
//     with an attack ramp (rate 0x1F), faded out (rate 0x05) three ticks later.
//   Ramping: every voice's ramp always running, stepping every frame (the slowest case).
//   Few: four voices playing notes as above, the others left standing where they stopped
//     (a song of four channels on the card's fourteen voices or more).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "pc/gf1.h"

namespace {

constexpr std::uint16_t kBase = 0x240;

struct CountingSink : pc::NullHost {
  std::uint64_t count = 0;
  bool listens() const override { return true; }
  void sound(const std::int16_t* s, std::size_t n) override {
    benchmark::DoNotOptimize(s);
    count += n;
  }
};

enum Load { Steady, Notes, Ramping, Few };
constexpr int kPlaying = 4;  // of Few

class Rig {
 public:
  Rig(int voices, Load load) : voices_(voices), load_(load) {
    global(0x4C, 0x01);
    global(0x4C, 0x07);
    chip.write8(kBase, 0x09, 0);
    global(0x0E, static_cast<unsigned>(0xC0 | (voices - 1)));
    std::uint32_t seed = 1;
    for (std::uint32_t a = 0; a < 0x40000; ++a) {
      seed = seed * 1664525u + 1013904223u;
      word(0x43, a & 0xFFFF);
      global(0x44, a >> 16);
      chip.write8(kBase + 0x107, static_cast<std::uint8_t>(seed >> 24), 0);
    }
    for (int v = 0; v < voices; ++v) {
      select(v);
      word(0x01, 700 + 83u * static_cast<unsigned>(v));  // 0.68 to 3.3 samples a frame
      global(0x0C, static_cast<unsigned>(v) & 15);
      start(v);
      if (load == Few && v >= kPlaying) global(0x00, 0x03);  // stopped where it stands, its volume kept
      if (load == Ramping) {
        global(0x06, 0x01);
        global(0x07, 0x80);
        global(0x08, 0xF0);
        global(0x0D, 0x18);  // back and forth between its bounds
      }
    }
    chip.connect(sink);
  }

  void second() {
    if (load_ != Notes && load_ != Few) {
      at(now_ + pc::kCrystalHz);
    } else {
      for (int tick = 0; tick < 50; ++tick, ++ticks_) {
        at(now_ + pc::kCrystalHz / 50);
        for (int v = 0; v < (load_ == Few ? kPlaying : voices_); ++v) {
          if ((ticks_ + static_cast<unsigned>(v)) % 6 == 0) start(v);
          if ((ticks_ + static_cast<unsigned>(v)) % 6 == 3) fade(v);
        }
      }
    }
    chip.flush();
  }

  pc::Gf1 chip{kBase};
  CountingSink sink;

 private:
  void at(pc::Time t) {
    now_ = t;
    chip.catchUp(now_);
  }
  void global(unsigned reg, unsigned v) {
    chip.write8(kBase + 0x103, static_cast<std::uint8_t>(reg), now_);
    chip.write8(kBase + 0x105, static_cast<std::uint8_t>(v), now_);
  }
  void word(unsigned reg, unsigned v) {
    chip.write8(kBase + 0x103, static_cast<std::uint8_t>(reg), now_);
    chip.write16(kBase + 0x104, static_cast<std::uint16_t>(v), now_);
  }
  void select(int v) { chip.write8(kBase + 0x102, static_cast<std::uint8_t>(v), now_); }
  void address(unsigned reg, std::uint32_t byteAddress) {
    word(reg, (byteAddress >> 7) & 0x1FFF);
    word(reg + 1, (byteAddress & 0x7F) << 9);
  }
  // A looping note with an attack ramp to 0xCE (only the volume, steady, without).
  void start(int v) {
    std::uint32_t begin = 0x1000u * static_cast<std::uint32_t>(v + 1);
    std::uint32_t end = begin + 3000 + 97u * static_cast<std::uint32_t>(v);
    select(v);
    global(0x00, 0x02);
    address(0x0A, begin);
    address(0x02, begin);
    address(0x04, end);
    global(0x00, 0x08);
    global(0x0D, 0x02);
    if (load_ != Notes && (load_ != Few || v >= kPlaying)) {
      word(0x09, 0xC000);
      return;
    }
    word(0x09, 0x1000);
    global(0x06, 0x1F);
    global(0x08, 0xCE);
    global(0x07, 0x10);
    global(0x0D, 0x00);
  }
  void fade(int v) {
    select(v);
    global(0x0D, 0x02);
    global(0x06, 0x05);
    global(0x08, 0xFF);
    global(0x07, 0x10);
    global(0x0D, 0x40);
  }

  int voices_;
  Load load_;
  pc::Time now_ = 0;
  unsigned ticks_ = 0;
};

void BM_Gf1Mix(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)), static_cast<Load>(state.range(1)));
  for (auto _ : state) rig.second();
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<std::int64_t>(rig.sink.count));
  static const char* const kNames[] = {"steady", "notes", "ramping", "few"};
  state.SetLabel(kNames[state.range(1)]);
}
BENCHMARK(BM_Gf1Mix)->ArgsProduct({{14, 18, 32}, {Steady, Notes, Ramping, Few}})->Unit(benchmark::kMillisecond);

}  // namespace
