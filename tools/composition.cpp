// The arrangement, order by order. A row is a sixteenth note at 125 beats a minute; a pattern
// is four bars of one chord each: the verse A minor, F, C, G; the chorus F, G, E minor,
// A minor; and the turn D minor, A minor, B flat, E, which leads back into the verse.
//
//   orders 0-2   intro over the zoom: pad, bell, stabs; hats, bass and arpeggio join; a build
//                over the turn
//   orders 3-4   the beat arrives with the smear, and the groove's own tune over the verse
//   orders 5-6   the tune moves to the chorus; the open hat answers the beat (each hit steps
//                the colour rotation)
//   orders 7-8   a break for the lead's theme A, then a build over the turn that ends half a
//                bar early (C00)
//   orders 9-13  the full piece, the loudest: a legato bass, theme A, the chorus with theme B
//                (A's motif, changed), theme A again
//   order  14    the ending, slowing down (T, A) and fading (D, E) under the closing card
//
// The lead phrases its notes: accents on the beats and softer notes between them, a swell
// on notes held early in a two-bar phrase and a decay on those held late, and a fall in
// pitch at a phrase's end. The accompaniment's figure and the panning change by section.
#include "composition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
constexpr Chord Dm{"D3", "D4", "D4", {"A3", "D4", "F4"}, {"F4", "A4", "D5", "F5"}};
constexpr Chord Bb{"A#2", "A#3", "A#3", {"F3", "A#3", "D4"}, {"F4", "A#4", "D5", "F5"}};
constexpr Chord E{"E2", "E3", "E3", {"G#3", "B3", "E4"}, {"E4", "G#4", "B4", "E5"}};

// One chord a bar.
using Progression = std::array<Chord, 4>;
constexpr Progression Verse{Am, F, C, G};
constexpr Progression Chorus{F, G, Em, Am};
constexpr Progression Turn{Dm, Am, Bb, E};

// A line: one token a row, a note ("A4", "C#5"), optionally with a volume ("A4:40"), '^'
// for note off, '.' for nothing; bar lines are for the eye. Each of its notes: where it
// starts, what it is (empty for a note off), how many rows it sounds.
struct LineNote {
  int row;
  std::string_view name;
  int length;
};

std::vector<LineNote> lineNotes(std::string_view tokens) {
  std::vector<LineNote> notes;
  int row = 0;
  size_t at = 0;
  while (at < tokens.size()) {
    const size_t end = std::min(tokens.find(' ', at), tokens.size());
    const std::string_view token = tokens.substr(at, end - at);
    at = end + 1;
    if (token.empty() || token == "|") continue;
    if (token != ".") {
      if (!notes.empty() && notes.back().length < 0) notes.back().length = row - notes.back().row;
      notes.push_back({row, token == "^" ? std::string_view() : token, token == "^" ? 0 : -1});
    }
    ++row;
  }
  if (!notes.empty() && notes.back().length < 0) notes.back().length = std::min(row, RowsPerPattern) - notes.back().row;
  return notes;
}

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

  // A line (see lineNotes) from firstRow on, at `volume` where a note gives none. Rows past
  // the pattern's end are dropped (an echo's tail).
  void line(int channel, Instrument instrument, int firstRow, int volume, std::string_view tokens) {
    for (const LineNote& n : lineNotes(tokens)) {
      const int row = firstRow + n.row;
      if (row >= RowsPerPattern) break;
      if (n.name.empty()) {
        noteOff(row, channel);
        continue;
      }
      const size_t colon = n.name.find(':');
      const int v = colon == std::string_view::npos ? volume : std::stoi(std::string(n.name.substr(colon + 1)));
      note(row, channel, n.name.substr(0, colon), instrument, v);
    }
  }

 private:
  Pattern& pattern_;
};

// Pan of each part, 0 (left) .. 15 (right), by S8x: the opening's, the groove's and the
// full piece's, each wider than the one before.
using Panning = std::array<uint8_t, ChannelCount>;
//                          kick snare hat open crash clap tom stab bass pad1 pad2 pad3 lead arp fx echo
constexpr Panning IntroPans{7, 8, 11, 4, 9, 6, 7, 7, 7, 2, 8, 13, 6, 5, 10, 13};
constexpr Panning GroovePans{7, 8, 12, 3, 8, 6, 7, 10, 7, 1, 8, 14, 5, 5, 11, 14};
constexpr Panning FullPans{7, 8, 13, 2, 8, 10, 7, 11, 7, 0, 7, 15, 4, 5, 2, 14};

// On row 0, or row 1 where a part's row 0 has its own effect (the pads' sample offset);
// the arpeggio and the toms pan every note themselves.
void pan(Writer& w, const Panning& pans, bool everyChannel = false) {
  for (int c = 0; c < ChannelCount; ++c) {
    if (!everyChannel && (c == ArpChannel || c == TomChannel)) continue;
    const bool pad = c >= PadChannel1 && c <= PadChannel3;
    w.effect(pad && !everyChannel ? 1 : 0, c, 'S', uint8_t(0x80 | pans[c]));
  }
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

// Chord tones bouncing between left and right, one figure a section: an index into the
// chord's four notes a row, -1 for a rest; the accented notes are the beats'.
using Figure = std::array<int, Bar>;
constexpr Figure Rolling{0, 2, 1, 3, 0, 2, 1, 3, 0, 2, 1, 3, 0, 3, 2, 1};   // the verse's sixteenths
constexpr Figure Climbing{0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 3, 2, 1, 0};  // the chorus's, up and down
constexpr Figure Eighths{0, -1, 2, -1, 1, -1, 3, -1, 0, -1, 2, -1, 3, 1, 2, -1};  // the full piece's

void arpeggio(Writer& w, int volume, int firstBar = 0, const Figure& figure = Rolling, int spread = 4) {
  for (int bar = firstBar; bar < 4; ++bar)
    for (int step = 0; step < Bar; ++step) {
      if (figure[step] < 0) continue;
      const int row = bar * Bar + step;
      w.note(row, ArpChannel, w.chords[bar].arp[figure[step]], Pluck, step % 4 == 0 ? volume : volume * 3 / 4);
      w.effect(row, ArpChannel, 'S', uint8_t(step % 2 ? 0x87 + spread : 0x88 - spread));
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
constexpr std::string_view Skipping = "X,o,x,oX,,o,x,o,";
constexpr std::string_view Driving = "X,x,X,x,X,x,X,xo";

void beat(Writer& w, int hatVolume, bool lastBarKick = true, std::string_view hats = Sixteenths, int kick = 64) {
  for (int bar = 0; bar < 4; ++bar) {
    const bool last = bar == 3 && lastBarKick;
    w.drums(KickChannel, Kick, bar * Bar, kick, last ? "X...X...X...X.x." : FourOnTheFloor);
    w.drums(SnareChannel, Snare, bar * Bar, 46, last ? "....X.......X.o," : Backbeat);
    w.drums(HatChannel, ClosedHat, bar * Bar, hatVolume, hats);
  }
}

void openHats(Writer& w, int volume) {
  for (int bar = 0; bar < 4; ++bar) w.drums(OpenHatChannel, OpenHat, bar * Bar, volume, bar == 3 ? "..X...X...X..X.X" : Offbeats);
}

constexpr std::string_view BellMotif = "E5 . . A5 . . B5 . C6 . . B5 . . A5 . | A5 . . C6 . . A5 . F5 . . E5 . . C5 . | "
                                  "E5 . . G5 . . C6 . E6 . . D6 . . C6 . | B5 . . G5 . . D5 . B4 . . D5 . . G5 .";
// The bell over the turn, D minor, A minor, B flat, E, rising to its top in the last chord.
constexpr std::string_view BellTurn = "D5 . . F5 . . A5 . D6 . . A5 . . F5 . | E5 . . A5 . . C6 . E6 . . C6 . . A5 . | "
                                 "F5 . . A#5 . . D6 . F6 . . D6 . . A#5 . | E5 . . G#5 . . B5 . E6 . . G#6 . . B6 .";

// The groove's tune over the verse: it comes in late, falls by steps and turns.
constexpr std::string_view GrooveTune = ". . E5 . . . D5 . C5 . . . B4 . C5 . | A4 . . . . . . . . . C5 . A4 . G4 . | "
                                        ". . G4 . . . A4 . C5 . . . D5 . E5 . | D5 . . . . . . . B4 . . . . . ^ .";
constexpr std::string_view GrooveTune2 = ". . E5 . . . D5 . C5 . . . B4 . C5 . | A4 . . . . . . . . . C5 . A4 . G4 . | "
                                         ". . G4 . . . A4 . C5 . . . E5 . G5 . | D5 . . . . . E5 . D5 . . . B4 . ^ .";
// The same, moved to the chorus's chords.
constexpr std::string_view GrooveChorus = ". . A5 . . . G5 . F5 . . . E5 . F5 . | D5 . . . . . . . . . G5 . D5 . C5 . | "
                                          ". . B4 . . . C5 . B4 . . . E5 . G5 . | A5 . . . . . . . E5 . . . . . ^ .";
constexpr std::string_view GrooveChorus2 = ". . A5 . . . G5 . F5 . . . E5 . F5 . | D5 . . . . . . . . . G5 . D5 . C5 . | "
                                           ". . B4 . . . C5 . E5 . . . F#5 . G5 . | A5 . . . G5 . . . E5 . . . . . ^ .";

// Theme A: chord tones on the beats, passing and neighbour notes between them.
constexpr std::string_view ThemeA = "A4 . . B4 C5 . . . E5 . D5 . C5 . B4 . | A4 . . . . . G4 . A4 . C5 . . . . . | "
                                    "E5 . . D5 C5 . . . G5 . F5 . E5 . D5 . | D5 . . . . . . . B4 . C5 . D5 . ^ .";
constexpr std::string_view ThemeAToB = "A4 . . B4 C5 . . . E5 . D5 . C5 . B4 . | A4 . . . . . G4 . A4 . C5 . . . . . | "
                                       "E5 . . D5 C5 . . . G5 . F5 . E5 . D5 . | D5 . . . . . B4 . C5 . D5 . E5 . F5 .";
// Over the chorus, F G Em Am: theme A's motif (a step up, a third, a step down), higher.
constexpr std::string_view ThemeB = "C5 . . D5 F5 . . . A5 . G5 . F5 . E5 . | D5 . . . . . C5 . D5 . G5 . . . . . | "
                                    "E5 . . F#5 G5 . . . B5 . A5 . G5 . F#5 . | E5 . . . . . . . A5 . G5 . E5 . C5 .";
constexpr std::string_view ThemeB2 = "C5 . . D5 F5 . . . A5 . G5 . F5 . E5 . | D5 . . . . . C5 . D5 . G5 . . . . . | "
                                     "E5 . . F#5 G5 . . . B5 . C6 . B5 . G5 . | A5 . . . . . . . . . G5 . E5 . ^ .";
constexpr std::string_view ThemeAEnd = "A4 . . B4 C5 . . . E5 . D5 . C5 . B4 . | A4 . . . . . G4 . A4 . C5 . . . . . | "
                                       "E5 . . D5 C5 . . . G5 . F5 . E5 . D5 . | B4 . . . . . . . G4 . A4 . B4 . . .";
// Over the turn, the build's two bars.
constexpr std::string_view ThemeTurn = "D5 . . E5 F5 . . . A5 . G5 . F5 . E5 . | E5 . . . . . D5 . E5 . C5 . . . . . |";

// The lead, phrased, with its echo three sixteenths later on the other side. Each note's
// volume: accented on the bar's first beat, a little on the others, softer off them, and
// rising to the middle of its two-bar phrase. A note held four rows or more swells when it
// is in the first half of its phrase and decays in the second; one that ends its phrase
// falls away in pitch over its last rows.
void lead(Writer& w, int volume, std::string_view tokens) {
  const std::vector<LineNote> notes = lineNotes(tokens);
  for (size_t i = 0; i < notes.size(); ++i) {
    const LineNote& n = notes[i];
    if (n.name.empty()) {
      w.noteOff(n.row, LeadChannel);
      if (n.row + 3 < RowsPerPattern) w.noteOff(n.row + 3, EchoChannel);
      continue;
    }
    const int inBar = n.row % Bar, inPhrase = n.row % (2 * Bar);
    const int accent = inBar == 0 ? 5 : inBar % 4 == 0 ? 2 : inBar % 2 ? -6 : -3;
    const int arc = int(std::lround(5 * std::sin(3.14159265 * inPhrase / (2 * Bar))));
    const int v = std::clamp(volume + accent + arc, 1, 64);
    w.note(n.row, LeadChannel, n.name, Lead, v);
    if (n.row + 3 < RowsPerPattern) w.note(n.row + 3, EchoChannel, n.name, Lead, std::max(1, v * 2 / 5));
    const int end = n.row + n.length;
    const bool phraseEnd = i + 1 == notes.size() || notes[i + 1].name.empty() || notes[i + 1].row / (2 * Bar) != n.row / (2 * Bar);
    if (n.length >= 4) {
      if (inPhrase < Bar) {
        for (int row = n.row + 1; row < std::min(end, n.row + 3); ++row) w.effect(row, LeadChannel, 'D', 0x10);
      } else {
        for (int row = n.row + 2; row < end - (phraseEnd ? 2 : 0); row += 2) w.effect(row, LeadChannel, 'D', 0x01);
      }
    }
    if (phraseEnd && n.length >= 3)
      for (int row = end - 2; row < end; ++row) w.effect(row, LeadChannel, 'E', 0x03);
  }
}

// ---- Orders -------------------------------------------------------------------------------

Pattern intro1() {
  Pattern p;
  Writer w(p);
  pan(w, IntroPans, true);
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
  Writer w(p, Turn);
  pad(w, 22, true);
  w.line(LeadChannel, Bell, 0, 26, BellTurn);
  for (int bar = 0; bar < 4; ++bar) w.drums(HatChannel, ClosedHat, bar * Bar, 14 + 3 * bar, Sixteenths);
  bass(w, 36, "..R...R...R...R.");
  arpeggio(w, 15, 0, Climbing);
  stabs(w, 28, {0}, 0b0101);
  w.drums(KickChannel, Kick, 3 * Bar, 50, "........X.X.X.X.");  // a roll; the beat comes with order 3
  w.drums(SnareChannel, Snare, 2 * Bar, 26, "X...X...X...X...");
  for (int step = 0; step < Bar; ++step)
    if (step % 2 == 0 || step >= 8) w.note(3 * Bar + step, SnareChannel, "C4", Snare, 22 + 2 * step);
  w.drums(ClapChannel, Clap, 60, 40, "X.X.");
  riser(w, 6, 28);
  return p;
}

Pattern groove(std::string_view tune, const Progression& chords, bool bells, bool answer, bool fill) {
  Pattern p;
  Writer w(p, chords);
  if (!answer && !bells) pan(w, GroovePans);
  w.note(0, CrashChannel, "C4", Crash, 44);
  if (!bells) w.noteOff(0, FxChannel);  // the riser of the build, if any
  beat(w, answer ? 24 : 30, fill, answer ? Skipping : Sixteenths);
  if (answer) openHats(w, 36);
  bass(w, 44, "..R...R...R..OR.");
  pad(w, 18, false);
  arpeggio(w, 16, 0, answer ? Climbing : Rolling, answer ? 5 : 4);
  stabs(w, 30, {6, 10}, 0b1010);
  w.note(60, ClapChannel, "C4", Clap, 40);
  if (bells) w.line(FxChannel, Bell, 0, 20, BellMotif);
  if (fill) tomFill(w, 3 * Bar + 8, 36, "X.X.XXX.");
  lead(w, 34, tune);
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

// Three and a half bars over the turn: the break after row 55 drops straight into the
// full piece.
Pattern build() {
  Pattern p;
  Writer w(p, Turn);
  pad(w, 22, false);
  bass(w, 36, "..R...R...R...R.", true);
  lead(w, 30, ThemeTurn);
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

// The full piece: everything at least as loud as in the groove, the bass held from note to
// note on a syncopated figure.
Pattern full(std::string_view theme, const Progression& chords, bool bells, bool fill, bool first = false) {
  Pattern p;
  Writer w(p, chords);
  if (first) pan(w, FullPans);
  w.note(0, CrashChannel, "C4", Crash, 40);
  if (!bells) w.noteOff(0, FxChannel);
  beat(w, 28, fill, Driving);
  openHats(w, 36);
  bass(w, 56, bells ? "R.R..R..O..R.R.." : "R..R..R.O..R..O.");
  pad(w, 30, false);
  lead(w, 44, theme);
  arpeggio(w, 24, 0, bells ? Climbing : Eighths, 6);
  stabs(w, 32, {6, 10}, 0b1010);
  w.note(28, ClapChannel, "C4", Clap, 36);
  w.note(60, ClapChannel, "C4", Clap, 40);
  if (bells) w.line(FxChannel, Bell, 2, 14, theme);  // a canon, an eighth behind
  if (fill) tomFill(w, 3 * Bar + 8, 34, "X.XXX.XX");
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
      intro1(),                                                 // 0
      intro2(),                                                 // 1
      intro3(),                                                 // 2
      groove(GrooveTune, Verse, false, false, false),           // 3
      groove(GrooveTune2, Verse, true, false, true),            // 4
      groove(GrooveChorus, Chorus, false, true, false),         // 5
      groove(GrooveChorus2, Chorus, false, true, true),         // 6
      breakdown(),                                              // 7
      build(),                                                  // 8
      full(ThemeA, Verse, false, false, true),                  // 9
      full(ThemeAToB, Verse, false, true),                      // 10
      full(ThemeB, Chorus, true, false),                        // 11
      full(ThemeB2, Chorus, true, true),                        // 12
      full(ThemeAEnd, Verse, false, true),                      // 13
      ending(),                                                 // 14
  };
  for (int order = 0; order < 15; ++order) m.orders.push_back(uint8_t(order));
  m.orders.push_back(OrderEnd);
  return m;
}

}  // namespace showgen
