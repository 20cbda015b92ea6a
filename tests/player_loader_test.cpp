// The module loader: what it reads, where the samples land in sound memory, and what it does
// with files that are not modules, are cut short or exceed its tables.
#include "player_fixture.h"

namespace {

using namespace playertest;

// Half-open, so adjoining blocks share a boundary number without repeating an address; from >= to
// gives an empty list.
std::vector<std::uint32_t> Range(std::uint32_t from, std::uint32_t to) {  // [from, to)
  std::vector<std::uint32_t> out;
  for (std::uint32_t a = from; a < to; ++a) out.push_back(a);
  return out;
}

// Appends in place. b must be a different vector from a, because insert may not take its source
// range from the vector it grows.
std::vector<std::uint32_t>& operator+=(std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PlayerLoader, SamplesLieBackToBackBetweenZerosWithTheBiasRemoved) {
  Song m;
  Instrument first = Sample(1000);
  // The middle, bottom and top of the unsigned range, plus a marked last byte. Removing the bias
  // subtracts 128 modulo 256, so these must arrive as 0x00, 0x80, 0x7F and 0x10.
  first.data[0] = 128, first.data[1] = 0, first.data[2] = 255, first.data[999] = 0x90;
  first.hitVolume = 77;  // kept until a note starts
  Instrument adlib = Sample(300);
  adlib.kind = 2;
  adlib.volume = 33;
  Instrument empty = Sample(0);
  Instrument second = Sample(500);
  second.data[0] = 0x10;
  // The order matters: the adlib entry sits between two uploaded ones to show that it takes no
  // sound memory, and the empty one shows that a sample without data still does.
  m.instruments = {first, adlib, empty, second};
  Rig rig(m);
  rig.Run([&] {
    // An ASSERT inside the lambda returns from the lambda only, so the checks on the card after
    // Run are still made.
    ASSERT_TRUE(rig.loaded);
    EXPECT_EQ(Instruments[0].SampleAddress, 10000u);
    // The stored length is the data plus the four leading zeros, 1000 + 4. The four trailing zeros
    // count only towards the next address: 10000 + 4 + 1000 + 4 = 11008.
    EXPECT_EQ(Instruments[0].Length, 1004u);
    EXPECT_EQ(Instruments[0].HitVolume, 77);
    EXPECT_EQ(Instruments[1].DefaultVolume, 33);  // read, not uploaded
    // No four added here: the length of an instrument that is not uploaded stays as the file gives
    // it.
    EXPECT_EQ(Instruments[1].Length, 300u);
    EXPECT_EQ(Instruments[1].SampleAddress, 0u);
    EXPECT_EQ(Instruments[2].SampleAddress, 11008u);
    EXPECT_EQ(Instruments[2].Length, 4u);
    EXPECT_EQ(Instruments[3].SampleAddress, 11016u);
    EXPECT_EQ(Instruments[3].Length, 504u);
    EXPECT_EQ(NextSampleAddress, 11524u);
  });
  // Four zeros, the data, four zeros, in rising order and nothing else.
  std::vector<std::uint32_t> expected = Range(10000, 11008);
  // The empty sample's block, eight zeros. The three ranges join without a gap, and comparing
  // whole vectors also catches an address written twice or out of turn.
  expected += Range(11008, 11016);
  expected += Range(11016, 11524);
  EXPECT_EQ(rig.card->memoryWrites, expected);
  const auto& mem = rig.card->memory;
  // Both ends of each run of zeros; 11008 to 11015 is the whole empty block, and 11520 is 11016 +
  // 4 + 500, just past the second sample's data.
  for (std::uint32_t a : {10000u, 10003u, 11004u, 11007u, 11008u, 11015u, 11520u, 11523u}) EXPECT_EQ(mem[a], 0) << a;
  EXPECT_EQ(mem[10004], 0x00);   // 128
  EXPECT_EQ(mem[10005], 0x80);   // 0
  EXPECT_EQ(mem[10006], 0x7F);   // 255
  EXPECT_EQ(mem[10007], 0x00);   // the silent rest
  EXPECT_EQ(mem[11003], 0x10);   // 0x90, the last byte
  EXPECT_EQ(mem[11020], 0x90);   // 0x10, the second sample's first byte
}

// The markers 254 and 255 must survive in the order list, as they are acted on during play and not
// while loading.
TEST(PlayerLoader, OrdersAndPatternsAreKeptAsStored) {
  Song m;
  m.orders = {1, 254, 2, 255};
  m.patterns = {PackRows({}), std::nullopt, PackRows({{0, {{3, 0x40, 1}}}})};
  Rig rig(m);
  rig.Run([&] {
    ASSERT_TRUE(rig.loaded);
    EXPECT_EQ(std::vector<std::uint8_t>(OrderList, OrderList + 4), m.orders);
    ASSERT_NE(PatternTable[0], nullptr);
    EXPECT_EQ(PatternTable[1], nullptr);  // parapointer 0
    ASSERT_NE(PatternTable[2], nullptr);
    std::vector<std::uint8_t> stored(PatternTable[2], PatternTable[2] + PatternLength[2]);
    // The stored form starts with a 16-bit count, low byte first, that includes its own two bytes.
    // The fixed 0 as high byte holds only while the packed pattern stays below 254 bytes.
    std::vector<std::uint8_t> expected = {std::uint8_t(2 + m.patterns[2]->size()), 0};
    expected.insert(expected.end(), m.patterns[2]->begin(), m.patterns[2]->end());
    EXPECT_EQ(stored, expected);  // the count word included
    EXPECT_EQ(PatternTable[3], nullptr);
  });
}

struct PanCase {
  const char* name;
  std::uint8_t masterVolume, marker;
  std::array<std::uint8_t, 4> first;  // channels 0..3
};

class PlayerPan : public testing::TestWithParam<PanCase> {};

TEST_P(PlayerPan, TableTakesOneOfThreeForms) {
  const PanCase& c = GetParam();
  Song m;
  m.masterVolume = c.masterVolume;
  m.panMarker = c.marker;
  // Two entries carry bits above the low nibble, 0x21 and 0x2F, so a loader that masked the stored
  // values would be noticed.
  m.pan = {0x21, 0x0E, 0x2F, 0x00};
  for (int i = 4; i < 32; ++i) m.pan[i] = static_cast<std::uint8_t>(i);
  Rig rig(m);
  rig.Run([&] {
    EXPECT_EQ((std::array<std::uint8_t, 4>{PanTable[0], PanTable[1], PanTable[2], PanTable[3]}), c.first);
    // 0x21 occurs in neither default form (12 and 3, or 7), so the first expected entry is enough
    // to tell whether the file's own table should be in use for channels 4 to 31 too.
    bool stored = c.first[0] == 0x21;
    for (int i = 4; i < 32; ++i)
      EXPECT_EQ(PanTable[i], stored ? i : (c.masterVolume & 0x80) ? (i % 2 ? 3 : 12) : 7) << i;
  });
}

// Bit 7 of the master volume decides first: without it every channel gets 7, even with marker 252.
// With it, marker 252 takes the file's table, and any other value tried here gives 12 to even
// channels and 3 to odd ones.
INSTANTIATE_TEST_SUITE_P(Forms, PlayerPan,
                         testing::Values(PanCase{"StereoWithMarker", 0xB0, 252, {0x21, 0x0E, 0x2F, 0x00}},
                                         PanCase{"StereoWithoutMarker", 0x80, 0, {12, 3, 12, 3}},
                                         PanCase{"StereoOtherMarker", 0x80, 253, {12, 3, 12, 3}},
                                         PanCase{"Mono", 0x30, 0, {7, 7, 7, 7}},
                                         PanCase{"MonoWithMarker", 0x7F, 252, {7, 7, 7, 7}}),
                         [](const auto& param) { return std::string(param.param.name); });

// Files that are not modules are given up: nothing past the header is read, nothing is
// written to the card, and the caller is told.
TEST(PlayerLoader, GivesUpOnWhatIsNotAModule) {
  std::vector<std::uint8_t> good = OnePattern({{0, {{0, 0x40, 1}}}}).bytes();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  std::vector<Case> cases;
  // Bytes 44 to 47 hold the tag. Each pass spoils one letter in a fresh copy, so all four
  // positions have to be compared.
  for (int at = 44; at < 48; ++at) {
    auto f = good;
    f[at] ^= 0x20;  // "sCRM", "ScRM", ...: case counts
    cases.push_back({"tag", f});
  }
  auto f = good;
  f[47] = 'N';
  cases.push_back({"SCRN", f});
  f = good;
  f[29] = 17;
  cases.push_back({"file type", f});
  // One byte less than the 96-byte header, the longest file that must still count as having none.
  cases.push_back({"short header", std::vector<std::uint8_t>(good.begin(), good.begin() + 95)});
  cases.push_back({"empty file", {}});
  for (const Case& c : cases) {
    Rig rig(c.file);
    rig.Run([&] {
      EXPECT_FALSE(rig.loaded) << c.name;
      EXPECT_FALSE(ModuleLoaded) << c.name;
      EXPECT_EQ(OrderList, nullptr) << c.name;
      EXPECT_EQ(LoadedInstrumentCount(), 0) << c.name;
    });
    EXPECT_TRUE(rig.card->memoryWrites.empty()) << c.name;
  }
}

TEST(PlayerLoader, AMissingFileOrNameIsGivenUpAndTheScratchBufferGivenBack) {
  Rig rig(Song{});
  rig.Run([&] {
    // Starts the unit afresh, so that the flags checked below reflect the two failed loads and not
    // the song the rig was built with.
    PlayerUnitStart();
    // Measured after the start and before the first attempt, so a buffer kept by either load would
    // show up as a smaller figure.
    std::uint32_t free = MaxAvail();
    EXPECT_FALSE(LoadModule("absent.s3m"));
    EXPECT_FALSE(LoadModule(""));
    EXPECT_FALSE(ModuleLoaded);
    EXPECT_EQ(Module, nullptr);
    EXPECT_EQ(MaxAvail(), free);
  });
}

// Once the header is accepted, a file that ends early ends the program through the exit
// procedures, with status 0.
TEST(PlayerLoader, AFileCutShortAfterItsHeaderEndsTheProgram) {
  Song m = OnePattern({{0, {{0, 0x40, 1}}}});
  m.orders = {0, 0, 0, 255};
  std::vector<std::uint8_t> full = m.bytes();
  // Header, four orders, two instrument pointers of two bytes, one pattern pointer and 32 pan
  // bytes: 138. Records start on 16-byte boundaries, so the next line rounds this up to 144.
  std::size_t firstRecord = 96 + 4 + 2 * 2 + 2 + 32;
  firstRecord = (firstRecord + 15) & ~std::size_t{15};
  std::vector<std::vector<std::uint8_t>> files;
  // In the order list, the instrument pointers, the first record, the last sample's data.
  for (std::size_t cut : {std::size_t{98}, std::size_t{101}, firstRecord + 40, full.size() - 1})
    files.emplace_back(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
  Song longer = m;
  longer.patternLength[0] = 60000;  // a pattern whose count word claims more than the file holds
  files.push_back(longer.bytes());
  for (std::size_t i = 0; i < files.size(); ++i) {
    Rig rig(files[i]);
    // Stays false only if the body is never entered, which shows that the program ended during the
    // load that comes before it.
    bool returned = false;
    pc::RunResult r = rig.Run([&] { returned = true; });
    EXPECT_FALSE(returned) << i;
    EXPECT_FALSE(r.timedOut) << i;
    EXPECT_EQ(r.exitCode, 0) << i;
    EXPECT_TRUE(ExitRan) << i;
  }
  // The same bytes uncut load normally, so the endings above are due to the cuts.
  Rig whole(full);
  whole.Run([&] { EXPECT_TRUE(whole.loaded); });
}

TEST(PlayerLoader, SamplesLongerThanTheScratchBufferAreCut) {
  // Exactly the largest size kept, two bytes over it, and a size that no longer fits in 16 bits.
  // All three must give the same result: 65528 bytes of data in a block of 65536.
  for (std::uint32_t size : {65528u, 65530u, 70000u}) {
    Song m;
    Instrument big = Sample(size);
    // A repeating ramp makes the value at any offset predictable, so the place of the cut can be
    // read back from sound memory.
    for (std::uint32_t i = 0; i < size; ++i) big.data[i] = static_cast<std::uint8_t>(i);
    big.loopEnd = size;
    m.instruments = {big, Sample(10)};
    Rig rig(m);
    rig.Run([&] {
      ASSERT_TRUE(rig.loaded);
      EXPECT_EQ(Instruments[0].Length, 65532u) << size;
      EXPECT_EQ(Instruments[1].SampleAddress, 10000u + 65536u) << size;
    });
    const auto& mem = rig.card->memory;
    // Offset 65527 holds 247 in the file, and 247 - 128 = 119 on the card. The next ramp value
    // would arrive as 120, so the 0 expected after it can only be the closing zeros.
    EXPECT_EQ(mem[10004 + 65527], static_cast<std::uint8_t>(65527 % 256 - 128)) << size;
    EXPECT_EQ(mem[10004 + 65528], 0) << size;
  }
}

TEST(PlayerLoader, SamplesBeyondTheCardsMemoryAreLeftOut) {
  Song m;
  // With its eight zeros each of these fills 65,536 bytes exactly, which keeps the addresses below
  // simple multiples.
  for (int i = 0; i < 16; ++i) m.instruments.push_back(Sample(65528));
  m.instruments.push_back(Sample(100));
  Rig rig(m);
  rig.Run([&] {
    ASSERT_TRUE(rig.loaded);
    // Fifteen blocks of 65,536 bytes fit above 10000; the sixteenth would end past 1 MB.
    EXPECT_EQ(Instruments[15].SampleAddress, 10000u + 15 * 65536u);
    // The sample left out still gets an address but does not move the next free one. The small
    // sample after it therefore takes the same place, 993040, and its 100 + 8 bytes fit.
    EXPECT_EQ(Instruments[16].SampleAddress, 10000u + 15 * 65536u);
    EXPECT_EQ(NextSampleAddress, 10000u + 15 * 65536u + 108u);
  });
  for (std::uint32_t a : rig.card->memoryWrites) ASSERT_LT(a, SoundMemorySize);
}

TEST(PlayerLoader, PatternsPastTheTableAreNotRead) {
  Song m;
  m.instruments = {Sample()};
  // Twenty more patterns than the highest index checked below, 99; each holds a single event to
  // keep the file small.
  for (int p = 0; p < 120; ++p) m.patterns.push_back(PackRows({{0, {{0, 0x40, 1}}}}, 1));
  Rig rig(m);
  rig.Run([&] {
    ASSERT_TRUE(rig.loaded);
    EXPECT_NE(PatternTable[99], nullptr);
  });
}

}  // namespace
