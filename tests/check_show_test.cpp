// What the front ends say is wrong with a show, before it runs: each fault a person's own
// show may have, and a show with none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "host/check/check.h"
#include "player_fixture.h"

namespace {

namespace fs = std::filesystem;
using fixture::ScratchDir;
using playertest::Event;
using playertest::PackRows;
using playertest::Song;

// A song that fits the show: orders 0 to 14 at a fast tempo, every effect instrument struck.
Song Fitting() {
  // Each event sits on a channel of its own and the pattern plays once per order, so each of the
  // five instruments is struck 15 times in orders 0 to 14. The Fitting case still expects 7 for
  // instrument 4 and 11 for instrument 7, so its counts are not plain totals of strikes;
  // InstrumentList below does give 15 for instrument 4.
  return playertest::FastSong(PackRows({{0, {Event{0, 0x40, 1}}}, {8, {Event{1, 0x40, 3}}}, {16, {Event{2, 0x40, 4}}},
                                        {24, {Event{3, 0x40, 7}}}, {32, {Event{4, 0x40, 10}}}}));
}

struct Case {
  // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<void(const ScratchDir&)> make;  // the show's folder, from a fitting show
  const char* says;                             // in one of the findings
  // Compared with HasProblem over all the findings, not just the one that holds the text above.
  bool problem;
  bool strict = true;  // by the show's own rules
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. Without
// it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Replaces the show's module. The song is turned into bytes here, so a case changes the Song first
// and calls this last.
void Module(const ScratchDir& d, const Song& s) { fixture::WriteFile(d / "happo.s3m", s.bytes()); }

// Each make starts from a complete, fitting show and spoils one thing, so the finding can be put
// down to that change. Cases that damage the file itself edit the bytes; the others edit the Song
// and let it be packed again.
const Case kCases[] = {
    {"Fitting", [](const ScratchDir&) {},
     "the effects: instrument 1 (title flashes) struck 15 times; instrument 3 (inversions) struck 15 times; instrument 4 "
     "(colour rotation steps) struck 7 times; instrument 7 (zooms of the spiral) struck 11 times; instrument 10 (zooms of "
     "the landscape) struck 15 times",
     false},
    {"ModuleMissing", [](const ScratchDir& d) { fs::remove(d / "happo.s3m"); }, "happo.s3m: missing: the show plays in silence", true},
    {"ModuleEmpty", [](const ScratchDir& d) { fixture::WriteFile(d / "happo.s3m", {}); }, "not an S3M module (0 bytes)", true},
    {"PictureAsModule", [](const ScratchDir& d) { fixture::WriteFile(d / "happo.s3m", fixture::NumberedPicture(1)); },
     "not an S3M module: the show plays in silence", true},
    {"ModuleCutShort",
     [](const ScratchDir& d) {
       // 21,072 bytes less 100 leaves the 20,972 in the message. The cut takes only the tail of
       // the last sample data, hence 1 of 10 samples.
       auto b = Fitting().bytes();
       b.resize(b.size() - 100);
       fixture::WriteFile(d / "happo.s3m", b);
     },
     "cut short: 1 of 10 samples has only part of its data (the file has 20,972 bytes, its headers ask for 21,072): the show "
     "will end while loading",
     true},
    {"SixteenBitSample",
     [](const ScratchDir& d) {
       // The vector counts from 0 and the messages from 1, so this is instrument 2. The fitting
       // song never strikes it, so the finding comes from the sample's flags and not from its
       // being played.
       Song s = Fitting();
       s.instruments[1].flags = 4;
       Module(d, s);
     },
     "instrument 2 has a 16-bit sample: the show takes its bytes as 8-bit, so it plays as noise; retrace-make module makes one "
     "the show plays from it",
     true},
    {"StereoSample",
     [](const ScratchDir& d) {
       Song s = Fitting();
       s.instruments[0].flags = 2;
       Module(d, s);
     },
     "instrument 1 has a stereo sample: the show takes it as mono, so it plays wrong; retrace-make module", true},
    {"ModuleOfAnotherKind",
     [](const ScratchDir& d) {
       // The header of a four-channel MOD takes 1084 bytes and ends with the mark at 1080; a
       // pattern is 64 rows of 4 channels at 4 bytes, 1024 in all. With the rest zero, the order
       // table names only pattern 0 and the samples have no length, so 2,108 bytes are a whole
       // file.
       std::vector<std::uint8_t> mod(1084 + 1024, 0);  // its one pattern whole
       std::copy_n("M.K.", 4, mod.begin() + 1080);
       fixture::WriteFile(d / "happo.s3m", mod);
     },
     "happo.s3m: a MOD module, not an S3M module: the show plays in silence; retrace-make module makes one", true},
    {"ModuleOfAnotherKindCutShort",
     [](const ScratchDir& d) {
       // 108 bytes short of the 2,108 above: the pattern has 916 of its 1024 bytes. The expected
       // advice changes with it, from converting the module to saying that nothing converts it as
       // it is.
       std::vector<std::uint8_t> mod(2000, 0);
       std::copy_n("M.K.", 4, mod.begin() + 1080);
       fixture::WriteFile(d / "happo.s3m", mod);
     },
     "happo.s3m: a MOD module, cut short: 1 of 1 pattern has only part of its data (the file has 2,000 bytes, its headers ask "
     "for 2,108): the show cannot play it, and nothing converts it as it is",
     true},
    {"LooseFiles",
     [](const ScratchDir& d) {
       fs::rename(d / "happo.s3m", d / "song.s3m");
       fs::rename(d / "e.tga", d / "spiral.tga");
     },
     "holds files not of the show's names (song.s3m, spiral.tga): retrace-make show NEW --module SONG --pictures", true},
    {"IgnoredCommands",
     [](const ScratchDir& d) {
       Song s = Fitting();
       // Commands are numbered from A as 1, so 8 is H, 10 is J and 19 is S, whose parameter 0xD3
       // makes it SDx. The expected counts are of cells written in the pattern: H stands in two
       // rows and gives 2x, though the pattern is played at 15 orders.
       s.patterns[0] = PackRows({{0, {Event{0, 0x40, 1, -1, 8, 0x44}}}, {1, {Event{0, -1, 0, -1, 8, 0}}}, {2, {Event{1, 0x40, 2, -1, 10, 0x37}}},
                                 {3, {Event{2, -1, 0, -1, 19, 0xD3}}}});
       Module(d, s);
     },
     "uses commands the player ignores: H (vibrato) 2x, J (arpeggio) 1x, SDx (note delay) 1x", false},
    {"SongEndsEarly",
     [](const ScratchDir& d) {
       Song s = Fitting();
       // 255 is the S3M end mark. Orders 0 to 3 play and the song stops at order 4, a problem by
       // the show's own rules; SongEndsEarlyIsANote has the same song with strict off.
       s.orders = {0, 0, 0, 0, 255};
       Module(d, s);
     },
     "the song ends at order 4, after", true},
    {"SongGoesOnPastTheEnd",
     [](const ScratchDir& d) {
       Song s = Fitting();
       // 27 orders with no end mark, so the song is still playing when order 14 is over.
       s.orders = std::vector<std::uint8_t>(27, 0);
       Module(d, s);
     },
     "the song goes on past order 14; the show ends there", true},
    {"EffectInstrumentsMissing",
     [](const ScratchDir& d) {
       Song s = Fitting();
       // Keeps instruments 1 and 2 only. The pattern has to be replaced too, or its events would
       // still name instruments 3, 4, 7 and 10, which are gone. An effect without its instrument
       // is a note, not a problem.
       s.instruments.resize(2);
       s.patterns[0] = PackRows({{0, {Event{0, 0x40, 1}}}});
       Module(d, s);
     },
     "instrument 1 (title flashes) struck 15 times; instrument 3 (inversions) missing;", false},
    {"ModuleIsAFolder",
     [](const ScratchDir& d) {
       // The file has to go first, since a folder cannot be made under a name already taken.
       fs::remove(d / "happo.s3m");
       fs::create_directory(d / "happo.s3m");
     },
     "happo.s3m: cannot be read (Is a directory): the show plays in silence", true},
    {"PictureIsAFolder",
     [](const ScratchDir& d) {
       // The same fault as in the module, with a worse outcome: without its module the show plays
       // in silence, without a picture it ends while loading.
       fs::remove(d / "e.tga");
       fs::create_directory(d / "e.tga");
     },
     "e.tga: cannot be read (Is a directory): the show will end while loading", true},
    {"PictureMissing", [](const ScratchDir& d) { fs::remove(d / "e.tga"); }, "e.tga: missing: the show will end while loading", true},
    {"PictureShort",
     [](const ScratchDir& d) {
       auto b = fixture::NumberedPicture(2);
       // One byte under the 64,786 the show reads, to hold the check to the exact limit.
       b.resize(64785);
       fixture::WriteFile(d / "e.tga", b);
     },
     "e.tga: 64785 bytes, shorter than the 64,786 the show reads", true},
    {"PictureTopDown",
     [](const ScratchDir& d) {
       auto b = fixture::NumberedPicture(4);
       // Bit 5 of byte 17 in a TGA header says that the rows run from the top down. Nothing else
       // changes, so the header alone must give the fault away.
       b[17] |= 0x20;
       fixture::WriteFile(d / "eludomi.tga", b);
     },
     "eludomi.tga: a TGA with its rows top-down: the show shows it upside down: it shows scrambled", true},
    {"PictureIsAShortPng",
     [](const ScratchDir& d) { fixture::WriteFile(d / "e.tga", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}); },
     "e.tga: a PNG of 10 bytes, shorter than the 64,786 the show reads: the show will end while loading; retrace-make picture "
     "makes one the show reads from it",
     true},
    {"PictureIsAJpeg",
     [](const ScratchDir& d) {
       // Longer than the 64,786 bytes the show reads, so the finding is about the kind of file and
       // not its length, unlike the PNG of 10 bytes above. The three bytes set below are how a
       // JPEG starts.
       std::vector<std::uint8_t> b(70000, 0);
       b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF;
       fixture::WriteFile(d / "e.tga", b);
     },
     "e.tga: a JPEG: it shows scrambled", true},
    {"PictureOfAnotherSize",
     [](const ScratchDir& d) {
       auto b = fixture::NumberedPicture(1);
       b[14] = 240;  // 320x240
       fixture::WriteFile(d / "fistass.tga", b);
     },
     "fistass.tga: a TGA of 320x240 at 8 bits a pixel: it shows scrambled", true},
    // A person's song played in full: its length is worth knowing, not a fault.
    {"SongCommandsPlayed",
     [](const ScratchDir& d) {
       Song s = Fitting();
       // With strict off, H and J count as played, so the two that IgnoredCommands reports go
       // unnamed here and only command 13, M, is left.
       s.patterns[0] = PackRows({{0, {Event{0, 0x40, 1, -1, 8, 0x44}}}, {1, {Event{0, -1, 0, -1, 13, 0x20}}},
                                 {2, {Event{1, 0x40, 2, -1, 10, 0x37}}}});
       Module(d, s);
     },
     "uses commands the player ignores: M (channel volume) 1x", false, false},
    {"SongEndsEarlyIsANote",
     [](const ScratchDir& d) {
       Song s = Fitting();
       s.orders = {0, 0, 0, 0, 255};
       Module(d, s);
     },
     "the song ends at order 4, after 2.6 s; the show ends once its notes have died", false, false},
    {"SongGoesOnPastTheEndIsANote",
     [](const ScratchDir& d) {
       Song s = Fitting();
       s.orders = std::vector<std::uint8_t>(27, 0);
       Module(d, s);
     },
     "the song goes on past order 14, where the show ends", false, false},
    {"SongComesBack",
     [](const ScratchDir& d) {
       Song s = Fitting();
       // Command 2 is B, a jump to the order in its parameter. Order 1 plays this pattern and its
       // row 3 jumps back to order 1, so the end mark at order 2 is never reached and the song
       // goes round for good.
       s.patterns.push_back(PackRows({{3, {Event{0, -1, 0, -1, 2, 1}}}}));
       s.orders = {0, 1, 255};
       Module(d, s);
     },
     "the song comes back to order 1 row 0 after", false, false},
};

// Only carries the parameter. The plain TEST of the same suite name further down does not use this
// class, and the two do not clash because the cases here run under the prefix Shows.
class ShowCheck : public testing::TestWithParam<Case> {};

TEST_P(ShowCheck, SaysWhatIsWrong) {
  const Case& c = GetParam();
  ScratchDir dir;
  dir.WritePictures();
  // The good show has to be in place before make runs: the cases rename, remove or overwrite its
  // files, and writing it afterwards would undo the fault.
  Module(dir, Fitting());
  c.make(dir);
  host::ShowSetup setup(dir.path());
  setup.strict = c.strict;
  const std::vector<host::Finding> findings = host::CheckShow(setup);
  std::string all;
  bool found = false;
  // The text is looked for in one finding at a time, so it cannot match across two. The joined
  // list serves only as the message of a failure.
  for (const host::Finding& f : findings) {
    all += (f.problem ? "problem: " : "note: ") + f.text + "\n";
    if (f.text.find(c.says) != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << all;
  // Covers the whole list, so a case that expects no problem also shows that nothing else in the
  // folder was taken for one.
  EXPECT_EQ(host::HasProblem(findings), c.problem) << all;
}

// Names each run after its case, as in Shows/ShowCheck.SaysWhatIsWrong/Fitting, where gtest would
// otherwise number them.
INSTANTIATE_TEST_SUITE_P(Shows, ShowCheck, testing::ValuesIn(kCases), [](const auto& p) { return std::string(p.param.name); });

// The default show has nothing wrong with it, and a module given by its own name plays with
// the pictures beside it, the default show's filling in for those not there.
TEST(ShowCheck, AModuleFileIsAShowToo) {
  EXPECT_FALSE(host::HasProblem(host::CheckShow(host::ShowSetup(SHOWGEN_SHOW_DIR))));
  ScratchDir dir;
  Module(dir, Fitting());
  fs::rename(dir / "happo.s3m", dir / "tune.s3m");
  host::ShowSetup alone;
  // The folder holds the module and no pictures yet, so the setup takes the default show's folder
  // while file 0, the module, stays the person's own.
  ASSERT_EQ(host::ResolveShow(dir / "tune.s3m", SHOWGEN_SHOW_DIR, alone), "");
  EXPECT_EQ(alone.dir, fs::path(SHOWGEN_SHOW_DIR));
  EXPECT_EQ(host::ShowFile(alone, 0), dir / "tune.s3m");
  dir.WritePictures();
  host::ShowSetup beside;
  ASSERT_EQ(host::ResolveShow(dir / "tune.s3m", SHOWGEN_SHOW_DIR, beside), "");
  // Now that the pictures lie beside the module, the same call settles on the module's folder.
  EXPECT_EQ(beside.dir, dir.path());
  EXPECT_FALSE(host::HasProblem(host::CheckShow(beside)));
  // Three of the four: the default show's fills in for the one not there, and says so.
  fs::remove(dir / "löytö.tga");
  host::ShowSetup three;
  ASSERT_EQ(host::ResolveShow(dir / "tune.s3m", SHOWGEN_SHOW_DIR, three), "");
  EXPECT_EQ(three.dir, dir.path());
  // The choice is made file by file: number 2 is there and comes from the folder, number 3 is not
  // and comes from the default show.
  EXPECT_EQ(host::ShowFile(three, 2), dir / "e.tga");
  EXPECT_EQ(host::ShowFile(three, 3), fs::path(SHOWGEN_SHOW_DIR) / "löytö.tga");
  const std::vector<host::Finding> findings = host::CheckShow(three, false);
  EXPECT_FALSE(host::HasProblem(findings));
  // Stops the test before findings[0] is read from an empty list. Exactly one also means that the
  // line on the effects' instruments, which the Fitting case gets, is absent from this call.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].text, (dir / "löytö.tga").string() + ": not beside the module: the default show's landscape fills in (" +
                                  SHOWGEN_SHOW_DIR + "/löytö.tga)");
  host::ShowSetup none;
  EXPECT_NE(host::ResolveShow(dir / "nothing.s3m", SHOWGEN_SHOW_DIR, none).find("no such show"), std::string::npos);
}

}  // namespace

namespace {

// Every instrument by its name (code page 437, as the tracker stored it) and its strikes in
// a run, the effects' own marked: what a person chooses the effects' instruments by.
TEST(InstrumentList, NamesEachInstrumentWithItsStrikes) {
  ScratchDir dir;
  dir.WritePictures();
  std::vector<std::uint8_t> module = Fitting().bytes();
  auto name = [&](int n, const std::string& text) {
    // An S3M file has a 96-byte header, then the orders, here 16 bytes, then a little-endian word
    // per instrument giving its record's place in units of 16 bytes. For instrument 2 the word is
    // at 114; a value of 0x20 would put the record at 512 and its name, 48 bytes in, at 560. A
    // song with an order list of another length would need another offset.
    const std::size_t record = 16u * (module[96 + 16 + 2 * (n - 1)] | module[96 + 16 + 2 * (n - 1) + 1] << 8);
    std::copy(text.begin(), text.end(), module.begin() + static_cast<std::ptrdiff_t>(record + 48));
  };
  // 0x94 is ö in code page 437 and must come out as the UTF-8 pair C3 B6. The two spaces at the
  // end must be gone from the list.
  name(1, "l\x94yt\x94 kick  ");
  name(2, "bass");
  fixture::WriteFile(dir / "happo.s3m", module);
  const std::vector<std::string> list = host::InstrumentList(host::ShowSetup(dir.path()));
  // All ten instruments are listed, struck or not, with instrument n at index n - 1.
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0], "instrument 1 \"l\xc3\xb6yt\xc3\xb6 kick\": struck 15 times; drives the title flashes");
  EXPECT_EQ(list[1], "instrument 2 \"bass\": never struck");
  // No name was written for this one, so the line has no quotes. Its 15 strikes are all those of
  // the run, where the finding in the Fitting case counts 7.
  EXPECT_EQ(list[3], "instrument 4: struck 15 times; drives the colour rotation steps");
  EXPECT_EQ(list[4], "instrument 5: never struck");

  fixture::WriteFile(dir / "happo.s3m", {1, 2, 3});
  // A module that cannot be read gives an empty list, not an exception.
  EXPECT_TRUE(host::InstrumentList(host::ShowSetup(dir.path())).empty());
}

}  // namespace

namespace {

// What a run's notes say of the effects: each count in words that fit it ("struck 1 time"),
// and for a part of the show (a stretch, a run ended early) what the part held, with no word
// of where the song ends or of instruments "never" struck.
TEST(PlayReport, SaysWhatTheRunOrThePartHeld) {
  ScratchDir dir;
  dir.WritePictures();
  Module(dir, Fitting());
  host::PlayReport report;
  // No show is run here: the rows and notes a player would trace are fed in by hand with their
  // times, so the counts are known, one strike of instrument 1 and two of instrument 3.
  report.record(pc::TraceRow{0, 0, 0}, 0);
  report.record(pc::TraceNote{0, 1, 64, 0, 0, 0, 0, 0, false}, pc::secondsToTime(0.5));
  report.record(pc::TraceNote{0, 3, 64, 0, 0, 0, 0, 0, false}, pc::secondsToTime(0.6));
  report.record(pc::TraceNote{0, 3, 64, 0, 0, 0, 0, 0, false}, pc::secondsToTime(0.7));
  report.record(pc::TraceRow{1, 0, pc::TraceRow::kNoPattern}, pc::secondsToTime(0.8));  // the song ends
  pc::RunResult run;
  run.endTime = pc::secondsToTime(1.25);
  // Stops just before the words for instrument 4, the point where the two reports differ: "never
  // struck" for a whole run, "not struck" for a part.
  const std::string cues = "instrument 1 (title flashes) struck 1 time; instrument 3 (inversions) struck 2 times; instrument 4 "
                           "(colour rotation steps) ";
  auto text = [](const std::vector<host::Finding>& findings) {
    std::string all;
    for (const host::Finding& f : findings) all += f.text + "\n";
    return all;
  };
  const std::string whole = text(report.findings(host::ShowSetup(dir.path()), run));
  EXPECT_NE(whole.find("happo.s3m: the effects: " + cues + "never struck;"), std::string::npos) << whole;
  EXPECT_NE(whole.find("the song ends at order 1"), std::string::npos) << whole;
  // The third argument is the length in seconds that makes this a report on a part. 1.25 lies
  // exactly between two tenths and is expected as 1.2. The same report is asked twice, so the
  // first call must leave its counts as they were.
  const std::string part = text(report.findings(host::ShowSetup(dir.path()), run, 1.25));
  EXPECT_NE(part.find("happo.s3m: the effects in the 1.2 s recorded: " + cues + "not struck;"), std::string::npos) << part;
  EXPECT_EQ(part.find("never"), std::string::npos) << part;
  // The end of the song was recorded above and the whole run reports it, so its absence here comes
  // from asking about a part.
  EXPECT_EQ(part.find("the song ends"), std::string::npos) << part;
}

}  // namespace
