// The import: modules that the tests' writers make, read back from the S3M it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>

#include "demo_fixtures.h"
#include "host/check/check.h"
#include "host/import/import.h"
#include "module_writers.h"
#include "player/s3m_format.h"

namespace {

using host::import::ImportModule;
using modwriter::Cell;
using modwriter::Song;

// The defaults mark what the packed pattern leaves out. Volume needs -1 because 0 is a real
// volume, silence.
struct S3mCell {
  int note = NoNoteByte, instrument = 0, volume = -1, command = 0, info = 0;
};

// The S3M read back by its own description.
struct Read {
  ModuleHeader header{};
  std::vector<std::uint8_t> orders;
  std::vector<InstrumentHeader> instruments;
  std::vector<std::vector<std::uint8_t>> samples;  // as stored
  std::vector<std::vector<S3mCell>> patterns;      // 64 rows of 32 channels

  // Uses EXPECT because the fatal ASSERT macros return from the function and cannot stand in a
  // constructor. Reading goes on after a failure, and the at() calls throw if an offset leads
  // outside the file.
  explicit Read(const std::vector<std::uint8_t>& b) {
    EXPECT_TRUE(host::import::IsS3m(b.data(), b.size()));
    std::memcpy(&header, b.data(), sizeof header);
    orders.assign(b.begin() + OrderListAt(), b.begin() + OrderListAt() + header.OrderCount);
    // Joins two bytes, low byte first, whatever the byte order of the machine.
    auto word = [&](std::size_t at) { return static_cast<std::size_t>(b.at(at) | b.at(at + 1) << 8); };
    for (int i = 0; i < header.InstrumentCount; ++i) {
      InstrumentHeader ins;
      // The tables hold positions in units of 16 bytes, so an entry of 0x0123 means offset 0x1230.
      const std::size_t at = 16 * word(InstrumentTableAt(header) + 2 * i);
      EXPECT_LE(at + sizeof ins, b.size());
      std::memcpy(&ins, b.data() + at, sizeof ins);
      instruments.push_back(ins);
      const std::size_t data = SampleAt(ins);
      EXPECT_LE(data + (ins.Kind == KindSampled ? ins.Length : 0), b.size());
      // An instrument without a sample still adds an empty entry, which keeps samples and
      // instruments under the same index.
      samples.emplace_back(ins.Kind == KindSampled ? b.begin() + data : b.begin(),
                           ins.Kind == KindSampled ? b.begin() + data + ins.Length : b.begin());
    }
    for (int p = 0; p < header.PatternCount; ++p) {
      std::vector<S3mCell> cells(RowsPerPattern * S3mChannels);
      std::size_t at = 16 * word(PatternTableAt(header) + 2 * p);
      // The length word counts its own two bytes, so the end is measured from before it is
      // skipped.
      const std::size_t end = at + word(at);
      at += 2;
      for (int row = 0; row < RowsPerPattern && at < end;) {
        // A zero byte ends the row. Otherwise the low bits name the channel and the flags say
        // which fields follow, in the fixed order note and instrument, volume, command and info.
        // Reading them in another order would lose step with the data.
        const unsigned what = b.at(at++);
        if (what == 0) {
          ++row;
          continue;
        }
        S3mCell& c = cells[row * S3mChannels + (what & EntryChannel)];
        if (what & EntryNote) c.note = b.at(at), c.instrument = b.at(at + 1), at += 2;
        if (what & EntryVolume) c.volume = b.at(at++);
        if (what & EntryCommand) c.command = b.at(at), c.info = b.at(at + 1), at += 2;
      }
      patterns.push_back(cells);
    }
  }
  // Takes a position in the order list, not a pattern number, so a test follows the song as it
  // plays. An order that names no stored pattern, such as the end mark, throws.
  const S3mCell& at(int order, int row, int channel) const {
    return patterns.at(orders.at(order)).at(row * S3mChannels + channel);
  }
};

// Commands count from A = 1, so J is 10 and 0 is left to mean no command.
constexpr int Letter(char c) { return c - 'A' + 1; }
// The octave sits in the high four bits and the semitone, 0 to 11, in the low four: Note(5, 2) is
// 0x52.
constexpr int Note(int octave, int semitone) { return octave << 4 | semitone; }

// A 16-bit sine with peaks near 12000; the tests adjust loop, tuning and envelopes on the copy
// they get.
modwriter::Instrument Tone(int frames = 2000) {
  modwriter::Instrument ins;
  for (int i = 0; i < frames; ++i) ins.sample.data.push_back(static_cast<std::int16_t>(std::lround(12000 * std::sin(i * 0.1))));
  return ins;
}

// A falling envelope on channel 0; on channel 1 one held at its sustain point until a key
// off on row 4, then a fade-out of 2048 of 32768 a tick (three rows of 6 ticks).
Song EnvelopedXm() {
  Song song;
  song.orders = {0};
  modwriter::Instrument falling = Tone(), held = Tone();
  falling.volume.points = {{0, 64}, {12, 0}};
  held.volume.points = {{0, 64}, {6, 32}, {100, 32}};
  held.volume.sustain = 1;
  held.fadeout = 2048;
  song.instruments = {falling, held};
  song.at(0, 0, 0) = Cell{49, 1, -1, -1, 0};
  song.at(0, 0, 1) = Cell{49, 2, -1, -1, 0};
  song.at(0, 4, 1) = Cell{97, 0, -1, -1, 0};
  return song;
}

// The same cells in each family's own terms, and what S3M says for them.
struct EffectCase {
  int effect, param;  // the format's own
  int command, info;  // S3M's
};

// Writes case i to row i of channel 1, converts the song and reads the same cells back. With a
// single pattern this has room for no more cases than the pattern has rows. The writer is passed
// in, so one routine serves MOD, XM and IT.
std::vector<S3mCell> EffectsThrough(std::vector<std::uint8_t> (*write)(const Song&), const std::vector<EffectCase>& cases) {
  Song song;
  song.orders = {0};
  song.instruments = {Tone()};
  for (std::size_t i = 0; i < cases.size(); ++i) song.at(0, static_cast<int>(i), 1) = Cell{0, 0, -1, cases[i].effect, cases[i].param};
  const std::vector<std::uint8_t> bytes = write(song);
  const Read read(ImportModule(bytes.data(), bytes.size()).s3m);
  std::vector<S3mCell> out;
  for (std::size_t i = 0; i < cases.size(); ++i) out.push_back(read.at(0, static_cast<int>(i), 1));
  return out;
}

TEST(Import, ModEffectsInS3mTerms) {
  const std::vector<EffectCase> cases = {
      {0x0, 0x37, Letter('J'), 0x37}, {0x1, 0x12, Letter('F'), 0x12}, {0x2, 0x05, Letter('E'), 0x05},
      {0x1, 0xF0, Letter('F'), 0xDF},  // beyond DF S3M would read a fine slide
      {0x3, 0x20, Letter('G'), 0x20}, {0x4, 0x46, Letter('H'), 0x46}, {0x5, 0x30, Letter('L'), 0x30},
      {0x6, 0x04, Letter('K'), 0x04}, {0x7, 0x22, Letter('R'), 0x22}, {0x9, 0x10, Letter('O'), 0x10},
      {0xA, 0x40, Letter('D'), 0x40}, {0xA, 0x07, Letter('D'), 0x07}, {0xA, 0x34, Letter('D'), 0x30},
      {0xD, 0x25, Letter('C'), 0x25},  // decimal in a MOD, as S3M's two digits
      {0xF, 0x04, Letter('A'), 4},    {0xF, 0x90, Letter('T'), 0x90},  // speed and tempo apart
      {0xE, 0x13, Letter('F'), 0xF3}, {0xE, 0x24, Letter('E'), 0xF4}, {0xE, 0x31, Letter('S'), 0x11},
      {0xE, 0x42, Letter('S'), 0x32}, {0xE, 0x63, Letter('S'), 0xB3}, {0xE, 0x71, Letter('S'), 0x41},
      {0xE, 0x93, Letter('Q'), 0x03}, {0xE, 0xA2, Letter('D'), 0x2F}, {0xE, 0xB3, Letter('D'), 0xF3},
      {0xE, 0xC2, Letter('S'), 0xC2}, {0xE, 0xD3, Letter('S'), 0xD3}, {0xE, 0xE4, Letter('S'), 0xE4},
      {0x1, 0x00, 0, 0},  // a ProTracker slide of 0 does nothing
  };
  const std::vector<S3mCell> got = EffectsThrough(modwriter::WriteMod, cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].command, cases[i].command) << "MOD " << cases[i].effect << "/" << cases[i].param;
    EXPECT_EQ(got[i].info, cases[i].info) << "MOD " << cases[i].effect << "/" << cases[i].param;
  }
}

TEST(Import, XmAndItEffectsInS3mTerms) {
  const std::vector<EffectCase> xm = {
      {0x10, 0x30, Letter('V'), 0x30}, {0x1D, 0x21, Letter('I'), 0x21}, {0x1B, 0x42, Letter('Q'), 0x42},
      {33, 0x13, Letter('F'), 0xE3},   {33, 0x24, Letter('E'), 0xE4},   {0xD, 0x12, Letter('C'), 0x12},
      {0x1, 0x00, Letter('F'), 0x00},  // XM remembers its slides, as S3M does
  };
  const std::vector<S3mCell> gotXm = EffectsThrough(modwriter::WriteXm, xm);
  for (std::size_t i = 0; i < xm.size(); ++i) {
    EXPECT_EQ(gotXm[i].command, xm[i].command) << "XM " << xm[i].effect << "/" << xm[i].param;
    EXPECT_EQ(gotXm[i].info, xm[i].info) << "XM " << xm[i].effect << "/" << xm[i].param;
  }
  // IT's letters are S3M's; breaks are hexadecimal (C12 is row 18, S3M's 0x18), global volume
  // twice as fine.
  const std::vector<EffectCase> it = {
      {Letter('A'), 5, Letter('A'), 5},       {Letter('C'), 0x12, Letter('C'), 0x18}, {Letter('D'), 0xF3, Letter('D'), 0xF3},
      {Letter('F'), 0xE2, Letter('F'), 0xE2}, {Letter('T'), 0x90, Letter('T'), 0x90}, {Letter('V'), 0x80, Letter('V'), 0x40},
      {Letter('U'), 0x23, Letter('U'), 0x23}, {Letter('J'), 0x47, Letter('J'), 0x47}, {Letter('S'), 0xB2, Letter('S'), 0xB2},
      {Letter('S'), 0xD1, Letter('S'), 0xD1}, {Letter('S'), 0xE3, Letter('S'), 0xE3}, {Letter('B'), 0, Letter('B'), 0},
  };
  const std::vector<S3mCell> gotIt = EffectsThrough(modwriter::WriteIt, it);
  for (std::size_t i = 0; i < it.size(); ++i) {
    EXPECT_EQ(gotIt[i].command, it[i].command) << "IT " << it[i].effect << "/" << it[i].param;
    EXPECT_EQ(gotIt[i].info, it[i].info) << "IT " << it[i].effect << "/" << it[i].param;
  }
}

TEST(Import, ModNotesSamplesAndOrders) {
  Song song;
  song.orders = {1, 0, 1};
  modwriter::Instrument a = Tone(3000), b = Tone(1000);
  a.sample.volume = 40;
  a.sample.finetune = 2;
  a.sample.loopStart = 1000;
  a.sample.loopLength = 1000;
  song.instruments = {a, b};
  song.at(0, 0, 0) = Cell{49, 1, -1, -1, 0};  // period 428: S3M's C-4
  song.at(0, 5, 3) = Cell{49 + 12 + 2, 2, -1, 0xC, 0x20};
  song.at(1, 0, 2) = Cell{0, 0, -1, 0xB, 2};  // to the third order
  const std::vector<std::uint8_t> bytes = modwriter::WriteMod(song);
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const Read read(imported.s3m);

  ASSERT_GE(read.orders.size(), 4u);
  EXPECT_EQ(read.orders[0], read.orders[2]);
  EXPECT_NE(read.orders[0], read.orders[1]);
  EXPECT_EQ(read.orders.back(), OrderEnd);
  EXPECT_EQ(read.at(1, 0, 0).note, Note(4, 0));
  EXPECT_EQ(read.at(1, 0, 0).instrument, 1);
  EXPECT_EQ(read.at(1, 5, 3).note, Note(5, 2));
  EXPECT_EQ(read.at(1, 5, 3).instrument, 2);
  EXPECT_EQ(read.at(1, 5, 3).volume, 0x20);
  EXPECT_EQ(read.at(0, 0, 2).command, Letter('B'));
  EXPECT_EQ(read.at(0, 0, 2).info, 2);

  ASSERT_EQ(read.instruments.size(), 2u);
  const InstrumentHeader& first = read.instruments[0];
  EXPECT_EQ(first.Kind, KindSampled);
  EXPECT_EQ(first.DefaultVolume, 40);
  EXPECT_EQ(first.Flags & SampleLoops, SampleLoops);
  EXPECT_EQ(first.LoopBegin, 1000u);
  EXPECT_EQ(first.LoopEnd, 2000u);
  EXPECT_LE(first.Length, 2000u);  // nothing past the loop plays
  // Period 428 at the PAL machine's clock, finetune in eighths of a semitone: a MOD's C-4
  // sounds a sixth of a semitone below 8363 Hz.
  EXPECT_NEAR(first.BaseRate, 3546895.0 / 428 * std::exp2(2.0 / 96), 1.0);
  // 8-bit unsigned: the written sine's peaks, offset by 128.
  const auto [lo, hi] = std::minmax_element(read.samples[0].begin(), read.samples[0].end());
  EXPECT_NEAR(*hi - 128, 12000 / 256, 2);
  EXPECT_NEAR(128 - *lo, 12000 / 256, 2);
  EXPECT_EQ(read.header.InitialSpeed, 6);
  EXPECT_EQ(read.header.InitialTempo, 125);
}

TEST(Import, XmInstrumentsPitchAndVolumeColumn) {
  Song song;
  song.orders = {0};
  modwriter::Instrument ins = Tone();
  ins.sample.relativeNote = -12;  // an octave down: into the note, the rate stays near 8363
  ins.sample.finetune = 64;       // half a semitone up
  ins.sample.wide = true;
  song.instruments = {ins};
  // Volume column values from 0x10 up set a volume, so 0x10 + 33 asks for 33.
  song.at(0, 0, 0) = Cell{49, 1, 0x10 + 33, -1, 0};
  song.at(0, 1, 0) = Cell{0, 0, 0x60 | 3, -1, 0};  // slide down by 3
  song.at(0, 2, 0) = Cell{97, 0, -1, -1, 0};       // key off
  const std::vector<std::uint8_t> bytes = modwriter::WriteXm(song);
  const Read read(ImportModule(bytes.data(), bytes.size()).s3m);
  EXPECT_EQ(read.at(0, 0, 0).note, Note(3, 0));
  EXPECT_EQ(read.at(0, 0, 0).volume, 33);
  // Half a semitone is 1/24 of an octave, about 8608. The octave from relativeNote must not show
  // up here as well, or the sample would sound an octave too low.
  EXPECT_NEAR(read.instruments.at(0).BaseRate, 8363 * std::exp2(0.5 / 12), 1.0);
  EXPECT_EQ(read.at(0, 1, 0).command, Letter('D'));
  EXPECT_EQ(read.at(0, 1, 0).info, 0x03);
  EXPECT_EQ(read.at(0, 2, 0).note, NoteOffByte);
}

// An envelope and a fade-out as volumes row by row: at speed 6 each row is 6 ticks on.
TEST(Import, EnvelopesAndFadeOutsAsVolumes) {
  const std::vector<std::uint8_t> bytes = modwriter::WriteXm(EnvelopedXm());
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const Read read(imported.s3m);
  const int falls[] = {64, 32, 0};
  for (int r = 0; r < 3; ++r) EXPECT_EQ(read.at(0, r, 0).volume, falls[r]) << "row " << r;
  EXPECT_EQ(read.at(0, 3, 0).volume, -1);  // nothing moves any more
  // Held at the sustain point until the key is let go, then faded: no note off, which would cut.
  const int held_[] = {64, 32, -1, -1, -1, 20, 8, 0};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(read.at(0, r, 1).volume, held_[r]) << "row " << r;
  EXPECT_EQ(read.at(0, 4, 1).note, NoNoteByte);
  bool said = false;
  for (const std::string& line : imported.approximations) said = said || line.find("envelope") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST(Import, PatternsOfOtherLengthsAndTooManyChannels) {
  Song song;
  song.channels = 36;
  song.rows = 100;
  song.orders = {0};
  song.instruments = {Tone()};
  song.at(0, 70, 1) = Cell{49, 1, -1, -1, 0};
  // Channel index 34 is the 35th, beyond the 32 that S3M has, so this note cannot be kept and must
  // be reported.
  song.at(0, 10, 34) = Cell{49, 1, -1, -1, 0};
  const std::vector<std::uint8_t> bytes = modwriter::WriteXm(song);
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const Read read(imported.s3m);
  // 100 rows: a whole pattern, then one that ends on a break after its 36th row.
  ASSERT_EQ(read.orders.size(), 3u);
  // Row 70 falls in the second pattern, 64 rows on, at row 6.
  EXPECT_EQ(read.at(1, 70 - 64, 1).note, Note(4, 0));
  bool breaks = false;
  // Row index 35 is the 36th row. The break may sit in any channel, so the search covers the whole
  // row.
  for (int c = 0; c < S3mChannels; ++c) breaks = breaks || read.at(1, 35, c).command == Letter('C');
  EXPECT_TRUE(breaks);
  ASSERT_FALSE(imported.dropped.empty());
  bool named = false;
  for (const std::string& line : imported.dropped) named = named || line.find("channels 33 to 36") != std::string::npos;
  EXPECT_TRUE(named);
}

// The song ends at an end marker as before; what follows it, which a jump reaches and other
// players take as songs of their own, is kept, and jumps land where they name. An XM order
// naming a pattern the file does not hold ends the song, as openmpt123 plays it.
TEST(Import, OrdersPastTheSongsEnd) {
  Song it;
  it.orders = {0, 255, 1, 0};
  it.instruments = {Tone()};
  it.at(0, 0, 0) = Cell{49, 1, -1, Letter('B'), 2};
  it.at(1, 0, 0) = Cell{49, 1, -1, -1, 0};
  const std::vector<std::uint8_t> itBytes = modwriter::WriteIt(it);
  const Read fromIt(ImportModule(itBytes.data(), itBytes.size()).s3m);
  ASSERT_EQ(fromIt.orders.size(), 6u);
  EXPECT_EQ(fromIt.orders[1], OrderEnd);
  EXPECT_EQ(fromIt.orders[5], OrderEnd);
  EXPECT_NE(fromIt.orders[2], fromIt.orders[0]);
  EXPECT_EQ(fromIt.at(0, 0, 0).info, 2);  // B2: the third order, past the marker

  Song xm;
  xm.orders = {0, 1, 2, 0};  // pattern 2 is not in the file
  xm.instruments = {Tone()};
  xm.at(0, 0, 0) = Cell{49, 1, -1, -1, 0};
  xm.at(1, 0, 0) = Cell{49, 1, -1, -1, 0};
  const std::vector<std::uint8_t> xmBytes = modwriter::WriteXm(xm);
  const Read fromXm(ImportModule(xmBytes.data(), xmBytes.size()).s3m);
  ASSERT_EQ(fromXm.orders.size(), 5u);
  EXPECT_EQ(fromXm.orders[2], OrderEnd);
}

TEST(Import, LongSamplesResampledWithTheirPitch) {
  Song song;
  song.orders = {0};
  // Longer than ScratchSize, the limit checked below, so the importer has to shorten it and lower
  // its rate to match.
  modwriter::Instrument ins = Tone(200000);
  ins.sample.wide = true;
  song.instruments = {ins};
  song.at(0, 0, 0) = Cell{49, 1, -1, -1, 0};
  const std::vector<std::uint8_t> bytes = modwriter::WriteXm(song);
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const Read read(imported.s3m);
  const InstrumentHeader& r = read.instruments.at(0);
  EXPECT_LE(r.Length, ScratchSize);
  // The same time at the new rate: length over rate as before, as closely as a whole rate keeps it.
  const double octave = std::exp2((read.at(0, 0, 0).note >> 4) - 4);
  // Compares playing times as a ratio to the first 200000 / 8363, about 23.9 seconds. The stored
  // rate is a whole number, so an error of up to one part in that rate is allowed.
  EXPECT_NEAR(r.Length / (r.BaseRate * octave) / (200000 / 8363.0), 1.0, 1.0 / r.BaseRate);
  EXPECT_FALSE(imported.approximations.empty());
}

TEST(Import, RefusesWhatIsNoModule) {
  const std::vector<std::uint8_t> text(500, 'x');
  EXPECT_THROW(ImportModule(text.data(), text.size()), host::import::ImportError);
  // A length of zero must be refused by the size alone, though the pointer itself is valid.
  EXPECT_THROW(ImportModule(text.data(), 0), host::import::ImportError);
}

}  // namespace

namespace {

// A MOD as a show: converted in memory, said so, and played: its instruments drive the effects.
TEST(ImportShow, AModPlaysAsTheShowsModule) {
  fixture::ScratchDir dir;
  dir.WritePictures();
  Song song;
  song.orders = {0, 0};
  song.instruments = {Tone(), Tone(), Tone()};
  // A note on every eighth row, with the instruments taking turns 1, 2, 3, 1, 2, 3, 1, 2, so each
  // of them is struck in the song.
  for (int r = 0; r < 64; r += 8) song.at(0, r, 0) = Cell{49, 1 + r / 8 % 3, -1, -1, 0};
  const std::vector<std::uint8_t> bytes = modwriter::WriteMod(song);
  {
    // The block closes the stream, and so flushes the file, before ResolveShow reads it.
    std::ofstream out(dir / "tune.mod", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  host::ShowSetup setup;
  // An empty string means success; any other text is the error and appears in the failure message.
  ASSERT_EQ(host::ResolveShow(dir / "tune.mod", dir.path(), setup), "");
  ASSERT_TRUE(setup.converted);
  // The converted module exists only in memory, so the show must go on naming the MOD the user
  // gave.
  EXPECT_EQ(host::ShowFileName(setup, 0), (dir / "tune.mod").string());
  const std::vector<host::Finding> findings = host::CheckShow(setup);
  ASSERT_FALSE(findings.empty());
  // The note about the conversion has to come first, ahead of the other findings.
  EXPECT_NE(findings.front().text.find("converted in memory"), std::string::npos);
  bool struck = false;
  for (const host::Finding& f : findings) {
    // This finding would mean that the check had looked at the MOD's own bytes instead of the
    // converted module.
    EXPECT_EQ(f.text.find("not an S3M module"), std::string::npos) << f.text;
    struck = struck || f.text.find("instrument 1 (title flashes) struck") != std::string::npos;
  }
  EXPECT_TRUE(struck);
}

// What a song converted in memory leaves out is counted in words that fit the count.
TEST(ImportShow, OneKindLeftOutIsOneKind) {
  fixture::ScratchDir dir;
  dir.WritePictures();
  Song song;
  song.orders = {0};
  song.instruments = {Tone()};
  song.at(0, 0, 0) = Cell{49, 1, -1, -1, 0};
  song.at(0, 32, 1) = Cell{0, 0, -1, 0xF, 0};  // speed 0, which stops the song
  const std::vector<std::uint8_t> bytes = modwriter::WriteMod(song);
  fixture::WriteFile(dir / "tune.mod", bytes);
  host::ShowSetup setup;
  ASSERT_EQ(host::ResolveShow(dir / "tune.mod", dir.path(), setup), "");
  ASSERT_TRUE(setup.converted);
  ASSERT_FALSE(setup.converted->notes.empty());
  EXPECT_NE(setup.converted->notes.front().find("; not carried, 1 kind, listed below"), std::string::npos) << setup.converted->notes.front();
}

}  // namespace

namespace {

// The song extension read back by its own description.
struct ReadSong {
  SongHeader header{};
  std::vector<SongChannel> channels;
  std::vector<std::uint8_t> orders;
  std::vector<SongInstrument> instruments;
  std::vector<SongEnvelope> envelopes;
  std::map<std::tuple<int, int, int>, std::vector<SongEntry>> cells;  // (pattern, row, channel)

  explicit ReadSong(const std::vector<std::uint8_t>& b) {
    ModuleHeader h;
    std::memcpy(&h, b.data(), sizeof h);
    const std::size_t at = 16u * h.Special;
    EXPECT_NE(int{h.Special}, 0);
    EXPECT_LE(at + sizeof header, b.size());
    if (h.Special == 0 || at + sizeof header > b.size()) return;
    std::memcpy(&header, &b[at], sizeof header);
    EXPECT_EQ(std::string(header.Tag, 4), "RTXS");
    EXPECT_LE(at + std::size_t{header.Size}, b.size());
    const std::uint8_t* s = &b[at];
    channels.resize(32);
    std::memcpy(channels.data(), s + SongChannelsAt, 32 * sizeof(SongChannel));
    orders.assign(s + SongOrdersAt, s + SongOrdersAt + header.OrderCount);
    instruments.resize(header.InstrumentCount);
    if (!instruments.empty()) std::memcpy(instruments.data(), s + SongInstrumentsAt(header), instruments.size() * sizeof(SongInstrument));
    envelopes.resize(header.EnvelopeCount);
    if (!envelopes.empty()) std::memcpy(envelopes.data(), s + SongEnvelopesAt(header), envelopes.size() * sizeof(SongEnvelope));
    for (int p = 0; p < header.PatternCount; ++p) {
      std::uint32_t offset;
      std::memcpy(&offset, s + SongPatternsAt(header) + 4 * p, 4);
      if (offset == 0) continue;
      const std::size_t length = s[offset] | s[offset + 1] << 8;
      EXPECT_LE(offset + length, std::size_t{header.Size});
      int row = 0;
      for (std::size_t i = offset + 2; i < offset + length && row < 64;) {
        if (s[i] == SongRowEnd) {
          ++row, ++i;
          continue;
        }
        cells[{p, row, s[i]}].push_back(SongEntry{s[i], s[i + 1], s[i + 2], s[i + 3]});
        i += 4;
      }
      EXPECT_EQ(row, 64);
    }
  }
  // The entries of a cell, by the S3M order it plays in.
  std::vector<SongEntry> at(const Read& read, int order, int row, int channel) const {
    auto it = cells.find({read.orders.at(order), row, channel});
    return it == cells.end() ? std::vector<SongEntry>{} : it->second;
  }
};

bool Has(const std::vector<SongEntry>& entries, std::uint8_t kind, int a, int b = -1) {
  return std::any_of(entries.begin(), entries.end(), [&](const SongEntry& e) { return e.Kind == kind && e.A == a && (b < 0 || e.B == b); });
}

bool Says(const host::import::Imported& imported, const std::string& what) {
  for (const std::string& line : imported.notes("x"))
    if (line.find(what) != std::string::npos) return true;
  return false;
}


// A channel the song keeps muted is silent, but its tracker still follows the commands in it
// that steer the song: a jump there is the song's jump, and its speed the song's speed.
TEST(ImportExtension, AMutedChannelsJumpsAndSpeedsStay) {
  modwriter::Song song;
  song.channels = 2;
  song.channelPans = {32, 32 | 128};
  song.orders = {0, 1};
  song.instruments = {Tone()};
  song.at(0, 0, 0) = Cell{49, 1, -1, -1, 0};
  song.at(0, 0, 1) = Cell{49, 1, 32, Letter('A'), 3};  // its note and volume are not heard
  song.at(0, 1, 1) = Cell{0, 0, -1, Letter('D'), 0x0F};  // its own slide does nothing
  song.at(0, 2, 1) = Cell{0, 0, -1, Letter('B'), 0};  // back to the first order: the song loops
  song.at(1, 0, 0) = Cell{49, 1, -1, -1, 0};
  const std::vector<std::uint8_t> bytes = modwriter::WriteIt(song);
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const Read read(imported.s3m);
  const S3mCell& speed = read.at(0, 0, 1);
  EXPECT_EQ(speed.note, NoNoteByte);
  EXPECT_EQ(speed.instrument, 0);
  EXPECT_EQ(speed.volume, -1);
  EXPECT_EQ(speed.command, Letter('A'));
  EXPECT_EQ(speed.info, 3);
  EXPECT_EQ(read.at(0, 1, 1).command, 0);
  EXPECT_EQ(read.at(0, 2, 1).command, Letter('B'));
  EXPECT_EQ(read.at(0, 2, 1).info, 0);
  EXPECT_TRUE(Says(imported, "notes in channels the song keeps muted: 1 time"));
}

// A song whose tracker counts pitch in equal steps (IT's linear slides, XM's linear
// frequencies) says so, and its notes play at their own pitches; one that counts periods
// keeps S3M's table.
TEST(ImportExtension, LinearFrequenciesAreSaid) {
  const std::vector<std::uint8_t> xm = modwriter::WriteXm(EnvelopedXm());
  modwriter::Song it;
  it.orders = {0};
  it.instruments = {Tone()};
  it.at(0, 0, 0) = Cell{49, 1, -1, -1, 0};
  const std::vector<std::uint8_t> itBytes = modwriter::WriteIt(it);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t flag;  // the header's byte of the flag
    std::uint8_t bit;
  };
  for (const Case& c : {Case{"XM", xm, 74, 1}, Case{"IT", itBytes, 0x2C, 8}}) {
    for (bool linear : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (linear ? " linear" : " periods"));
      std::vector<std::uint8_t> bytes = c.bytes;
      ASSERT_EQ(bytes[c.flag] & c.bit, c.bit);  // as the writers make them
      if (!linear) bytes[c.flag] = static_cast<std::uint8_t>(bytes[c.flag] & ~c.bit);
      const ReadSong song(ImportModule(bytes.data(), bytes.size()).s3m);
      EXPECT_EQ(song.header.Flags & SongEqualPitch, linear ? SongEqualPitch : 0);
    }
  }
}

// What the S3M has no place for travels in the extension: the instruments' envelopes and
// fade-outs whole, the volume the song gives where an envelope was played into the S3M's
// cells, and the release of a note the S3M holds on.
TEST(ImportExtension, XmInstrumentsAndTheirCells) {
  const std::vector<std::uint8_t> bytes = modwriter::WriteXm(EnvelopedXm());
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const Read read(imported.s3m);
  const ReadSong song(imported.s3m);
  EXPECT_EQ(song.header.Flags, SongXmRules | SongEqualPitch);  // its frequencies linear
  EXPECT_EQ(int{song.header.OrderCount}, int{read.header.OrderCount});
  ASSERT_EQ(song.instruments.size(), 2u);
  const SongInstrument& held = song.instruments[1];
  EXPECT_EQ(int{held.FadeOut}, 4096);  // XM's fade-out of 32768 a tick on 65536
  EXPECT_EQ(held.NewNoteAction, SongCut);
  ASSERT_LT(held.Envelope[SongVolumeEnvelope], song.envelopes.size());
  const SongEnvelope& e = song.envelopes[held.Envelope[SongVolumeEnvelope]];
  EXPECT_EQ(e.Points, 3);
  EXPECT_EQ(int{e.Tick[1]}, 6);
  EXPECT_EQ(e.Value[1], 32);
  EXPECT_EQ(e.Flags & SongEnvelopeSustain, SongEnvelopeSustain);
  EXPECT_EQ(e.SustainStart, 1);
  EXPECT_EQ(held.Envelope[SongPanEnvelope], SongNoEnvelope);
  // Row 0's volumes are the envelopes' in the S3M, none in the song's own cells.
  EXPECT_EQ(read.at(0, 1, 1).volume, 32);
  EXPECT_TRUE(Has(song.at(read, 0, 0, 0), SongVolume, SongNoVolume));
  EXPECT_TRUE(Has(song.at(read, 0, 1, 1), SongVolume, SongNoVolume));
  EXPECT_EQ(read.at(0, 4, 1).note, NoNoteByte);
  EXPECT_TRUE(Has(song.at(read, 0, 4, 1), SongRelease, SongNoteOff));

  const std::vector<std::uint8_t> mod = modwriter::WriteMod(EnvelopedXm());
  ModuleHeader h;
  std::memcpy(&h, ImportModule(mod.data(), mod.size()).s3m.data(), sizeof h);
  EXPECT_EQ(int{h.Special}, 0) << "a MOD says nothing S3M cannot";
}

// XM's key off later in the row: a cut at its tick for other players (SCx), and for the
// show's player the key off itself on that tick.
TEST(ImportExtension, AKeyOffLaterInTheRow) {
  Song song;
  song.orders = {0};
  song.instruments = {Tone()};
  song.at(0, 0, 0) = Cell{49, 1, -1, -1, 0};
  song.at(0, 2, 0) = Cell{0, 0, -1, 0x14, 3};  // K03
  const std::vector<std::uint8_t> bytes = modwriter::WriteXm(song);
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const Read read(imported.s3m);
  const ReadSong ext(imported.s3m);
  EXPECT_EQ(read.at(0, 2, 0).command, Letter('S'));
  EXPECT_EQ(read.at(0, 2, 0).info, 0xC3);
  EXPECT_TRUE(Has(ext.at(read, 0, 2, 0), SongRelease, SongNoteOff, 3));
}

// A break past row 63, into a long pattern's later piece: C00 for other players, the row for
// the show's player.
TEST(ImportExtension, ABreakIntoALongPatternsLaterRows) {
  Song song;
  song.rows = 128;
  song.orders = {0, 1};
  song.instruments = {Tone()};
  song.at(0, 0, 0) = Cell{49, 1, -1, Letter('C'), 80};
  song.at(1, 0, 0) = Cell{49, 1, -1, -1, 0};
  const std::vector<std::uint8_t> bytes = modwriter::WriteIt(song);
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const Read read(imported.s3m);
  const ReadSong ext(imported.s3m);
  EXPECT_EQ(read.at(0, 0, 0).command, Letter('C'));
  EXPECT_EQ(read.at(0, 0, 0).info, 0);
  EXPECT_TRUE(Has(ext.at(read, 0, 0, 0), SongBreak, 80));
  EXPECT_EQ(std::vector<std::uint8_t>(ext.orders.begin(), ext.orders.begin() + 4), (std::vector<std::uint8_t>{0, 0, 1, 1}));
}

TEST(ImportExtension, ItChannelsAndCommandsBesideTheCells) {
  Song song;
  song.channels = 7;
  song.channelPans = {0, 32, 64, 100, 16, 32, 32 | 128};
  song.channelVolumes = {64, 32, 64, 64, 0, 64, 64};
  song.orders = {0};
  song.instruments = {Tone()};
  song.at(0, 0, 0) = Cell{49, 1, 193 + 3, Letter('D'), 0x04};  // the volume column's G beside D
  song.at(0, 1, 0) = Cell{0, 0, -1, Letter('T'), 0x03};
  song.at(0, 2, 0) = Cell{0, 0, -1, Letter('M'), 0x20};
  song.at(0, 3, 0) = Cell{0, 0, -1, Letter('N'), 0x03};
  song.at(0, 4, 0) = Cell{0, 0, 85 + 2, Letter('H'), 0x44};  // the volume column's slide up beside vibrato
  for (int c = 1; c < 6; ++c) song.at(0, 8, c) = Cell{49, 1, -1, -1, 0};  // libxmp keeps the channels notes use
  song.at(0, 9, 5) = Cell{0, 0, -1, Letter('X'), 0x80};  // a middle channel panned later
  song.at(0, 8, 6) = Cell{49, 1, -1, -1, 0};  // muted: its tracker plays it silent
  const std::vector<std::uint8_t> bytes = modwriter::WriteIt(song);
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const Read read(imported.s3m);
  const ReadSong ext(imported.s3m);
  // S3M's pans: 7, the player's middle, for the middle and for surround.
  const std::uint8_t* pans = imported.s3m.data() + PanTableAt(read.header);
  EXPECT_EQ(pans[0] & 15, 0);
  EXPECT_EQ(pans[1] & 15, 7);
  EXPECT_EQ(pans[2] & 15, 15);
  EXPECT_EQ(pans[3] & 15, 7);
  const int wantPans[] = {0, 32, 64, 32, 16}, wantVolumes[] = {64, 32, 64, 64, 0};
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(ext.channels[c].Pan, wantPans[c]) << c;
    EXPECT_EQ(ext.channels[c].Volume, wantVolumes[c]) << c;
  }
  EXPECT_TRUE(Says(imported, "surround channels (played in the middle): 1 time"));
  // Other players hear the middle exactly: S3M's X40 on the song's first row.
  for (int c : {1, 3}) {
    EXPECT_EQ(read.at(0, 0, c).command, Letter('X')) << c;
    EXPECT_EQ(read.at(0, 0, c).info, 0x40) << c;
  }
  for (int c : {2, 4, 5}) EXPECT_EQ(read.at(0, 0, c).command, 0) << c;
  EXPECT_EQ(read.at(0, 8, 5).note, Note(4, 0));
  EXPECT_EQ(read.at(0, 8, 6).note, NoNoteByte);
  EXPECT_TRUE(Says(imported, "notes in channels the song keeps muted: 1 time"));
  // The portamento holds the row's note: the cell's own command; the slide beside it.
  EXPECT_EQ(read.at(0, 0, 0).command, Letter('G'));
  EXPECT_TRUE(Has(ext.at(read, 0, 0, 0), SongCommand, Letter('D'), 0x04));
  EXPECT_EQ(read.at(0, 1, 0).command, 0);
  EXPECT_TRUE(Has(ext.at(read, 0, 1, 0), SongCommand, Letter('T'), 0x03));
  EXPECT_TRUE(Has(ext.at(read, 0, 2, 0), SongCommand, Letter('M'), 0x20));
  EXPECT_TRUE(Has(ext.at(read, 0, 3, 0), SongCommand, Letter('N'), 0x03));
  EXPECT_EQ(read.at(0, 4, 0).command, Letter('H'));
  EXPECT_TRUE(Has(ext.at(read, 0, 4, 0), SongCommand, Letter('D'), 0x20));
  EXPECT_FALSE(Says(imported, "tempo slides"));
  EXPECT_FALSE(Says(imported, "channel volumes"));
  EXPECT_FALSE(Says(imported, "beside another"));
}

TEST(ImportExtension, TheSongsOwnOrdersOfLongPatterns) {
  Song song;
  song.rows = 100;
  song.orders = {0, 1, 0};
  song.instruments = {Tone()};
  song.at(0, 0, 0) = Cell{49, 1, -1, -1, 0};
  song.at(1, 0, 0) = Cell{49, 1, -1, -1, 0};
  const std::vector<std::uint8_t> bytes = modwriter::WriteXm(song);
  const host::import::Imported imported = ImportModule(bytes.data(), bytes.size());
  const ReadSong ext(imported.s3m);
  // Each of the song's orders two S3M ones; the end marker past the song's last.
  EXPECT_EQ(ext.orders, (std::vector<std::uint8_t>{0, 0, 1, 1, 2, 2, 3}));
}

TEST(ImportExtension, InstrumentsMovedIntoNewSlotsTakeTheirExtensionAlong) {
  const std::vector<std::uint8_t> bytes = modwriter::WriteXm(EnvelopedXm());
  std::vector<std::uint8_t> s3m = ImportModule(bytes.data(), bytes.size()).s3m;
  const ReadSong before(s3m);
  host::import::RenumberSongInstruments(s3m, {0, 2, 1, 3});  // swapped, and an empty slot 3
  const ReadSong after(s3m);
  ASSERT_EQ(after.instruments.size(), 3u);
  EXPECT_EQ(std::memcmp(&after.instruments[0], &before.instruments[1], sizeof(SongInstrument)), 0);
  EXPECT_EQ(std::memcmp(&after.instruments[1], &before.instruments[0], sizeof(SongInstrument)), 0);
  EXPECT_EQ(after.instruments[2].Envelope[SongVolumeEnvelope], SongNoEnvelope);
  EXPECT_EQ(after.envelopes.size(), before.envelopes.size());
  ASSERT_EQ(after.cells.size(), before.cells.size());
  for (const auto& [where, entries] : before.cells) {
    ASSERT_TRUE(after.cells.count(where));
    EXPECT_EQ(after.cells.at(where).size(), entries.size());
  }
  // A swap alone writes the block where it was.
  std::vector<std::uint8_t> swapped = ImportModule(bytes.data(), bytes.size()).s3m;
  const std::size_t size = swapped.size();
  host::import::RenumberSongInstruments(swapped, {0, 2, 1});
  EXPECT_EQ(swapped.size(), size);
  const ReadSong inPlace(swapped);
  ASSERT_EQ(inPlace.instruments.size(), 2u);
  EXPECT_EQ(std::memcmp(&inPlace.instruments[0], &before.instruments[1], sizeof(SongInstrument)), 0);
  EXPECT_EQ(inPlace.cells.size(), before.cells.size());
  // An S3M of another tracker's making keeps its own pointer.
  std::vector<std::uint8_t> other = s3m;
  ModuleHeader h;
  std::memcpy(&h, other.data(), sizeof h);
  other[16u * h.Special] = 'X';
  const std::vector<std::uint8_t> kept = other;
  host::import::RenumberSongInstruments(other, {0, 2, 1});
  EXPECT_EQ(other, kept);
}

}  // namespace
