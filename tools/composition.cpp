// The arrangement, order by order. A row is a sixteenth note at 125 beats a minute; a pattern
// is four bars of one chord each: A minor, F, C, G, and in the chorus F, G, E minor, A minor.
//
//   orders 0-2   intro over the zoom: pad, bell, stabs; hats, bass and arpeggio join; a build
//   orders 3-4   the beat arrives with the smear
//   orders 5-6   the open hat answers the beat (each hit steps the colour rotation)
//   orders 7-8   a break for the lead, then a build that ends half a bar early (C00)
//   orders 9-13  the full piece: lead theme A, the chorus with theme B, theme A again
//   order  14    the ending, slowing down (T, A) and fading (D, E) under the closing card
#include "composition.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "instruments.h"

namespace showgen {
namespace {

constexpr int Bar = 16;
constexpr int ControlChannel = KickChannel;  // speed, tempo and break commands ride on the kick

uint8_t parseNote(std::string_view name) {
  static constexpr int Semitones[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') throw std::invalid_argument(std::string(name));
  int semitone = Semitones[name[0] - 'A'];
  size_t i = 1;
  if (name[i] == '#') ++semitone, ++i;
  const int octave = name.at(i) - '0';
  if (semitone > 11 || octave < 1 || octave > 7 || i + 1 != name.size()) throw std::invalid_argument(std::string(name));
  return note(octave, semitone);
}

// One chord of the progression as each part voices it.
struct Chord {
  const char* bass;
  const char* bassHigh;
  const char* stab;
  std::array<const char*, 3> pad;
  std::array<const char*, 4> arp;
};

constexpr Chord Am{"A2", "A3", "A3", {"A3", "C4", "E4"}, {"A4", "C5", "E5", "A5"}};
constexpr Chord F{"F2", "F3", "F3", {"A3", "C4", "F4"}, {"F4", "A4", "C5", "F5"}};
constexpr Chord C{"C3", "C4", "C4", {"G3", "C4", "E4"}, {"G4", "C5", "E5", "G5"}};
constexpr Chord G{"G2", "G3", "G3", {"G3", "B3", "D4"}, {"G4", "B4", "D5", "G5"}};
constexpr Chord Em{"E2", "E3", "E3", {"G3", "B3", "E4"}, {"E4", "G4", "B4", "E5"}};

// One chord a bar.
using Progression = std::array<Chord, 4>;
constexpr Progression Verse{Am, F, C, G};
constexpr Progression Chorus{F, G, Em, Am};



// Writes parts into one pattern, refusing to put two things into the same place.
class Writer {
 public:
  explicit Writer(Pattern& pattern, const Progression& harmony = Verse) : chords(harmony), pattern_(pattern) {}

  const Progression& chords;

  void note(int row, int channel, uint8_t pitch, Instrument instrument, int volume) {
    Cell& cell = pattern_.at(row, channel);
    if (cell.note != NoNote) throw std::logic_error("two notes in one cell");
    cell.note = pitch;
    cell.instrument = pitch == NoteOff ? 0 : instrument;
    setVolume(row, channel, volume);
  }
  void note(int row, int channel, std::string_view name, Instrument instrument, int volume) {
    note(row, channel, parseNote(name), instrument, volume);
  }
  void noteOff(int row, int channel) { note(row, channel, NoteOff, Instrument(0), -1); }

  void setVolume(int row, int channel, int volume) {
    if (volume >= 0) pattern_.at(row, channel).volume = int16_t(volume);
  }

  void effect(int row, int channel, char letter, uint8_t info) {
    Cell& cell = pattern_.at(row, channel);
    if (cell.command != 0) throw std::logic_error("two effects in one cell");
    cell.command = command(letter);
    cell.info = info;
  }

  // One character a row: X full volume, x three quarters, o half, ',' a quarter, '.' rest.
  // Spaces and bar lines are for the eye.
  void drums(int channel, Instrument instrument, int firstRow, int volume, std::string_view steps,
             std::string_view pitch = "C4") {
    int row = firstRow;
    for (char c : steps) {
      int v = -1;
      switch (c) {
        case 'X': v = volume; break;
        case 'x': v = volume * 3 / 4; break;
        case 'o': v = volume / 2; break;
        case ',': v = volume / 4; break;
        case '.': break;
        default: continue;
      }
      if (v >= 0) note(row, channel, pitch, instrument, v);
      ++row;
    }
  }

  // One token a row: a note ("A4", "C#5"), optionally with a volume ("A4:40"), '^' for
  // note off, '.' for nothing. Bar lines are for the eye. Rows past the pattern's end are
  // dropped (an echo's tail).
  void line(int channel, Instrument instrument, int firstRow, int volume, std::string_view tokens) {
    int row = firstRow;
    size_t at = 0;
    while (at < tokens.size()) {
      const size_t end = std::min(tokens.find(' ', at), tokens.size());
      const std::string_view token = tokens.substr(at, end - at);
      at = end + 1;
      if (token.empty() || token == "|") continue;
      if (row >= RowsPerPattern) {
        break;
      } else if (token == "^") {
        noteOff(row, channel);
      } else if (token != ".") {
        const size_t colon = token.find(':');
        const int v = colon == std::string_view::npos ? volume : std::stoi(std::string(token.substr(colon + 1)));
        note(row, channel, token.substr(0, colon), instrument, v);
      }
      ++row;
    }
  }

 private:
  Pattern& pattern_;
};

// Pan of each part, 0 (left) .. 15 (right), set once by S8x at the start.
constexpr std::array<uint8_t, ChannelCount> Pans{7, 8, 10, 5, 9, 6, 7, 7, 7, 3, 8, 12, 6, 5, 9, 12};

// The first `count` bars of a line written with bar lines.
std::string_view firstBars(std::string_view tokens, int count) {
  size_t end = 0;
  for (int bar = 0; bar < count; ++bar) end = tokens.find('|', end) + 1;
  return tokens.substr(0, end);
}

// ---- Parts --------------------------------------------------------------------------------

// With `swell` the first chord fades in slowly; the others always start at full breath.
void pad(Writer& w, int volume, bool swell) {
  for (int bar = 0; bar < 4; ++bar)
    for (int voice = 0; voice < 3; ++voice) {
      w.note(bar * Bar, PadChannel1 + voice, w.chords[bar].pad[voice], Pad, volume);
      if (!swell || bar > 0) w.effect(bar * Bar, PadChannel1 + voice, 'O', PadSustainOffset);
    }
}

// R the root, O its octave; every note cut short after three ticks when `staccato`.
void bass(Writer& w, int volume, std::string_view steps, bool staccato = false) {
  for (int bar = 0; bar < 4; ++bar)
    for (int step = 0; step < Bar; ++step) {
      const char c = steps[step];
      if (c == '.') continue;
      const int row = bar * Bar + step;
      w.note(row, BassChannel, c == 'O' ? w.chords[bar].bassHigh : w.chords[bar].bass, Bass, volume);
      if (staccato) w.effect(row, BassChannel, 'S', 0xC3);
    }
}

// Chord tones in sixteenths, bouncing between left and right.
void arpeggio(Writer& w, int volume, int firstBar = 0) {
  static constexpr int Order[Bar] = {0, 2, 1, 3, 0, 2, 1, 3, 0, 2, 1, 3, 0, 3, 2, 1};
  for (int bar = firstBar; bar < 4; ++bar)
    for (int step = 0; step < Bar; ++step) {
      const int row = bar * Bar + step;
      w.note(row, ArpChannel, w.chords[bar].arp[Order[step]], Pluck, step % 4 == 0 ? volume : volume * 3 / 4);
      w.effect(row, ArpChannel, 'S', step % 2 ? 0x8B : 0x84);
    }
}

// Power-chord stabs on the rows given, in every bar given by the mask (bit 0 = first bar).
void stabs(Writer& w, int volume, std::initializer_list<int> steps, unsigned barMask = 0b1111) {
  for (int bar = 0; bar < 4; ++bar)
    if (barMask >> bar & 1)
      for (int step : steps) w.note(bar * Bar + step, StabChannel, w.chords[bar].stab, Stab, volume);
}

// Toms falling in pitch and sweeping right to left.
void tomFill(Writer& w, int firstRow, int volume, std::string_view steps) {
  static constexpr const char* Pitches[] = {"C5", "A4", "F4", "D4", "C4", "A3", "F3", "D3"};
  int hit = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == '.') continue;
    const int row = firstRow + int(i);
    w.note(row, TomChannel, Pitches[hit % 8], Tom, volume);
    w.effect(row, TomChannel, 'S', uint8_t(0x80 | (12 - hit % 8 * 3 / 2)));
    ++hit;
  }
}

// A noise sweep rising two octaves over the pattern, growing louder through the volume column.
void riser(Writer& w, int from, int to) {
  w.note(0, FxChannel, "C2", Riser, from);
  for (int row = 0; row < 64; ++row) {
    w.effect(row, FxChannel, 'F', 0x02);
    if (row % 4 == 3) w.setVolume(row, FxChannel, from + (to - from) * row / 63);
  }
}

constexpr std::string_view FourOnTheFloor = "X...X...X...X...";
constexpr std::string_view Backbeat = "....X.......X...";
constexpr std::string_view Sixteenths = "o,X,o,X,o,X,o,X,";
constexpr std::string_view Offbeats = "..X...X...X...X.";

void beat(Writer& w, int hatVolume, bool lastBarKick = true) {
  for (int bar = 0; bar < 4; ++bar) {
    const bool last = bar == 3 && lastBarKick;
    w.drums(KickChannel, Kick, bar * Bar, 64, last ? "X...X...X...X.x." : FourOnTheFloor);
    w.drums(SnareChannel, Snare, bar * Bar, 46, last ? "....X.......X.o," : Backbeat);
    w.drums(HatChannel, ClosedHat, bar * Bar, hatVolume, Sixteenths);
  }
}

void openHats(Writer& w, int volume) {
  for (int bar = 0; bar < 4; ++bar) w.drums(OpenHatChannel, OpenHat, bar * Bar, volume, bar == 3 ? "..X...X...X..X.X" : Offbeats);
}

constexpr std::string_view BellMotif = "E5 . . A5 . . B5 . C6 . . B5 . . A5 . | A5 . . C6 . . A5 . F5 . . E5 . . C5 . | "
                                  "E5 . . G5 . . C6 . E6 . . D6 . . C6 . | B5 . . G5 . . D5 . B4 . . D5 . . G5 .";

constexpr std::string_view ThemeA = "A4 . . C5 . . E5 . A5 . . . G5 . E5 . | F5 . . . . . E5 . C5 . A4 . C5 . . . | "
                                    "G5 . . E5 . . C5 . E5 . G5 . C6 . . . | B5 . . . . . A5 . G5 . D5 . B4 . ^ .";
constexpr std::string_view ThemeAToB = "A4 . . C5 . . E5 . A5 . . . G5 . E5 . | F5 . . . . . E5 . C5 . A4 . C5 . . . | "
                                       "G5 . . E5 . . C5 . E5 . G5 . C6 . . . | B5 . . . . . C6 . D6 . . . E6 . ^ .";
// Over the chorus, F G Em Am.
constexpr std::string_view ThemeB = "C6 . A5 . F5 . A5 . C6 . . . D6 . C6 . | B5 . . . D6 . G5 . B5 . D6 . G6 . . . | "
                                    "E6 . . . . . D6 . B5 . G5 . E5 . G5 . | A5 . . . . . . . C6 . B5 . A5 . E5 .";
constexpr std::string_view ThemeAEnd = "A4 . . C5 . . E5 . A5 . . . G5 . E5 . | F5 . . . . . E5 . C5 . A4 . C5 . . . | "
                                       "G5 . . E5 . . C5 . E5 . G5 . C6 . . . | B5 . . . . . . . G5 . A5 . B5 . . .";

// The lead with its echo three sixteenths later, on the other side.
void lead(Writer& w, int volume, std::string_view tokens) {
  w.line(LeadChannel, Lead, 0, volume, tokens);
  w.line(EchoChannel, Lead, 3, volume * 2 / 5, tokens);
}

// ---- Orders -------------------------------------------------------------------------------

Pattern intro1() {
  Pattern p;
  Writer w(p);
  for (int c = 0; c < ChannelCount; ++c) w.effect(0, c, 'S', uint8_t(0x80 | Pans[c]));
  w.effect(1, ControlChannel, 'T', 125);
  w.note(0, CrashChannel, "C4", Crash, 36);
  w.note(0, StabChannel, "A3", Stab, 30);
  w.note(32, StabChannel, "C4", Stab, 24);
  pad(w, 10, true);
  for (int row = 1; row <= 6; ++row) w.effect(row, PadChannel1, 'D', 0x2F);  // fine swell
  for (int row = 1; row <= 6; ++row) w.effect(row, PadChannel2, 'D', 0x2F);
  for (int row = 1; row <= 6; ++row) w.effect(row, PadChannel3, 'D', 0x2F);
  for (int bar = 1; bar < 4; ++bar)
    for (int voice = 0; voice < 3; ++voice) w.setVolume(bar * Bar, PadChannel1 + voice, 22);
  w.line(LeadChannel, Bell, 0, 30, BellMotif);
  return p;
}

Pattern intro2() {
  Pattern p;
  Writer w(p);
  pad(w, 22, true);
  w.line(LeadChannel, Bell, 0, 30, BellMotif);
  for (int bar = 0; bar < 4; ++bar) w.drums(HatChannel, ClosedHat, bar * Bar, 18, Offbeats);
  bass(w, 28, "..R...R...R...R.");
  stabs(w, 26, {0});
  arpeggio(w, 12, 2);
  return p;
}

Pattern intro3() {
  Pattern p;
  Writer w(p);
  pad(w, 22, true);
  w.line(LeadChannel, Bell, 0, 26, firstBars(BellMotif, 2));
  for (int bar = 0; bar < 4; ++bar) w.drums(HatChannel, ClosedHat, bar * Bar, 14 + 3 * bar, Sixteenths);
  bass(w, 36, "..R...R...R...R.");
  arpeggio(w, 15);
  stabs(w, 28, {0}, 0b0101);
  w.drums(KickChannel, Kick, 3 * Bar, 50, "........X.X.X.X.");  // a roll; the beat comes with order 3
  w.drums(SnareChannel, Snare, 2 * Bar, 26, "X...X...X...X...");
  for (int step = 0; step < Bar; ++step)
    if (step % 2 == 0 || step >= 8) w.note(3 * Bar + step, SnareChannel, "C4", Snare, 22 + 2 * step);
  w.drums(ClapChannel, Clap, 60, 40, "X.X.");
  riser(w, 6, 28);
  return p;
}

Pattern groove(bool bells, bool answer, bool fill) {
  Pattern p;
  Writer w(p);
  w.note(0, CrashChannel, "C4", Crash, 44);
  if (!bells) w.noteOff(0, FxChannel);  // the riser of the build, if any
  beat(w, answer ? 24 : 30, fill);
  if (answer) openHats(w, 36);
  bass(w, 44, "..R...R...R..OR.");
  pad(w, 18, false);
  arpeggio(w, 16);
  stabs(w, 30, {6, 10}, 0b1010);
  w.note(60, ClapChannel, "C4", Clap, 40);
  if (bells) w.line(FxChannel, Bell, 0, 20, BellMotif);
  if (fill) tomFill(w, 3 * Bar + 8, 36, "X.X.XXX.");
  return p;
}

Pattern breakdown() {
  Pattern p;
  Writer w(p);
  w.note(0, CrashChannel, "C4", Crash, 36);
  pad(w, 8, true);
  for (int bar = 0; bar < 4; ++bar)  // each chord swells in over its first rows
    for (int voice = 0; voice < 3; ++voice)
      for (int row = 1; row <= 3; ++row) w.effect(bar * Bar + row, PadChannel1 + voice, 'D', 0x10);
  for (int bar = 0; bar < 4; ++bar) w.note(bar * Bar, BassChannel, w.chords[bar].bass, Bass, 30);
  lead(w, 30, ThemeA);
  arpeggio(w, 10);
  return p;
}

// Three and a half bars: the break after row 55 drops straight into the full piece.
Pattern build() {
  Pattern p;
  Writer w(p);
  pad(w, 22, false);
  bass(w, 36, "..R...R...R...R.");
  lead(w, 30, firstBars(ThemeA, 2));
  for (int bar = 0; bar < 4; ++bar) w.drums(HatChannel, ClosedHat, bar * Bar, 12 + 4 * bar, Sixteenths);
  w.drums(KickChannel, Kick, Bar, 50, "X...X...X...X...|X...X...X...X...|X.X.X.X.");
  w.drums(SnareChannel, Snare, Bar, 30, "X...X...X...X...|X.X.X.X.X.X.X.X.");
  // Each snare in the last half bar is struck again at once by the row below it, louder.
  for (int step = 0; step < 8; step += 2) {
    w.note(48 + step, SnareChannel, "C4", Snare, 40 + 3 * step);
    w.effect(48 + step + 1, SnareChannel, 'Q', 0x91);
  }
  w.drums(TomChannel, Tom, 48, 40, "X.X.");
  w.drums(ClapChannel, Clap, 52, 44, "X.X.");
  riser(w, 4, 32);
  w.effect(55, ControlChannel, 'C', 0x00);
  return p;
}

Pattern full(std::string_view theme, const Progression& chords, bool bells, bool fill) {
  Pattern p;
  Writer w(p, chords);
  w.note(0, CrashChannel, "C4", Crash, 48);
  if (!bells) w.noteOff(0, FxChannel);
  beat(w, 26, fill);
  openHats(w, 36);
  bass(w, 40, ".RRR.RRR.RRR.RRO", true);
  pad(w, 16, false);
  lead(w, 40, theme);
  arpeggio(w, 14);
  stabs(w, 30, {6, 10}, 0b1010);
  w.note(28, ClapChannel, "C4", Clap, 36);
  w.note(60, ClapChannel, "C4", Clap, 40);
  if (bells) w.line(FxChannel, Bell, 0, 14, theme);
  if (fill) tomFill(w, 3 * Bar + 8, 40, "X.XXX.XX");
  return p;
}

Pattern ending() {
  Pattern p;
  Writer w(p);
  // The last hit.
  w.note(0, KickChannel, "C4", Kick, 64);
  w.note(0, CrashChannel, "C4", Crash, 56);
  w.note(0, ClapChannel, "C4", Clap, 44);
  w.note(0, StabChannel, "A3", Stab, 40);
  w.note(0, BassChannel, "A2", Bass, 44);
  for (int voice = 0; voice < 3; ++voice) {
    w.note(0, PadChannel1 + voice, w.chords[0].pad[voice], Pad, 24);
    w.effect(0, PadChannel1 + voice, 'O', PadSustainOffset);
  }
  w.note(0, LeadChannel, "A5", Lead, 36);
  w.note(3, EchoChannel, "A5", Lead, 14);
  w.noteOff(32, EchoChannel);
  w.note(0, FxChannel, "A5", Bell, 24);
  // Slowing down.
  w.effect(8, ControlChannel, 'T', 110);
  w.effect(16, ControlChannel, 'T', 95);
  w.effect(24, ControlChannel, 'T', 80);
  w.effect(32, ControlChannel, 'T', 70);
  w.effect(40, ControlChannel, 'A', 8);
  // The lead falls away as it fades; the bass sags a little; the pad fades slowly.
  for (int row = 16; row < 32; ++row) {
    w.effect(row, LeadChannel, 'E', 0x02);
    w.setVolume(row, LeadChannel, 36 - 2 * (row - 16));
  }
  w.noteOff(32, LeadChannel);
  for (int row = 8; row < 32; ++row) {
    w.effect(row, BassChannel, 'E', 0xF1);
    w.setVolume(row, BassChannel, 44 - (row - 8));
  }
  w.noteOff(32, BassChannel);
  for (int voice = 0; voice < 3; ++voice)
    for (int row = 4; row < 32; row += 2) w.effect(row, PadChannel1 + voice, 'D', 0xF1);
  // A soft last word, then a pad and bell that die away.
  w.note(32, KickChannel, "C4", Kick, 40);
  w.note(32, CrashChannel, "C4", Crash, 30);
  w.note(32, StabChannel, "A3", Stab, 28);
  w.note(32, FxChannel, "E6", Bell, 22);
  w.note(36, LeadChannel, "A5", Bell, 16);
  w.note(48, EchoChannel, "A4", Bell, 12);
  for (int voice = 0; voice < 3; ++voice) {
    w.note(32, PadChannel1 + voice, w.chords[0].pad[voice], Pad, 16);
    w.effect(32, PadChannel1 + voice, 'O', PadSustainOffset);
    for (int row = 33; row < 64; row += 2) w.effect(row, PadChannel1 + voice, 'D', 0xF1);
  }
  return p;
}

}  // namespace

Module composeModule() {
  Module m;
  m.title = "happo";
  m.speed = 6;
  m.tempo = 125;
  m.channels = ChannelCount;
  m.instruments = makeInstruments();
  m.patterns = {
      intro1(),                              // 0
      intro2(),                              // 1
      intro3(),                              // 2
      groove(false, false, false),           // 3
      groove(true, false, true),             // 4
      groove(false, true, false),            // 5
      groove(false, true, true),             // 6
      breakdown(),                           // 7
      build(),                               // 8
      full(ThemeA, Verse, false, false),     // 9
      full(ThemeAToB, Verse, false, true),   // 10
      full(ThemeB, Chorus, true, false),     // 11
      full(ThemeB, Chorus, true, true),      // 12
      full(ThemeAEnd, Verse, false, true),   // 13
      ending(),                              // 14
  };
  for (int order = 0; order < 15; ++order) m.orders.push_back(uint8_t(order));
  m.orders.push_back(OrderEnd);
  return m;
}

}  // namespace showgen
