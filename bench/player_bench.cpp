// One player tick with all 32 channels busy: every row strikes 32 notes with a slide,
// portamento or retrigger each, on a card that answers its ports, or with no card.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gus/gus.h"
#include "pc/machine.h"
#include "player/player.h"
#include "support/support.h"
#include "timer/timer.h"

namespace {

// Decodes the card's ports and answers every read with 0: voices never stop, all read silent.
class QuietCard : public pc::IoDevice {
 public:
  bool decodes(std::uint16_t port) const override {
    return (port & 0xFFF0) == 0x240 || (port >= 0x340 && port <= 0x347);
  }
  std::uint8_t read8(std::uint16_t, pc::Time) override { return 0; }
  void write8(std::uint16_t, std::uint8_t, pc::Time) override {}
  std::uint16_t read16(std::uint16_t, pc::Time) override { return 0; }
  void write16(std::uint16_t, std::uint16_t, pc::Time) override {}
};

void Put16(std::vector<std::uint8_t>& f, std::size_t at, std::size_t v) {
  f[at] = static_cast<std::uint8_t>(v);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Four instruments, one pattern of 64 rows of 32 events, played by 256 orders so that the
// 8-bit song position runs round and the song never ends.
std::vector<std::uint8_t> BusyModule(std::uint8_t speed) {
  std::vector<std::uint8_t> f(96);
  f[29] = 16;
  Put16(f, 32, 256);
  Put16(f, 34, 4);
  Put16(f, 36, 1);
  std::memcpy(&f[44], "SCRM", 4);
  f[49] = speed;
  f[50] = 125;
  f[51] = 0x80;
  f.resize(96 + 256 + 8 + 2 + 32);  // orders (all pattern 0), pointers, pan
  const std::size_t records = 400, pattern = records + 4 * 80, data = 0x4000;
  for (std::size_t i = 0; i < 4; ++i) {
    Put16(f, 352 + 2 * i, (records + 80 * i) / 16);
  }
  Put16(f, 360, pattern / 16);
  f.resize(pattern);
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint8_t* r = &f[records + 80 * i];
    r[0] = 1;
    Put16(f, records + 80 * i + 14, (data + 2000 * i) / 16);
    Put16(f, records + 80 * i + 16, 2000);
    r[28] = 48;
    r[31] = i & 1;  // two of them loop
    Put16(f, records + 80 * i + 24, 1800);
    Put16(f, records + 80 * i + 32, 8363);
  }
  const std::uint8_t effects[4][2] = {{4, 0x01}, {5, 0x02}, {6, 0x02}, {17, 0x02}};
  std::vector<std::uint8_t> rows = {0, 0};
  for (int row = 0; row < 64; ++row) {
    for (std::uint8_t c = 0; c < 32; ++c) {
      rows.insert(rows.end(), {static_cast<std::uint8_t>(0xE0 | c), static_cast<std::uint8_t>(0x30 + row % 40),
                               static_cast<std::uint8_t>(1 + c % 4), 40, effects[c % 4][0], effects[c % 4][1]});
    }
    rows.push_back(0);
  }
  Put16(rows, 0, rows.size());
  f.insert(f.end(), rows.begin(), rows.end());
  f.resize(data + 8000, 0x80);
  return f;
}

struct Setup {
  std::uint8_t speed;
  bool card;
};

benchmark::State* CurrentState;
Setup CurrentSetup;

void TickLoop() {
  SupportUnitStart();
  ExitUnitStart();
  TimerUnitStart();
  GusUnitStart();
  GusBase = CurrentSetup.card ? 0x240 : 0;
  PlayerUnitStart();
  if (!LoadModule("happo.s3m")) {
    CurrentState->SkipWithError("module not loaded");
    return;
  }
  InitPlayer();
  for (auto _ : *CurrentState) PlayerTick();
}

void BM_PlayerTick(benchmark::State& state, Setup setup) {
  auto dir = std::filesystem::temp_directory_path() / ("retrace-player-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> file = BusyModule(setup.speed);
  std::ofstream(dir / "happo.s3m", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  {
    pc::Machine m(dir);
    if (setup.card) m.attach(std::make_unique<QuietCard>());
    CurrentState = &state;
    CurrentSetup = setup;
    m.run(TickLoop);
  }
  std::filesystem::remove_all(dir);
}

// Speed 1: every tick is a row tick with 32 notes. Speed 6: one row tick, five effect ticks.
BENCHMARK_CAPTURE(BM_PlayerTick, RowsOnCard, Setup{1, true});
BENCHMARK_CAPTURE(BM_PlayerTick, Speed6OnCard, Setup{6, true});
BENCHMARK_CAPTURE(BM_PlayerTick, RowsNoCard, Setup{1, false});
BENCHMARK_CAPTURE(BM_PlayerTick, Speed6NoCard, Setup{6, false});

}  // namespace
