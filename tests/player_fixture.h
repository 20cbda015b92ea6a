// What the player tests share: a writer of small modules, a card that keeps the registers
// the driver writes, and a rig that loads a module on a fresh machine and plays it tick by
// tick.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gus/gus.h"
#include "pc/machine.h"
#include "player/player.h"
#include "run_on_machine.h"
#include "support/support.h"
#include "timer/timer.h"

namespace playertest {

// ---- modules ----

struct Event {
  std::uint8_t channel;
  int note = -1;  // note byte, with the instrument byte; -1: no note field
  int instrument = 0;
  int volume = -1;  // -1: no volume field
  int command = -1;  // -1: no effect field
  int info = 0;
};

// Packed rows: the events of each row given, the others empty, `count` rows in all.
inline std::vector<std::uint8_t> PackRows(const std::map<int, std::vector<Event>>& rows, int count = 64) {
  std::vector<std::uint8_t> out;
  for (int r = 0; r < count; ++r) {
    if (auto it = rows.find(r); it != rows.end())
      for (const Event& e : it->second) {
        out.push_back(static_cast<std::uint8_t>(e.channel | (e.note >= 0 ? 32 : 0) | (e.volume >= 0 ? 64 : 0) |
                                                (e.command >= 0 ? 128 : 0)));
        if (e.note >= 0) out.insert(out.end(), {std::uint8_t(e.note), std::uint8_t(e.instrument)});
        if (e.volume >= 0) out.push_back(std::uint8_t(e.volume));
        if (e.command >= 0) out.insert(out.end(), {std::uint8_t(e.command), std::uint8_t(e.info)});
      }
    out.push_back(0);
  }
  return out;
}

struct Instrument {
  std::uint8_t kind = 1;
  std::vector<std::uint8_t> data;
  std::optional<std::uint32_t> length;  // stored Length; default: the data's size
  std::uint32_t loopBegin = 0, loopEnd = 0;
  std::uint8_t volume = 64;
  std::uint8_t flags = 0;
  std::int32_t rate = 8363;
  std::uint8_t hitVolume = 0;
};

struct Song {
  std::uint8_t speed = 6, tempo = 125;
  std::uint8_t globalVolume = 64;
  std::uint8_t masterVolume = 0x80;  // stereo
  std::uint8_t panMarker = 0;
  std::array<std::uint8_t, 32> pan{};
  std::vector<std::uint8_t> orders{0, 255};
  std::vector<Instrument> instruments;
  std::vector<std::optional<std::vector<std::uint8_t>>> patterns;  // packed rows; nullopt: absent
  std::optional<std::uint16_t> patternCount;  // stored PatternCount; default: patterns' size
  std::map<std::size_t, std::uint16_t> patternLength;  // stored count words that differ from the truth

  std::vector<std::uint8_t> bytes() const {
    std::uint16_t np = patternCount.value_or(static_cast<std::uint16_t>(patterns.size()));
    std::vector<std::uint8_t> f(96);
    f[29] = 16;
    put16(f, 32, static_cast<std::uint16_t>(orders.size()));
    put16(f, 34, static_cast<std::uint16_t>(instruments.size()));
    put16(f, 36, np);
    std::memcpy(&f[44], "SCRM", 4);
    f[48] = globalVolume, f[49] = speed, f[50] = tempo, f[51] = masterVolume, f[53] = panMarker;
    append(f, orders);
    std::size_t insTable = f.size(), patTable = insTable + 2 * instruments.size();
    f.resize(patTable + 2 * np);
    append(f, pan);
    // Records and patterns first, where parapointers reach; the sample data after them.
    std::vector<std::size_t> records;
    for (std::size_t n = 0; n < instruments.size(); ++n) {
      records.push_back(align(f));
      put16(f, insTable + 2 * n, static_cast<std::uint16_t>(records[n] / 16));
      f.resize(records[n] + 80);
    }
    for (std::size_t p = 0; p < patterns.size() && p < np; ++p) {
      if (!patterns[p]) continue;
      std::size_t at = align(f);
      put16(f, patTable + 2 * p, static_cast<std::uint16_t>(at / 16));
      f.resize(at + 2);
      auto length = patternLength.find(p);
      put16(f, at, length != patternLength.end() ? length->second : static_cast<std::uint16_t>(2 + patterns[p]->size()));
      append(f, *patterns[p]);
    }
    for (std::size_t n = 0; n < instruments.size(); ++n) {
      const Instrument& i = instruments[n];
      std::size_t rec = records[n], data = align(f);
      f[rec] = i.kind;
      f[rec + 13] = static_cast<std::uint8_t>(data / 16 >> 16);
      put16(f, rec + 14, static_cast<std::uint16_t>(data / 16));
      put32(f, rec + 16, i.length.value_or(static_cast<std::uint32_t>(i.data.size())));
      put32(f, rec + 20, i.loopBegin);
      put32(f, rec + 24, i.loopEnd);
      f[rec + 28] = i.volume, f[rec + 31] = i.flags;
      put32(f, rec + 32, static_cast<std::uint32_t>(i.rate));
      f[rec + 42] = i.hitVolume;
      append(f, i.data);
    }
    return f;
  }

  template <typename R>
  static void append(std::vector<std::uint8_t>& f, const R& bytes) {
    for (std::uint8_t b : bytes) f.push_back(b);
  }
  static void put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f[at] = static_cast<std::uint8_t>(v), f[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  static void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) f[at + b] = static_cast<std::uint8_t>(v >> 8 * b);
  }
  static std::size_t align(std::vector<std::uint8_t>& f) {
    f.resize((f.size() + 15) & ~std::size_t{15});
    return f.size();
  }
};

// One instrument of `size` bytes of silence, at the nominal rate.
inline Instrument Sample(std::size_t size = 1000, std::uint8_t volume = 64) {
  Instrument i;
  i.data.assign(size, 0x80);
  i.volume = volume;
  return i;
}

// The show's tests' song: at the fastest pace (speed 1, tempo 255: a row a tick, about
// 0.63 s an order), `instruments` copies of one sample, one pattern played for `orders`
// orders and then the end marker.
inline Song FastSong(std::vector<std::uint8_t> pattern, std::size_t orders = 15, int instruments = 10,
                     const Instrument& sample = Sample(2000, 40)) {
  Song s;
  s.speed = 1;
  s.tempo = 255;
  for (int i = 0; i < instruments; ++i) s.instruments.push_back(sample);
  s.patterns.push_back(std::move(pattern));
  s.orders = std::vector<std::uint8_t>(orders, 0);
  s.orders.push_back(255);
  return s;
}

// A module with `instruments` silent samples and one pattern holding the rows given.
inline Song OnePattern(const std::map<int, std::vector<Event>>& rows, int instruments = 2) {
  Song m;
  for (int i = 0; i < instruments; ++i) m.instruments.push_back(Sample());
  m.patterns.push_back(PackRows(rows));
  return m;
}

// Six instruments, three patterns dense with notes and the commands the player knows, and
// an order list with markers: most paths of the player in one module.
inline Song BusySong() {
  Song m;
  for (int i = 0; i < 6; ++i) {
    Instrument s = Sample(300 + 97 * i, static_cast<std::uint8_t>(20 + 7 * i));
    s.flags = i & 1;
    s.loopBegin = 40;
    s.loopEnd = 250;
    s.rate = 8363 + 1000 * i;
    m.instruments.push_back(s);
  }
  const int commands[][2] = {{4, 0x31}, {4, 0xF2}, {5, 0x03}, {6, 0xE4}, {17, 0x42}, {19, 0xC2},
                             {19, 0x85}, {15, 0x01}, {1, 0x03}, {20, 0x60}, {3, 0x20}, {17, 0x00}};
  for (int p = 0; p < 3; ++p) {
    std::map<int, std::vector<Event>> rows;
    for (int r = 0; r < 64; r += 1 + p) {
      for (int c = 0; c < 32; c += 3 + p) {
        const int* fx = commands[(r + c + p) % 12];
        int note = (r + c) % 9 == 0 ? 254 : 0x30 + (r * 7 + c) % 0x40;
        rows[r].push_back(Event{static_cast<std::uint8_t>(c), note, 1 + (r + c) % 6, (r % 5) * 16, fx[0], fx[1]});
      }
    }
    m.patterns.push_back(PackRows(rows));
  }
  m.orders = {0, 1, 254, 2, 1, 0, 2, 2, 1, 254, 254, 0, 1, 2, 0, 1, 2, 255};
  m.speed = 3;
  return m;
}

// ---- the card ----

// Keeps the GF1 registers that the driver writes, voice by voice, and its sound memory. A
// voice runs once its control is written with bits 0 and 1 clear; its volume reads back as
// written unless a test sets what it reads.
class Card : public pc::IoDevice {
 public:
  static constexpr std::uint16_t kBase = 0x240;
  struct Write {
    std::uint8_t voice, reg;
    std::uint16_t value;
  };
  struct Voice {
    std::array<std::uint16_t, 16> reg{};
    bool stopped = true;
    std::optional<std::uint16_t> volumeRead;
  };

  std::vector<Write> log;
  std::array<Voice, 32> voice{};
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(SoundMemorySize);
  std::vector<std::uint32_t> memoryWrites;  // addresses in write order

  bool decodes(std::uint16_t port) const override {
    return (port & 0xFFF0) == kBase || (port >= kBase + 0x100 && port <= kBase + 0x107);
  }
  std::uint8_t read8(std::uint16_t port, pc::Time) override {
    if (port == kBase + 0x105 && select_ == 0x80) return voice[voice_].stopped ? 1 : 0;
    if (port == kBase + 0x107) return memory[address()];
    return 0;
  }
  std::uint16_t read16(std::uint16_t port, pc::Time) override {
    if (port != kBase + 0x104 || select_ != 0x89) return 0;
    const Voice& v = voice[voice_];
    return v.volumeRead.value_or(v.reg[0x09]);
  }
  void write8(std::uint16_t port, std::uint8_t value, pc::Time) override {
    if (port == kBase + 0x102) voice_ = value & 31;
    else if (port == kBase + 0x103) select_ = value;
    else if (port == kBase + 0x105) store(value);
    else if (port == kBase + 0x107) {
      memory[address()] = value;
      memoryWrites.push_back(address());
    }
  }
  void write16(std::uint16_t port, std::uint16_t value, pc::Time) override {
    if (port == kBase + 0x104) store(value);
  }

  // The values a voice register got, oldest first, since the log was cleared.
  std::vector<std::uint16_t> writes(std::uint8_t v, std::uint8_t reg) const {
    std::vector<std::uint16_t> out;
    for (const Write& w : log)
      if (w.voice == v && w.reg == reg) out.push_back(w.value);
    return out;
  }
  // Address registers back to a byte address.
  std::uint32_t addressOf(std::uint8_t v, std::uint8_t highReg) const {
    return static_cast<std::uint32_t>(voice[v].reg[highReg]) << 7 | voice[v].reg[highReg + 1] >> 9;
  }
  // The voices started since the log was cleared, in order: a start opens by stopping the voice.
  std::vector<std::uint8_t> started() const {
    std::vector<std::uint8_t> out;
    for (const Write& w : log)
      if (w.reg == 0x00 && w.value == 0x02) out.push_back(w.voice);
    return out;
  }

 private:
  std::uint32_t address() const { return (static_cast<std::uint32_t>(global_[0x44]) << 16 | global_[0x43]) & 0xFFFFF; }
  void store(std::uint16_t value) {
    if (select_ >= 0x40) {
      global_[select_] = value;
      return;
    }
    if (select_ >= 16) return;
    Voice& v = voice[voice_];
    v.reg[select_] = value;
    if (select_ == 0x00) v.stopped = (value & 3) != 0;
    log.push_back({voice_, select_, value});
  }
  std::uint8_t voice_ = 0, select_ = 0;
  std::array<std::uint16_t, 256> global_{};
};

// ---- what the player reports ----

struct RowSeen {
  std::uint8_t order, row, pattern;
  bool operator==(const RowSeen&) const = default;
};
inline std::vector<RowSeen> Rows;
inline std::vector<double> RowTicks;  // when each row came, in timer ticks
inline std::vector<pc::TraceNote> Notes;
inline bool ExitRan;

inline void MarkExit() { ExitRan = true; }

// The rows and notes the player reports, gathered for the checks.
class PlayerHost final : public pc::NullHost {
 public:
  void trace(const pc::TraceRecord& record, pc::Time at) override {
    if (const auto* r = std::get_if<pc::TraceRow>(&record)) {
      auto pattern = r->pattern == pc::TraceRow::kNoPattern ? NoPattern : static_cast<std::uint8_t>(r->pattern);
      Rows.push_back({r->order, r->row, pattern});
      RowTicks.push_back(static_cast<double>(at) / pc::kUnitsPerPitTick);
    } else if (const auto* n = std::get_if<pc::TraceNote>(&record)) {
      Notes.push_back(*n);
    }
  }
};

// Parses one row from the bytes given, as the first tick of a row does; the closing 0 is
// added unless the bytes are to end where the pattern ends.
inline void ParseRow(std::vector<std::uint8_t> bytes, bool close = true) {
  static std::vector<std::uint8_t> buffer;
  buffer = std::move(bytes);
  if (close) buffer.push_back(0);
  CurrentPattern = buffer.data();
  CurrentPatternLength = static_cast<std::uint16_t>(buffer.size());
  RowOffset = 0;
  ProcessRow();
}
// The later tick t of the row ParseRow parsed.
inline void EffectTick(std::uint8_t t) {
  TickCounter = t;
  ProcessEffects();
}

// ---- the rig ----

// A machine with the card, in a directory of its own holding "happo.s3m".
class Rig {
 public:
  explicit Rig(const std::vector<std::uint8_t>& file, bool withCard = true)
      : dir_(MakeDir()), machine_(dir_, nullptr, &host_) {
    std::ofstream(dir_ / "happo.s3m", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    machine_.setTimeLimit(pc::secondsToTime(600));
    if (withCard) {
      auto c = std::make_unique<Card>();
      card = c.get();
      machine_.attach(std::move(c));
    }
  }
  explicit Rig(const Song& m, bool withCard = true) : Rig(m.bytes(), withCard) {}
  ~Rig() { std::filesystem::remove_all(dir_); }

  // Runs body after the show's unit start-ups and the load; `loaded` is LoadModule's answer.
  template <typename F>
  pc::RunResult Run(F&& body) {
    Rows.clear();
    Notes.clear();
    ExitRan = false;
    pc::RunResult r = RunOnMachine(machine_, [&] {
      StrictRules = strict;
      SupportUnitStart();
      ExitUnitStart();
      AddExitProc(MarkExit);
      TimerUnitStart();
      GusUnitStart();
      GusSetBase(card ? Card::kBase : 0);
      PlayerUnitStart();
      loaded = LoadModule("happo.s3m");
      body();
    });
    return r;
  }
  // As Run, with the player reset and ready for PlayerTick.
  template <typename F>
  pc::RunResult Play(F&& body) {
    return Run([&] {
      InitPlayer();
      if (card) card->log.clear();
      body();
    });
  }

  pc::Machine& machine() { return machine_; }
  Card* card = nullptr;
  bool loaded = false;
  bool strict = true;  // the show's own rules; false: a person's song played in full

 private:
  // A fresh folder of its own, whatever else runs beside it (under node every process has
  // the same id).
  static std::filesystem::path MakeDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "retrace-player-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp: " + pattern);
    return pattern;
  }
  std::filesystem::path dir_;
  PlayerHost host_;
  pc::Machine machine_;
};

// The ramp bound a module volume gives: the upper 8 bits of its volume word, written out
// from the card's volume table as the hardware documents it, not taken from the driver's.
inline std::uint16_t Bound(int volume) {
  static constexpr std::uint16_t kBounds[65] = {
    16, 110, 126, 134, 142, 146, 150, 154, 158, 160, 162, 164, 166,
    168, 170, 172, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183,
    184, 185, 186, 187, 188, 189, 190, 190, 191, 192, 192, 193, 193,
    194, 194, 195, 195, 196, 196, 197, 197, 198, 198, 198, 199, 199,
    200, 200, 201, 201, 202, 202, 203, 203, 204, 204, 205, 205, 206,
  };
  return kBounds[volume];
}

// Runs n player ticks.
inline void Ticks(int n) {
  for (int i = 0; i < n; ++i) PlayerTick();
}

}  // namespace playertest
