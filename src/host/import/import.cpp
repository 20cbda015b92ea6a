#include "host/import/import.h"

#include <xmp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "host/files/input_file.h"
#include "host/files/module_file.h"
#include "player/plays.h"
#include "player/s3m_format.h"

namespace host::import {

namespace {

// libxmp's own effect numbers, as the modules the tests write show them. The MOD and XM
// family keeps ProTracker's numbers (0..15) and parameters; the IT family arrives in S3M's
// sense (fine slides inside D, E and F) with some numbers of its own.
enum : int {
  FxArpeggio = 0x00, FxPortaUp = 0x01, FxPortaDown = 0x02, FxTonePorta = 0x03, FxVibrato = 0x04,
  FxTonePortaSlide = 0x05, FxVibratoSlide = 0x06, FxTremolo = 0x07, FxPan = 0x08, FxOffset = 0x09,
  FxVolumeSlide = 0x0A, FxJump = 0x0B, FxVolume = 0x0C, FxBreak = 0x0D, FxExtended = 0x0E, FxSpeedTempo = 0x0F,
  FxGlobalVolume = 0x10, FxGlobalSlide = 0x11, FxKeyOff = 0x14, FxEnvelopePosition = 0x15, FxPanSlide = 0x19,
  FxMultiRetrig = 0x1B, FxTremor = 0x1D, FxExtraFinePorta = 0x21,
  FxChannelVolume = 0x80, FxChannelSlide = 0x81, FxNoteAction = 0x83, FxMacro = 0x84, FxItTempo = 0x87,
  FxItPatternDelay = 0x88, FxItPanSlide = 0x89, FxPanbrello = 0x8A, FxPanbrelloWave = 0x8B, FxHighOffset = 0x8C,
  FxSurround = 0x8D, FxItBreak = 0x8E, FxSpeed = 0xA3, FxColumnSlide = 0xA4, FxFineVibrato = 0xAC,
  FxItArpeggio = 0xB4, FxColumnPanSlide = 0xB5, FxColumnUp = 0xC0, FxColumnDown = 0xC1, FxColumnFineUp = 0xC2,
  FxColumnFineDown = 0xC3,
};
// Values of an event's note beyond the playable keys; ConvertPattern turns all three into S3M's
// note off.
constexpr int kKeyOff = 0x81, kKeyCut = 0x82, kKeyFade = 0x83;

// S3M numbers its commands from 1, so 'A' is 1 and 'D' is 4, and 0 is left to mean no command.
constexpr std::uint8_t Letter(char c) { return static_cast<std::uint8_t>(c - 'A' + 1); }

struct S3mCell {
  int key = -1;  // the key that sounds, in xmp's numbering from 0; the note byte is made from it
  std::uint8_t note = NoNoteByte, instrument = 0;
  int volume = -1;
  std::uint8_t command = 0, info = 0;
  // For the song extension: the volume the song gives where an envelope became the cell's
  // (kSameVolume: none became it), the note's release, and a command beside the cell's own.
  int songVolume = kSameVolume;
  std::uint8_t release = kNoRelease;  // SongNoteOff, SongNoteFade, SongCut
  std::uint8_t releaseTick = 0;       // the row's tick it comes on
  int breakRow = -1;                  // a break's row past the 64 an S3M pattern has: the song's own
  std::uint8_t extraCommand = 0, extraInfo = 0;
  bool empty() const { return note == NoNoteByte && instrument == 0 && volume < 0 && command == 0; }
  static constexpr int kSameVolume = -2;
  static constexpr std::uint8_t kNoRelease = 255;
};

// Owns the libxmp context and the module in it. The Converter reads that module by reference, so
// this must outlive it.
struct Context {
  xmp_context ctx = xmp_create_context();
  bool loaded = false;
  ~Context() {
    if (loaded) xmp_release_module(ctx);
    xmp_free_context(ctx);
  }
};

// A tally of what is not carried, or carried only roughly, by what it is.
struct Tally {
  // Keyed by the message itself: equal texts add up in one line, and the lines come out in
  // alphabetical order.
  std::map<std::string, unsigned> counts;
  void add(const std::string& what, unsigned n = 1) { counts[what] += n; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& [what, n] : counts) out.push_back(what + ": " + std::to_string(n) + (n == 1 ? " time" : " times"));
    return out;
  }
};

// The S3M instrument made from one (instrument, sample) pair.
struct Pair {
  int instrument, sub;
};

constexpr double kPalClock = 3546895.0;  // Hz: period p sounds at kPalClock / p

// The field may fill its whole array without a terminating zero, so the search for one stops at
// `most`.
std::string Name(const char* text, std::size_t most) { return std::string(text, strnlen(text, most)); }

// The module's format by its own signature, not by the name libxmp gives the tracker that
// likely wrote it: only S3M's own and IT's kin (OpenMPT's too) read slides as S3M does, and
// the song extension is written for XM's and IT's instruments.
enum class Family { Other, Scream, Impulse, FastTracker };
Family FamilyOf(const std::uint8_t* data, std::size_t size) {
  auto at = [&](std::size_t offset, std::string_view sig) {
    return size >= offset + sig.size() && std::memcmp(data + offset, sig.data(), sig.size()) == 0;
  };
  if (at(0, "IMPM")) return Family::Impulse;
  if (at(44, "SCRM")) return Family::Scream;
  if (at(0, "Extended Module: ")) return Family::FastTracker;
  return Family::Other;
}

class Converter {
 public:
  // storedPatterns: the patterns an XM file itself holds (libxmp makes empty ones for the
  // orders that name more), -1 for other formats. amiga: a MOD, whose periods count the
  // PAL machine's clock. linear: an IT or XM whose notes and slides count in pitch, not periods.
  Converter(const xmp_module& m, const xmp_module_info& info, Family family, int storedPatterns, bool amiga, bool linear)
      : m_(m),
        info_(info),
        itFamily_(family == Family::Scream || family == Family::Impulse),
        xmFamily_(family == Family::FastTracker),
        isIt_(family == Family::Impulse),
        storedPatterns_(storedPatterns),
        amiga_(amiga),
        linear_(linear) {}

  Imported run();

 private:
  // The S3M instrument of a note struck with instrument `ins` (from 1) on `key` (xmp note - 1),
  // and the key it sounds as; 0 when there is none.
  std::pair<int, int> Instrument(int ins, int key);
  void Effect(int type, int param, S3mCell& cell, bool second);
  std::uint8_t Slide(int param) const;
  void ConvertPattern(int xmpPattern, int piece, std::vector<S3mCell>& rows);
  void Envelopes(const std::vector<std::uint8_t>& orders, std::vector<std::vector<S3mCell>>& cells);
  void MakeSamples(std::vector<std::vector<std::uint8_t>>& data, std::vector<InstrumentHeader>& records);
  std::vector<std::uint8_t> Pack(const std::vector<S3mCell>& rows);
  void MiddlePans(const std::vector<std::uint8_t>& orders, std::vector<std::vector<S3mCell>>& cells);
  // A channel's initial pan, 0..255: surround, which the card cannot play, in the middle.
  int ChannelPan(int c) const {
    return (m_.xxc[c].flg & XMP_CHANNEL_SURROUND) ? 128 : std::clamp(m_.xxc[c].pan, 0, 255);
  }

  const xmp_module& m_;
  const xmp_module_info& info_;
  bool itFamily_ = false, xmFamily_ = false, isIt_ = false;
  int storedPatterns_ = -1;
  bool amiga_ = false;
  bool linear_ = false;
  // The song extension is written for XM and IT songs, whose instruments say more than S3M.
  bool extension() const { return xmFamily_ || isIt_; }
  std::vector<std::uint8_t> SongBlock(const std::vector<std::uint8_t>& orders, const std::vector<int>& songOrders,
                                      const std::vector<std::vector<S3mCell>>& cells) const;
  Tally dropped_, rough_;
  std::vector<Pair> pairs_;              // S3M instrument n at pairs_[n - 1]; {-1, -1}: unused
  std::map<std::pair<int, int>, int> pairNumber_;
  std::vector<int> shift_;               // semitones each S3M instrument's notes move, its C2 speed kept near 8363
  std::vector<int> orderOf_;             // first S3M order of each xmp order
  std::array<int, S3mChannels> lastKey_{};
  int channels_ = 0;
};

std::pair<int, int> Converter::Instrument(int ins, int key) {
  if (ins < 1 || ins > m_.ins) return {0, key};
  const xmp_instrument& xi = m_.xxi[ins - 1];
  if (xi.nsm <= 0) return {0, key};
  // The key indexes the instrument's key map, so it must lie inside it.
  key = std::clamp(key, 0, XMP_MAX_KEYS - 1);
  const int sub = xi.map[key].ins;
  if (sub < 0 || sub >= xi.nsm || sub == 0xFF) return {0, key};
  const int sid = xi.sub[sub].sid;
  if (sid < 0 || sid >= m_.smp || m_.xxs[sid].len <= 0) return {0, key};
  if (!m_.xxs[sid].data || (m_.xxs[sid].flg & XMP_SAMPLE_SYNTH)) {
    dropped_.add("notes of synthesised or missing samples");
    return {0, key};
  }
  // The key map may transpose as well as choose the sample, so the sounding key can differ from
  // the one struck.
  const int sounding = key + xi.map[key].xpo;
  // The 0 is a placeholder, to be replaced by a real number or erased before returning.
  auto [it, fresh] = pairNumber_.try_emplace({ins, sub}, 0);
  if (fresh) {
    // The instrument keeps its number where it can, so the effects follow what they did.
    int n = 0;
    // A first sub-instrument takes its own number if that slot is free.
    if (sub == 0 && ins <= 99 && (pairs_.size() < static_cast<std::size_t>(ins) || pairs_[ins - 1].instrument < 0)) n = ins;
    if (n == 0) {
      // Other pairs are numbered above all of the module's instruments, keeping the lower numbers
      // for their owners. With 5 instruments, a second sample of instrument 2 becomes 6 even if
      // instrument 3 has not been met yet. A module with 99 or more instruments therefore has no
      // room for second samples.
      n = std::max<int>(static_cast<int>(pairs_.size()), m_.ins) + 1;
      for (int k = 1; k <= static_cast<int>(pairs_.size()); ++k)
        if (pairs_[k - 1].instrument < 0 && k > m_.ins) {
          n = k;
          break;
        }
    }
    if (n > 99) {
      // If the placeholder stayed, later notes of this pair would find it and miss the tally
      // below.
      pairNumber_.erase(it);
      dropped_.add("notes of instruments past the 99 an S3M holds");
      return {0, key};
    }
    // Growing may leave gaps, marked unused, which still become empty instrument records so that
    // the numbers hold.
    if (pairs_.size() < static_cast<std::size_t>(n)) pairs_.resize(n, Pair{-1, -1});
    pairs_[n - 1] = {ins, sub};
    it->second = n;
  }
  return {it->second, sounding};
}

// A ProTracker slide parameter in S3M's D: up wins where both are given.
std::uint8_t Converter::Slide(int param) const {
  // IT's kind is passed through whole, because a nibble of 15 there can mark a fine slide. For the
  // others 0x52 becomes 0x50: up by 5, the down part ignored.
  if (itFamily_) return static_cast<std::uint8_t>(param);
  const int up = param >> 4, down = param & 15;
  return static_cast<std::uint8_t>(up ? up << 4 : down);
}

void Converter::Effect(int type, int param, S3mCell& cell, bool second) {
  // A command the player's extension alone carries, beside the cell's own.
  auto setExtra = [&](char letter, int info, const char* what) {
    if (!extension() || cell.extraCommand != 0) return dropped_.add(what);
    cell.extraCommand = Letter(letter);
    cell.extraInfo = static_cast<std::uint8_t>(std::clamp(info, 0, 255));
  };
  auto set = [&](char letter, int info) {
    const auto command = Letter(letter);
    const auto value = static_cast<std::uint8_t>(std::clamp(info, 0, 255));
    if (cell.command == 0) {
      cell.command = command;
      cell.info = value;
      return;
    }
    const char* what = second ? "volume-column effects beside another effect" : "effects beside another in one cell";
    if (!extension() || cell.extraCommand != 0) return dropped_.add(what);
    // A tone portamento holds the row's note, which only the cell's own command can say.
    const bool porta = command == Letter('G') && cell.command != Letter('G') && cell.command != Letter('L');
    cell.extraCommand = porta ? cell.command : command;
    cell.extraInfo = porta ? cell.info : value;
    if (porta) cell.command = command, cell.info = value;
  };
  // ProTracker's slides have no memory at 0; XM's and S3M's do.
  const bool memoryless = !itFamily_ && !xmFamily_;
  const int hi = param >> 4, lo = param & 15;
  switch (type) {
    case FxArpeggio:
      if (param) set('J', param);
      return;
    case FxItArpeggio: set('J', param); return;
    case FxPortaUp:
    case FxPortaDown: {
      const char letter = type == FxPortaUp ? 'F' : 'E';
      if (itFamily_) return set(letter, param);
      if (param == 0 && memoryless) return;
      // Above DF, S3M reads a fine slide.
      return set(letter, std::min(param, 0xDF));
    }
    case FxTonePorta: set('G', param); return;
    case FxVibrato: set('H', param); return;
    case FxFineVibrato: set('U', param); return;
    case FxTonePortaSlide: set('L', Slide(param)); return;
    case FxVibratoSlide: set('K', Slide(param)); return;
    case FxTremolo: set('R', param); return;
    case FxPan: set('X', param >> 1); return;
    case FxOffset: set('O', param); return;
    case FxVolumeSlide:
    case FxColumnSlide:
      if (param == 0 && memoryless) return;
      set('D', type == FxColumnSlide ? (hi ? hi << 4 : lo) : Slide(param));
      return;
    case FxColumnUp: set('D', lo << 4); return;
    case FxColumnDown: set('D', lo); return;
    case FxColumnFineUp:
      if (lo) set('D', lo << 4 | 15);
      return;
    case FxColumnFineDown:
      if (lo) set('D', 0xF0 | lo);
      return;
    case FxJump:
      set('B', param < static_cast<int>(orderOf_.size()) ? orderOf_[param] : 0);
      return;
    case FxVolume: cell.volume = std::min(param, 64); return;
    case FxBreak: {
      // Decimal digits in ProTracker's and XM's, as S3M writes them: D32 is row 32, 0x32.
      const int row = hi * 10 + lo;
      if (row >= RowsPerPattern && extension()) cell.breakRow = row;
      set('C', row < RowsPerPattern ? (row / 10) << 4 | row % 10 : 0);
      return;
    }
    case FxItBreak:
      if (param >= RowsPerPattern && extension()) cell.breakRow = param;
      set('C', param < RowsPerPattern ? (param / 10) << 4 | param % 10 : 0);
      return;
    case FxSpeedTempo:
      if (param == 0) return dropped_.add("speed 0 (stops the song)");
      return set(param < 0x20 ? 'A' : 'T', param);
    case FxSpeed:
      if (param == 0) return;
      return set('A', param);
    case FxItTempo:
      if (param < 0x20) return setExtra('T', param, "tempo slides");
      return set('T', param);
    case FxGlobalVolume: set('V', itFamily_ ? param / 2 : std::min(param, 64)); return;
    case FxGlobalSlide: set('W', param); return;
    case FxPanSlide:
    case FxItPanSlide:
    case FxColumnPanSlide: set('P', param); return;
    case FxMultiRetrig: set('Q', param); return;
    case FxTremor: set('I', param); return;
    case FxPanbrello: set('Y', param); return;
    case FxItPatternDelay: set('S', 0xE0 | std::min(param, 15)); return;
    case FxExtraFinePorta:
      if (lo == 0) return;
      if (hi == 1) return set('F', 0xE0 | lo);
      if (hi == 2) return set('E', 0xE0 | lo);
      return dropped_.add("unknown extra-fine slides");
    case FxKeyOff:
      if (param == 0 && cell.note == NoNoteByte) {
        cell.note = NoteOffByte;
        cell.release = SongNoteOff;
        return;
      }
      // A key off later in the row: a cut, roughly, for other players; the extension gives it.
      if (extension()) cell.release = SongNoteOff, cell.releaseTick = static_cast<std::uint8_t>(std::min(param, 255));
      return set('S', 0xC0 | std::min(param, 15));
    case FxEnvelopePosition: dropped_.add("envelope positions"); return;
    case FxChannelVolume: setExtra('M', std::min(param, 64), "channel volumes"); return;
    case FxChannelSlide: setExtra('N', param, "channel volume slides"); return;
    case FxNoteAction: setExtra('S', 0x70 | (param & 15), "new-note actions and envelope switches (S7x)"); return;
    case FxMacro: dropped_.add("MIDI macros"); return;
    case FxPanbrelloWave: dropped_.add("panbrello waveforms"); return;
    case FxHighOffset: dropped_.add("high sample offsets"); return;
    case FxSurround:
      // Surround has no place on the card: S3M's XA4, which the player plays in the middle.
      if (param & 1) {
        rough_.add("surround (played in the middle)");
        set('X', 0xA4);
      }
      return;
    case FxExtended:
      switch (hi) {
        case 0x1:
          if (lo) set('F', 0xF0 | lo);
          return;
        case 0x2:
          if (lo) set('E', 0xF0 | lo);
          return;
        case 0x3: set('S', 0x10 | lo); return;
        case 0x4: set('S', 0x30 | lo); return;
        case 0x5: set('S', 0x20 | lo); return;
        case 0x6: set('S', 0xB0 | lo); return;
        case 0x7: set('S', 0x40 | lo); return;
        case 0x8: set('S', 0x80 | lo); return;
        case 0x9:
          if (lo) set('Q', lo);
          return;
        case 0xA:
          if (lo) set('D', lo << 4 | 15);
          return;
        case 0xB:
          if (lo) set('D', 0xF0 | lo);
          return;
        case 0xC: set('S', 0xC0 | lo); return;
        case 0xD: set('S', 0xD0 | lo); return;
        case 0xE: set('S', 0xE0 | lo); return;
        case 0x0: dropped_.add("filter switches"); return;
        default: dropped_.add("inverted loops"); return;
      }
    default:
      dropped_.add("effects with no S3M equivalent (libxmp type " + std::to_string(type) + ")");
      return;
  }
}

void Converter::ConvertPattern(int p, int piece, std::vector<S3mCell>& rows) {
  const xmp_pattern& xp = *m_.xxp[p];
  const int first = piece * RowsPerPattern, count = std::min<int>(RowsPerPattern, xp.rows - first);
  rows.assign(static_cast<std::size_t>(RowsPerPattern) * S3mChannels, S3mCell{});
  for (int c = 0; c < m_.chn; ++c) {
    const int track = xp.index[c];
    if (track < 0 || track >= m_.trk || !m_.xxt[track]) continue;
    const xmp_track& xt = *m_.xxt[track];
    for (int r = 0; r < count && first + r < xt.rows; ++r) {
      const xmp_event& e = xt.event[first + r];
      if (c >= S3mChannels) {
        if (e.note || e.ins) dropped_.add("notes in channels past the 32 an S3M holds");
        continue;
      }
      S3mCell& cell = rows[static_cast<std::size_t>(r) * S3mChannels + c];
      if (m_.xxc[c].flg & XMP_CHANNEL_MUTE) {
        // Its tracker plays it silent, and still follows its commands that steer the whole
        // song: speed and tempo, jumps, breaks, loops, row delays, global volume.
        if (e.note || e.ins) dropped_.add("notes in channels the song keeps muted");
        S3mCell commands;
        if (e.fxt || e.fxp) Effect(e.fxt, e.fxp, commands, false);
        if (e.f2t || e.f2p) Effect(e.f2t, e.f2p, commands, true);
        auto steers = [](std::uint8_t command, std::uint8_t info) {
          const int x = info >> 4;
          return command == Letter('A') || command == Letter('B') || command == Letter('C') || command == Letter('T') ||
                 command == Letter('V') || command == Letter('W') || (command == Letter('S') && (x == 0x6 || x == 0xB || x == 0xE));
        };
        if (steers(commands.command, commands.info)) cell.command = commands.command, cell.info = commands.info;
        if (steers(commands.extraCommand, commands.extraInfo)) cell.extraCommand = commands.extraCommand, cell.extraInfo = commands.extraInfo;
        continue;
      }
      int key = e.note >= 1 && e.note <= XMP_MAX_KEYS ? e.note - 1 : -1;
      if (e.note == kKeyOff || e.note == kKeyCut || e.note == kKeyFade) {
        cell.note = NoteOffByte;
        cell.release = e.note == kKeyOff ? SongNoteOff : e.note == kKeyCut ? SongCut : SongNoteFade;
        if (e.note != kKeyCut && !extension()) rough_.add("key offs and note fades (cut)");
      }
      if (key < 0 && e.ins) key = lastKey_[c];
      if (key >= 0) {
        if (e.note >= 1 && e.note <= XMP_MAX_KEYS) lastKey_[c] = key;
        const int ins = e.ins;
        auto [n, sounding] = ins ? Instrument(ins, key) : std::pair<int, int>{0, key};
        if (ins && n == 0 && ins <= m_.ins) dropped_.add("notes of instruments with no sample on that key");
        cell.instrument = static_cast<std::uint8_t>(n);
        if (e.note >= 1 && e.note <= XMP_MAX_KEYS) cell.key = sounding;
      }
      if (e.vol) cell.volume = std::min(e.vol - 1, 64);
      if (e.fxt || e.fxp) Effect(e.fxt, e.fxp, cell, false);
      if (e.f2t || e.f2p) Effect(e.f2t, e.f2p, cell, true);
    }
  }
  // A shorter pattern ends on a break, in a channel with room for one.
  if (count < RowsPerPattern && count > 0) {
    const std::size_t last = static_cast<std::size_t>(count - 1) * S3mChannels;
    bool breaks = false;
    for (int c = 0; c < S3mChannels; ++c) {
      const std::uint8_t cmd = rows[last + c].command;
      breaks = breaks || cmd == Letter('B') || cmd == Letter('C');
    }
    for (int c = 0; c < S3mChannels && !breaks; ++c)
      if (rows[last + c].command == 0) {
        rows[last + c].command = Letter('C');
        rows[last + c].info = 0;
        breaks = true;
      }
    if (!breaks) dropped_.add("short patterns with no channel free for their break");
  }
}

// The envelope's value (0..64) at a tick: straight lines between its points.
int EnvelopeAt(const xmp_envelope& e, int tick) {
  // Points lie in pairs of tick and value. Between (0, 64) and (10, 32), tick 5 gives 64 - 32 * 5
  // / 10 = 48. Ticks before the first point take its value, those after the last point take the
  // last one's, and an envelope with no points is full volume.
  const int n = std::min(e.npt, XMP_MAX_ENV_POINTS);
  if (n <= 0) return 64;
  for (int i = 0; i + 1 < n; ++i) {
    const int t0 = e.data[2 * i], v0 = e.data[2 * i + 1], t1 = e.data[2 * i + 2], v1 = e.data[2 * i + 3];
    // Points out of order or on the same tick would give a zero or negative width, so the later
    // value is taken without dividing.
    if (tick < t1) return t1 > t0 ? v0 + (v1 - v0) * std::max(tick - t0, 0) / (t1 - t0) : v1;
  }
  return e.data[2 * n - 1];
}

int EnvelopeTick(const xmp_envelope& e, int point) {
  // A point the envelope does not have counts as tick 0.
  return point >= 0 && point < std::min(e.npt, XMP_MAX_ENV_POINTS) ? e.data[2 * point] : 0;
}

// Volume envelopes and fade-outs, which S3M has not, as a volume command on each row where
// the volume they make moves: the song walked in order, each pattern as it first plays.
void Converter::Envelopes(const std::vector<std::uint8_t>& orders, std::vector<std::vector<S3mCell>>& cells) {
  auto shaped = [&](int n) {
    if (n <= 0 || n > static_cast<int>(pairs_.size()) || pairs_[n - 1].instrument < 0) return false;
    const xmp_instrument& xi = m_.xxi[pairs_[n - 1].instrument - 1];
    return ((xi.aei.flg & XMP_ENVELOPE_ON) && xi.aei.npt > 0) || xi.rls > 0;
  };
  struct Voice {
    int pair = 0, volume = 64, tick = 0, fade = 65536, last = -1;
    bool released = false;
  };
  std::array<Voice, S3mChannels> voices{};
  std::vector<bool> done(cells.size(), false);
  int speed = std::clamp(m_.spd, 1, 255), carried = 0;
  std::vector<bool> counted(pairs_.size() + 1, false);
  for (std::uint8_t o : orders) {
    if (o >= cells.size() || done[o]) continue;
    done[o] = true;
    std::vector<S3mCell>& rows = cells[o];
    for (int r = 0; r < RowsPerPattern; ++r) {
      S3mCell* row = &rows[static_cast<std::size_t>(r) * S3mChannels];
      for (int c = 0; c < channels_; ++c)
        if (row[c].command == Letter('A') && row[c].info) speed = row[c].info;
      for (int c = 0; c < channels_; ++c) {
        S3mCell& cell = row[c];
        Voice& v = voices[c];
        if (cell.key >= 0) {
          const int pair = cell.instrument ? cell.instrument : v.pair;
          const int volume = cell.volume >= 0 ? cell.volume
                             : cell.instrument && pair > 0 ? std::clamp(m_.xxi[pairs_[pair - 1].instrument - 1].sub[pairs_[pair - 1].sub].vol, 0, 64)
                                                           : v.volume;
          v = Voice{pair, volume, 0, 65536, -1, false};
        } else if (cell.volume >= 0) {
          v.volume = cell.volume;
          v.last = -1;
        }
        if (!shaped(v.pair)) continue;
        const xmp_instrument& xi = m_.xxi[pairs_[v.pair - 1].instrument - 1];
        const bool hasEnvelope = (xi.aei.flg & XMP_ENVELOPE_ON) && xi.aei.npt > 0;
        if (cell.note == NoteOffByte && cell.key < 0) {
          // A release, not a cut, where there is an envelope or a fade to play out.
          if (!hasEnvelope && (xi.rls == 0 || xmFamily_)) continue;  // XM cuts a note with no envelope
          cell.note = NoNoteByte;
          v.released = true;
        }
        if (!counted[v.pair]) counted[v.pair] = true, ++carried;
        const int env = hasEnvelope ? EnvelopeAt(xi.aei, v.tick) : 64;
        const int level = v.volume * env / 64 * (v.fade >> 8) / 256;
        if (level != v.last && (cell.volume >= 0 || cell.command == 0 || cell.command == Letter('A') || cell.command == Letter('T'))) {
          if (cell.songVolume == S3mCell::kSameVolume) cell.songVolume = cell.volume;
          cell.volume = level;
          v.last = level;
        }
      }
      // The voices' clocks move on by the row's ticks.
      for (int c = 0; c < channels_; ++c) {
        Voice& v = voices[c];
        if (!shaped(v.pair)) continue;
        const xmp_instrument& xi = m_.xxi[pairs_[v.pair - 1].instrument - 1];
        v.tick += speed;
        if (v.released) v.fade = std::max(0, v.fade - xi.rls * speed);
        const xmp_envelope& e = xi.aei;
        if (!v.released && (e.flg & XMP_ENVELOPE_SUS)) v.tick = std::min(v.tick, EnvelopeTick(e, e.sus));
        if ((e.flg & XMP_ENVELOPE_LOOP) && EnvelopeTick(e, e.lpe) > EnvelopeTick(e, e.lps) && v.tick > EnvelopeTick(e, e.lpe))
          v.tick = EnvelopeTick(e, e.lps) + (v.tick - EnvelopeTick(e, e.lpe)) % (EnvelopeTick(e, e.lpe) - EnvelopeTick(e, e.lps));
      }
    }
  }
  if (carried && !extension())
    rough_.add("instruments whose volume envelope or fade-out became volume commands row by row (an approximation)",
               static_cast<unsigned>(carried));
  else if (carried)
    rough_.add("instruments whose volume envelope or fade-out other players hear as volume commands row by row (the show's player plays them whole)",
               static_cast<unsigned>(carried));
}

std::vector<std::uint8_t> Converter::Pack(const std::vector<S3mCell>& rows) {
  std::vector<std::uint8_t> out = StartS3mPattern();
  for (int r = 0; r < RowsPerPattern; ++r) {
    for (int c = 0; c < channels_; ++c) {
      S3mCell cell = rows[static_cast<std::size_t>(r) * S3mChannels + c];
      if (cell.key >= 0) {
        // xmp's key 12 is S3M's C-0; the instrument's own shift goes into its notes.
        int s = cell.key - 12 + (cell.instrument ? shift_[cell.instrument - 1] : 0);
        if (s < 0 || s > 9 * 12 + 11) {
          dropped_.add("notes outside S3M's octaves 0 to 9 (moved to the nearest)");
          s = std::clamp(s, 0, 9 * 12 + 11);
        }
        cell.note = static_cast<std::uint8_t>((s / 12) << 4 | s % 12);
      }
      PackS3mEntry(out, c, {cell.note, cell.instrument, cell.volume, cell.command, cell.info});
    }
    EndS3mRow(out);
  }
  EndS3mPattern(out);
  return out;
}

// S3M's 16 pans have no middle, but its X40 has: a channel that starts in the middle and is
// never panned again gets it on the song's first row, where its cell has room, for other
// players; the show's player plays it on its own middle as the pan table says.
void Converter::MiddlePans(const std::vector<std::uint8_t>& orders, std::vector<std::vector<S3mCell>>& cells) {
  const auto first = std::find_if(orders.begin(), orders.end(), [&](std::uint8_t o) { return o < cells.size(); });
  if (first == orders.end() || *first == OrderEnd) return;
  for (int c = 0; c < channels_; ++c) {
    if (ChannelPan(c) != 128) continue;
    bool panned = false;
    for (const std::vector<S3mCell>& rows : cells)
      for (int r = 0; r < RowsPerPattern && !panned; ++r) {
        const S3mCell& cell = rows[static_cast<std::size_t>(r) * S3mChannels + c];
        for (const auto& [command, info] : {std::pair{cell.command, cell.info}, std::pair{cell.extraCommand, cell.extraInfo}})
          panned = panned || command == Letter('X') || command == Letter('P') || command == Letter('Y') ||
                   (command == Letter('S') && info >> 4 == 8);
      }
    S3mCell& cell = cells[*first][static_cast<std::size_t>(c)];
    if (panned || cell.command != 0) continue;
    cell.command = Letter('X');
    cell.info = 0x40;
  }
}

// The song extension's block: channels, the song's own orders, instruments with their
// envelopes, and each pattern's supplement.
std::vector<std::uint8_t> Converter::SongBlock(const std::vector<std::uint8_t>& orders, const std::vector<int>& songOrders,
                                               const std::vector<std::vector<S3mCell>>& cells) const {
  SongHeader h{};
  std::memcpy(h.Tag, SongTag, sizeof h.Tag);
  h.Version = SongVersion;
  h.Flags = static_cast<std::uint8_t>((xmFamily_ ? SongXmRules : 0) | (linear_ ? SongEqualPitch : 0));
  h.OrderCount = static_cast<std::uint16_t>(orders.size());
  h.InstrumentCount = static_cast<std::uint16_t>(pairs_.size());
  h.PatternCount = static_cast<std::uint16_t>(cells.size());

  std::vector<SongChannel> channels(32);
  for (int c = 0; c < channels_; ++c) {
    channels[c].Volume = static_cast<std::uint8_t>(std::clamp(m_.xxc[c].vol, 0, 64));
    channels[c].Pan = static_cast<std::uint8_t>((ChannelPan(c) * 64 + 127) / 255);
  }
  for (int c = channels_; c < 32; ++c) channels[c] = SongChannel{64, 32};

  std::vector<std::uint8_t> songOrder(orders.size());
  for (std::size_t i = 0; i < orders.size(); ++i) songOrder[i] = static_cast<std::uint8_t>(std::min(songOrders[i], 255));

  std::vector<SongInstrument> instruments(pairs_.size());
  std::vector<SongEnvelope> envelopes;
  auto envelope = [&](const xmp_envelope& e, int kind) -> std::uint8_t {
    if (!(e.flg & XMP_ENVELOPE_ON) || e.npt <= 0 || envelopes.size() >= 255) return SongNoEnvelope;
    if (kind == SongPitchEnvelope && (e.flg & XMP_ENVELOPE_FLT)) return SongNoEnvelope;
    SongEnvelope out{};
    const int n = std::min({e.npt, XMP_MAX_ENV_POINTS, SongEnvelopePoints});
    out.Points = static_cast<std::uint8_t>(n);
    auto point = [n](int p) { return static_cast<std::uint8_t>(std::clamp(p, 0, n - 1)); };
    if (e.flg & XMP_ENVELOPE_LOOP) out.Flags |= SongEnvelopeLoop;
    if (e.flg & XMP_ENVELOPE_SUS) out.Flags |= SongEnvelopeSustain;
    if (e.flg & XMP_ENVELOPE_SLOOP) out.Flags |= SongEnvelopeSustainLoop;
    out.SustainStart = point(e.sus);
    out.SustainEnd = point((e.flg & XMP_ENVELOPE_SLOOP) ? e.sue : e.sus);
    out.LoopStart = point(e.lps);
    out.LoopEnd = point(e.lpe);
    for (int i = 0; i < n; ++i) {
      out.Tick[i] = static_cast<std::uint16_t>(std::clamp<int>(e.data[2 * i], 0, 65535));
      const int v = e.data[2 * i + 1];
      // libxmp keeps pans from 0 with 32 the middle, and pitches in 1/50 of a half-semitone.
      const int value = kind == SongVolumeEnvelope ? std::clamp(v, 0, 64)
                        : kind == SongPanEnvelope  ? std::clamp(v - 32, -32, 32)
                                                   : std::clamp(static_cast<int>(std::lround(v / 50.0)), -32, 32);
      out.Value[i] = static_cast<std::int8_t>(value);
    }
    envelopes.push_back(out);
    return static_cast<std::uint8_t>(envelopes.size() - 1);
  };
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    SongInstrument& r = instruments[i];
    r.Pan = SongNoPan;
    r.Envelope[0] = r.Envelope[1] = r.Envelope[2] = SongNoEnvelope;
    if (pairs_[i].instrument < 0) continue;
    const xmp_instrument& xi = m_.xxi[pairs_[i].instrument - 1];
    const xmp_subinstrument& sub = xi.sub[pairs_[i].sub];
    r.NewNoteAction = static_cast<std::uint8_t>(std::clamp(sub.nna, 0, 3));
    r.DuplicateCheck = static_cast<std::uint8_t>(std::clamp(sub.dct, 0, 3));
    r.DuplicateAction = static_cast<std::uint8_t>(sub.dca == XMP_INST_DCA_OFF ? SongNoteOff : sub.dca == XMP_INST_DCA_FADE ? SongNoteFade : SongCut);
    if (sub.pan >= 0) r.Pan = static_cast<std::uint8_t>((std::clamp(sub.pan, 0, 255) * 64 + 127) / 255);
    r.FadeOut = static_cast<std::uint16_t>(std::clamp(xi.rls, 0, 65535));
    r.Sample = static_cast<std::uint8_t>(std::clamp(sub.sid, 0, 255));
    r.Instrument = static_cast<std::uint8_t>(std::clamp(pairs_[i].instrument, 0, 255));
    r.Envelope[SongVolumeEnvelope] = envelope(xi.aei, SongVolumeEnvelope);
    r.Envelope[SongPanEnvelope] = envelope(xi.pei, SongPanEnvelope);
    r.Envelope[SongPitchEnvelope] = envelope(xi.fei, SongPitchEnvelope);
  }
  h.EnvelopeCount = static_cast<std::uint16_t>(envelopes.size());

  std::vector<std::uint8_t> out(SongPatternsAt(h) + 4 * cells.size());
  std::memcpy(out.data() + SongChannelsAt, channels.data(), 32 * sizeof(SongChannel));
  std::memcpy(out.data() + SongOrdersAt, songOrder.data(), songOrder.size());
  if (!instruments.empty()) std::memcpy(out.data() + SongInstrumentsAt(h), instruments.data(), instruments.size() * sizeof(SongInstrument));
  if (!envelopes.empty()) std::memcpy(out.data() + SongEnvelopesAt(h), envelopes.data(), envelopes.size() * sizeof(SongEnvelope));
  for (std::size_t p = 0; p < cells.size(); ++p) {
    std::vector<std::uint8_t> stream = {0, 0};
    bool any = false;
    for (int r = 0; r < RowsPerPattern; ++r) {
      for (int c = 0; c < channels_; ++c) {
        const S3mCell& cell = cells[p][static_cast<std::size_t>(r) * S3mChannels + c];
        auto entry = [&](std::uint8_t kind, int a, int b2) {
          stream.insert(stream.end(), {static_cast<std::uint8_t>(c), kind, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b2)});
          any = true;
        };
        if (cell.songVolume != S3mCell::kSameVolume && cell.songVolume != cell.volume)
          entry(SongVolume, cell.songVolume < 0 ? SongNoVolume : cell.songVolume, 0);
        if (cell.release != S3mCell::kNoRelease) entry(SongRelease, cell.release, cell.releaseTick);
        if (cell.extraCommand) entry(SongCommand, cell.extraCommand, cell.extraInfo);
        if (cell.breakRow >= 0) entry(SongBreak, cell.breakRow, 0);
      }
      stream.push_back(SongRowEnd);
    }
    if (!any) continue;
    if (stream.size() > 0xFFFF) continue;  // more than a pattern can say: the S3M's own cells alone
    stream[0] = static_cast<std::uint8_t>(stream.size());
    stream[1] = static_cast<std::uint8_t>(stream.size() >> 8);
    const auto offset = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + SongPatternsAt(h) + 4 * p, &offset, 4);
    out.insert(out.end(), stream.begin(), stream.end());
  }
  h.Size = static_cast<std::uint32_t>(out.size());
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

// The 16-bit values of a sample's frames, with a ping-pong loop played out forwards, and
// nothing past the loop's end.
std::vector<int> Frames(const xmp_sample& xs, int& loopStart, int& loopEnd, Tally& rough) {
  const bool wide = xs.flg & XMP_SAMPLE_16BIT;
  // -1 tells MakeSamples that there is no loop.
  loopStart = loopEnd = -1;
  if (!xs.data || xs.len <= 0) return {};
  std::vector<int> v(static_cast<std::size_t>(xs.len));
  for (int i = 0; i < xs.len; ++i) {
    if (wide) {
      std::int16_t x;
      std::memcpy(&x, xs.data + 2 * static_cast<std::size_t>(i), 2);
      v[i] = x;
    } else {
      // Eight-bit samples are scaled to the 16-bit range, so the later steps need not tell the two
      // apart.
      v[i] = static_cast<std::int8_t>(xs.data[i]) * 256;
    }
  }
  // A loop that is empty or reaches outside the sample is ignored, and the sample is then kept
  // whole.
  bool loops = (xs.flg & XMP_SAMPLE_LOOP) && xs.lpe > xs.lps && xs.lps >= 0 && xs.lpe <= xs.len;
  if (!loops && (xs.flg & XMP_SAMPLE_SLOOP)) rough.add("sustain loops (samples played without them)");
  if (!loops) return v;
  loopStart = xs.lps;
  loopEnd = xs.lpe;
  v.resize(static_cast<std::size_t>(loopEnd));
  if (xs.flg & XMP_SAMPLE_LOOP_BIDIR) {
    // The way back leaves out both end frames, which would otherwise sound twice: a loop of frames
    // 0 1 2 3 becomes 0 1 2 3 2 1, with its end at 6.
    for (int i = loopEnd - 2; i > loopStart; --i) v.push_back(v[i]);
    loopEnd = static_cast<int>(v.size());
  }
  if (xs.flg & XMP_SAMPLE_LOOP_REVERSE) rough.add("backward loops (played forwards)");
  return v;
}

void Converter::MakeSamples(std::vector<std::vector<std::uint8_t>>& data, std::vector<InstrumentHeader>& records) {
  const std::size_t n = pairs_.size();
  std::vector<std::vector<int>> frames(n);
  std::vector<int> starts(n, -1), ends(n, -1);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pairs_[i].instrument < 0) continue;
    const xmp_subinstrument& sub = m_.xxi[pairs_[i].instrument - 1].sub[pairs_[i].sub];
    frames[i] = Frames(m_.xxs[sub.sid], starts[i], ends[i], rough_);
    total += std::min<std::uint64_t>(frames[i].size(), ScratchSize);
  }
  // Every sample must fit the card's memory with the loader's silence around it.
  const std::uint64_t room = SoundMemorySize - FirstSampleAddress - SampleBlockExtra * (n + 1);
  const double fit = total > room ? static_cast<double>(room) / static_cast<double>(total) : 1.0;
  if (fit < 1.0) rough_.add("samples resampled shorter so that all fit the card's memory", 1);

  data.assign(n, {});
  records.assign(n, InstrumentHeader{});
  shift_.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    InstrumentHeader& r = records[i];
    std::memcpy(r.Tag, "SCRS", 4);
    if (pairs_[i].instrument < 0) continue;
    const xmp_instrument& xi = m_.xxi[pairs_[i].instrument - 1];
    const xmp_subinstrument& sub = xi.sub[pairs_[i].sub];
    // What an S3M instrument has no place for.
    const bool filter = xi.fei.flg & XMP_ENVELOPE_FLT;
    if ((xi.pei.flg & XMP_ENVELOPE_ON) && xi.pei.npt > 0 && pairs_[i].sub == 0 && !extension()) dropped_.add("pan envelopes");
    if ((xi.fei.flg & XMP_ENVELOPE_ON) && xi.fei.npt > 0 && pairs_[i].sub == 0 && (filter || !extension()))
      dropped_.add(filter ? "filter envelopes" : "pitch envelopes");
    if (sub.vde > 0) dropped_.add("instruments' own vibratos");
    if (sub.ifc & 0x80) dropped_.add("instruments' own filters");
    if (sub.pan >= 0 && sub.pan != 128 && !extension()) dropped_.add("instruments' own pannings");
    const std::vector<int>& v = frames[i];
    double ratio = std::min(fit, static_cast<double>(ScratchSize) / static_cast<double>(std::max<std::size_t>(v.size(), 1)));
    ratio = std::min(ratio, 1.0);
    if (v.size() > ScratchSize) rough_.add("samples longer than " + std::to_string(ScratchSize) + " bytes resampled to fit, pitch kept");
    const auto length = static_cast<std::size_t>(std::floor(static_cast<double>(v.size()) * ratio));
    const double gain = std::clamp(sub.gvl, 0, 64) / 64.0 * std::clamp(xi.vol, 0, 64) / 64.0;
    std::vector<std::uint8_t>& out = data[i];
    out.resize(length);
    for (std::size_t j = 0; j < length; ++j) {
      // Each new frame the mean of the old ones under it.
      const double from = static_cast<double>(j) / ratio, to = static_cast<double>(j + 1) / ratio;
      const auto a = static_cast<std::size_t>(from);
      const std::size_t b = std::min(v.size(), std::max(a + 1, static_cast<std::size_t>(std::ceil(to))));
      double sum = 0;
      for (std::size_t k = a; k < b; ++k) sum += v[k];
      const double x = sum / static_cast<double>(b - a) * gain;
      out[j] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(x / 256.0)) + 128, 0, 255));
    }
    r.Kind = KindSampled;
    r.Length = static_cast<std::uint32_t>(length);
    if (starts[i] >= 0) {
      r.Flags = SampleLoops;
      r.LoopBegin = static_cast<std::uint32_t>(std::floor(starts[i] * ratio));
      r.LoopEnd = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::lround(ends[i] * ratio)), r.Length);
    }
    r.DefaultVolume = static_cast<std::uint8_t>(std::clamp(sub.vol, 0, 64));
    // Fine tune and relative note as the rate of C-4; whole octaves away from 8363 go into
    // the notes instead, where the player's periods keep their precision.
    // A MOD's C-4 is period 428 of the PAL clock, 8287 Hz, as its author heard it; libxmp's
    // relative notes count from 8363.
    const double c4 = amiga_ ? kPalClock / 428 : NominalRate;
    const double rate = c4 * std::exp2((sub.xpo * 128.0 + sub.fin) / 1536.0) * ratio;
    const int octaves = static_cast<int>(std::lround(std::log2(rate / NominalRate)));
    shift_[i] = 12 * octaves;
    r.BaseRate = static_cast<std::int32_t>(std::lround(rate / std::exp2(octaves)));
    const std::string name = Name(xi.name, sizeof xi.name);
    std::memcpy(r.Name, name.data(), std::min(name.size(), sizeof r.Name - 1));
  }
}

Imported Converter::run() {
  Imported result;
  result.format = m_.type;
  channels_ = std::min(m_.chn, static_cast<int>(S3mChannels));
  if (m_.chn > S3mChannels)
    dropped_.add("channels " + std::to_string(S3mChannels + 1) + " to " + std::to_string(m_.chn) + " (an S3M holds 32)");

  // The orders: a pattern longer than 64 rows becomes as many S3M patterns as it needs.
  std::map<std::pair<int, int>, int> patternOf;  // (xmp pattern, piece): S3M pattern
  std::vector<std::pair<int, int>> pieces;       // by S3M pattern
  std::vector<std::uint8_t> orders;
  std::vector<int> songOrders;  // the song's own order of each S3M order
  orderOf_.assign(static_cast<std::size_t>(std::max(m_.len, 0)), 0);
  for (int i = 0; i < m_.len; ++i) {
    orderOf_[i] = static_cast<int>(orders.size());
    const int p = m_.xxo[i];
    // An end marker ends the song; the orders after it, which only a jump reaches (or which
    // other players take as songs of their own), are kept. An XM order naming a pattern the
    // file does not hold ends the song as openmpt123 plays it.
    if (p == 0xFF || (storedPatterns_ >= 0 && p < 0xFE && p >= storedPatterns_)) {
      if (orders.size() < 254) {
        orders.push_back(OrderEnd);
        songOrders.push_back(i);
      }
      continue;
    }
    if (p == 0xFE || p >= m_.pat || !m_.xxp[p]) {
      orders.push_back(OrderSkip);
      songOrders.push_back(i);
      continue;
    }
    const int rows = std::max(m_.xxp[p]->rows, 1);
    if (rows > RowsPerPattern)
      rough_.add(extension() ? "patterns longer than 64 rows split (other players take a break into their later rows to row 0)"
                             : "patterns longer than 64 rows split (breaks into their later rows go to row 0)");
    for (int piece = 0; piece * RowsPerPattern < rows; ++piece) {
      auto [it, fresh] = patternOf.try_emplace({p, piece}, static_cast<int>(pieces.size()));
      if (fresh) pieces.emplace_back(p, piece);
      if (it->second >= MaxPatterns) {
        dropped_.add("orders past the 100 patterns the show reads");
        continue;
      }
      if (orders.size() >= 254) {
        dropped_.add("orders past the 254 the show plays");
        continue;
      }
      orders.push_back(static_cast<std::uint8_t>(it->second));
      songOrders.push_back(i);
    }
  }
  orders.push_back(OrderEnd);
  songOrders.push_back(m_.len);
  if (pieces.size() > static_cast<std::size_t>(MaxPatterns)) pieces.resize(MaxPatterns);

  std::vector<std::vector<S3mCell>> cells(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) ConvertPattern(pieces[k].first, pieces[k].second, cells[k]);
  std::vector<std::vector<std::uint8_t>> samples;
  std::vector<InstrumentHeader> records;
  MakeSamples(samples, records);
  Envelopes(orders, cells);
  MiddlePans(orders, cells);
  std::vector<std::vector<std::uint8_t>> packed;
  for (const auto& rows : cells) packed.push_back(Pack(rows));

  ModuleHeader h{};
  const std::string title = Name(m_.name, sizeof m_.name);
  std::memcpy(h.SongName, title.data(), std::min(title.size(), sizeof h.SongName - 1));
  h.Marker = 0x1A;
  h.FileType = S3mFileType;
  h.TrackerVersion = 0x1320;
  h.SampleFormat = S3mUnsigned;
  std::memcpy(h.Tag, S3mTag, 4);
  h.GlobalVolume = static_cast<std::uint8_t>(std::clamp(m_.gvl * 64 / std::max(info_.vol_base, 1), 0, 64));
  h.InitialSpeed = static_cast<std::uint8_t>(std::clamp(m_.spd, 1, 255));
  h.InitialTempo = static_cast<std::uint8_t>(std::clamp(m_.bpm, 32, 255));
  h.MasterVolume = S3mStereo | 48;
  h.DefaultPanMarker = S3mPanStored;
  for (int c = 0; c < S3mChannels; ++c)
    h.ChannelSettings[c] = static_cast<std::uint8_t>(c < channels_ ? (ChannelPan(c) < 128 ? 0 : 8) + c % 8 : 255);

  // S3M's 16 pans have no middle: the player's own middle, 7, is a left one's nearest.
  std::vector<std::uint8_t> panTable;
  for (int c = 0; c < S3mChannels; ++c) {
    const int pan = c < channels_ ? ChannelPan(c) : 128;
    panTable.push_back(static_cast<std::uint8_t>(0x20 | (pan == 128 ? 7 : (pan * 15 + 127) / 255)));
  }
  const std::vector<std::uint8_t> block = extension() ? SongBlock(orders, songOrders, cells) : std::vector<std::uint8_t>();
  result.s3m = LayOutS3m(h, orders, records, samples, packed, panTable, block);
  if (result.s3m.empty()) throw ImportError("too large for the S3M layout");
  if (!block.empty() && !SongBlockAt(result.s3m))
    dropped_.add("what the song says beyond S3M (its patterns reach past the 1 MB the extension's pointer does)");

  if (!extension()) {  // a format whose instruments the extension is not written for
    int actions = 0, checks = 0;
    for (const Pair& pair : pairs_) {
      if (pair.instrument <= 0) continue;
      const xmp_subinstrument& sub = m_.xxi[pair.instrument - 1].sub[pair.sub];
      actions += sub.nna != XMP_INST_NNA_CUT ? 1 : 0;
      checks += sub.dct != XMP_INST_DCT_OFF ? 1 : 0;
    }
    if (actions) dropped_.add("new-note actions of instruments (their notes cut by the next)", static_cast<unsigned>(actions));
    if (checks) dropped_.add("duplicate checks of instruments", static_cast<unsigned>(checks));
  }
  int surround = 0;
  for (int c = 0; c < channels_; ++c) surround += (m_.xxc[c].flg & XMP_CHANNEL_SURROUND) ? 1 : 0;
  if (surround) rough_.add("surround channels (played in the middle)", static_cast<unsigned>(surround));
  if (extension()) {
    int pans = 0;
    for (const Pair& pair : pairs_)
      if (pair.instrument > 0 && m_.xxi[pair.instrument - 1].sub[pair.sub].rvv >> 8 & 0xFF) ++pans;
    if (pans) dropped_.add("random pan variations of instruments", static_cast<unsigned>(pans));
    int volumes = 0;
    for (const Pair& pair : pairs_)
      if (pair.instrument > 0 && m_.xxi[pair.instrument - 1].sub[pair.sub].rvv & 0xFF) ++volumes;
    if (volumes) dropped_.add("random volume variations of instruments", static_cast<unsigned>(volumes));
  }
  const int voices = extension() ? SongVoices : ShowVoices;  // the voices the player takes for the song
  if (m_.chn > voices)
    rough_.add("channels past the card's " + std::to_string(voices) + " voices (notes beyond them at once wait for a free voice)", 1);
  result.approximations = rough_.lines();
  result.dropped = dropped_.lines();
  return result;
}

}  // namespace

std::vector<std::string> Imported::notes(const std::string& name) const {
  std::vector<std::string> out;
  for (const std::string& line : approximations) out.push_back(name + ": carried roughly: " + line);
  for (const std::string& line : dropped) out.push_back(name + ": not carried: " + line);
  return out;
}

void RenumberSongInstruments(std::vector<std::uint8_t>& s3m, const std::vector<int>& slot) {
  if (s3m.size() < sizeof(ModuleHeader) || slot.empty()) return;
  ModuleHeader h;
  std::memcpy(&h, s3m.data(), sizeof h);
  if (h.Special == 0) return;
  auto drop = [&] {
    h.Special = 0;
    std::memcpy(s3m.data(), &h, sizeof h);
  };
  const std::size_t at = 16u * h.Special;
  SongHeader song;
  if (at + sizeof song > s3m.size()) return;
  std::memcpy(&song, s3m.data() + at, sizeof song);
  if (std::memcmp(song.Tag, SongTag, sizeof song.Tag) != 0) return;  // another tracker's data: left as it is
  if (song.Version != SongVersion || at + song.Size > s3m.size() ||
      SongPatternsAt(song) + 4u * song.PatternCount > song.Size)
    return drop();
  const std::uint8_t* old = s3m.data() + at;
  const auto count = static_cast<std::uint16_t>(slot.size() - 1);
  SongHeader made = song;
  made.InstrumentCount = count;
  const std::ptrdiff_t grow = static_cast<std::ptrdiff_t>(SongInstrumentsAt(made) + count * sizeof(SongInstrument)) -
                              static_cast<std::ptrdiff_t>(SongInstrumentsAt(song) + song.InstrumentCount * sizeof(SongInstrument));
  std::vector<std::uint8_t> block(old, old + SongInstrumentsAt(song));
  for (std::size_t i = 1; i < slot.size(); ++i) {
    SongInstrument ins{SongCut, SongCheckOff, SongCut, SongNoPan, 0, 0, 0, {SongNoEnvelope, SongNoEnvelope, SongNoEnvelope}};
    if (slot[i] >= 1 && slot[i] <= song.InstrumentCount)
      std::memcpy(&ins, old + SongInstrumentsAt(song) + (slot[i] - 1) * sizeof ins, sizeof ins);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ins);
    block.insert(block.end(), bytes, bytes + sizeof ins);
  }
  block.insert(block.end(), old + SongEnvelopesAt(song), old + song.Size);
  for (std::uint16_t p = 0; p < made.PatternCount; ++p) {  // the supplements move with what grew before them
    std::uint32_t offset;
    std::memcpy(&offset, block.data() + SongPatternsAt(made) + 4u * p, 4);
    if (offset != 0) offset = static_cast<std::uint32_t>(offset + grow);
    std::memcpy(block.data() + SongPatternsAt(made) + 4u * p, &offset, 4);
  }
  made.Size = static_cast<std::uint32_t>(block.size());
  std::memcpy(block.data(), &made, sizeof made);
  if (block.size() <= song.Size) {  // where it was, so that the pointer still reaches it
    std::copy(block.begin(), block.end(), s3m.begin() + static_cast<std::ptrdiff_t>(at));
    return;
  }
  s3m.resize((s3m.size() + 15) & ~std::size_t{15}, 0);
  if (s3m.size() / 16 > 0xFFFF) return drop();
  h.Special = static_cast<std::uint16_t>(s3m.size() / 16);
  s3m.insert(s3m.end(), block.begin(), block.end());
  std::memcpy(s3m.data(), &h, sizeof h);
}

bool IsS3m(const std::uint8_t* data, std::size_t size) {
  // The size is checked before the copy, and copying avoids reading a header through a pointer
  // that may not be aligned for it.
  if (size < sizeof(ModuleHeader)) return false;
  ModuleHeader h;
  std::memcpy(&h, data, sizeof h);
  return IsS3mHeader(h);
}

std::uint64_t WorkingBound(std::size_t inputBytes) { return std::max(kWorkingMultiple * inputBytes, kWorkingFloor); }

namespace {

// What the decoded module and the conversion's working copies take at the most: each
// sample as libxmp holds it, and as 32-bit frames (twice over for a ping-pong loop) once for
// every instrument that can play it; each pattern's tracks as libxmp holds them.
std::uint64_t WorkingBytes(const xmp_module& m) {
  std::uint64_t bytes = 0;
  for (int t = 0; t < m.trk; ++t)
    if (m.xxt[t]) bytes += static_cast<std::uint64_t>(std::max(m.xxt[t]->rows, 0)) * sizeof(xmp_event);
  auto frames = [&m](int sid) -> std::uint64_t {
    if (sid < 0 || sid >= m.smp || m.xxs[sid].len <= 0) return 0;
    return static_cast<std::uint64_t>(m.xxs[sid].len);
  };
  for (int s = 0; s < m.smp; ++s) bytes += frames(s) * (m.xxs[s].flg & XMP_SAMPLE_16BIT ? 2 : 1);
  for (int i = 0; i < m.ins; ++i) {
    const xmp_instrument& xi = m.xxi[i];
    std::vector<bool> seen(static_cast<std::size_t>(std::max(xi.nsm, 0)));
    for (int k = 0; k < XMP_MAX_KEYS; ++k) {
      const int sub = xi.map[k].ins;
      if (sub < 0 || sub >= xi.nsm || seen[sub]) continue;
      seen[sub] = true;
      const int sid = xi.sub[sub].sid;
      if (sid >= 0 && sid < m.smp) bytes += frames(sid) * sizeof(int) * (m.xxs[sid].flg & XMP_SAMPLE_LOOP_BIDIR ? 2 : 1);
    }
  }
  return bytes;
}

std::string TooLarge(std::uint64_t bytes, std::size_t size) {
  return "too large to convert: it would take " + ByteSize(bytes) + ", more than the " + ByteSize(WorkingBound(size)) +
         " allowed for a file of " + ByteSize(size) + " (" + std::to_string(kWorkingMultiple) + " times its size, at least " +
         ByteSize(kWorkingFloor) + ")";
}

}  // namespace

Imported ImportModule(const std::uint8_t* data, std::size_t size) {
  // Its own headers first: a module cut short or damaged is said to be so before libxmp,
  // which reads what it can of one, decodes it.
  const ModuleLayout layout = InspectModule(data, size);
  if (!layout.damage.empty()) throw ModuleRefused(layout.damage);
  // What libxmp will hold of it: the samples decoded, and each pattern's rows unpacked for
  // every channel.
  if (const std::uint64_t decoded = layout.sampleBytes + layout.patternCells * sizeof(xmp_event); decoded > WorkingBound(size))
    throw ModuleRefused(TooLarge(decoded, size));
  Context c;
  if (size == 0 || size > (1u << 30)) throw ImportError("neither an S3M nor a module of any format libxmp reads");
  const int error = xmp_load_module_from_memory(c.ctx, data, static_cast<long>(size));
  if (error == -XMP_ERROR_FORMAT && !layout.kind) throw ImportError("neither an S3M nor a module of any format libxmp reads");
  if (error != 0) throw ModuleRefused("damaged: libxmp cannot read it");
  c.loaded = true;
  xmp_module_info info{};
  xmp_get_module_info(c.ctx, &info);
  if (!info.mod) throw ModuleRefused("damaged: libxmp cannot read it");
  if (const std::uint64_t working = WorkingBytes(*info.mod); working > WorkingBound(size)) throw ModuleRefused(TooLarge(working, size));
  const bool xm = size >= 72 && std::memcmp(data, "Extended Module: ", 17) == 0;
  const bool amiga = layout.kind != nullptr && std::strcmp(layout.kind, "a MOD module") == 0;
  // The header's own flag: IT's linear slides, XM's linear frequency table.
  const Family family = FamilyOf(data, size);
  const bool linear = (family == Family::Impulse && size > 0x2C && (data[0x2C] & 8)) || (xm && size > 74 && (data[74] & 1));
  return Converter(*info.mod, info, family, xm ? data[70] | data[71] << 8 : -1, amiga, linear).run();
}

}  // namespace host::import
