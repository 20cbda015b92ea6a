// --strict on every program: a short song with vibrato in it is a person's song played in
// full without it, and under it is held to the show's own rules (the vibrato ignored, the
// show running on to order 15).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "demo_fixtures.h"
#include "host_tools.h"
#include "player_fixture.h"

#ifdef RETRACE_RECORD
namespace {

namespace fs = std::filesystem;

std::string Program(const char* name) { return (fs::path(RETRACE_RECORD).parent_path() / name).string(); }

struct Said {
  int status = -1;
  std::string text;
};

Said Shell(const std::string& command) {
  Said s;
  s.text = CommandOutput(command + " 2>&1", &s.status);
  return s;
}

TEST(StrictOption, EveryProgramTakesIt) {
  fixture::ScratchDir dir;
  dir.WritePictures();
  playertest::Song song;
  song.speed = 1;
  song.tempo = 255;
  for (int i = 0; i < 10; ++i) song.instruments.push_back(playertest::Sample(2000, 40));
  song.patterns.push_back(playertest::PackRows({{0, {playertest::Event{0, 0x40, 1, -1, 8, 0x44}}}}));
  song.orders = {0, 0, 0, 255};
  fixture::WriteFile(dir / "happo.s3m", song.bytes());
  const std::string show = std::string(" ").append(dir.path().string());

  std::vector<std::string> checks = {Program("retrace-check") + show, Program("retrace-record") + " --check" + show};
#ifdef RETRACE_WINDOW
  checks.push_back(std::string(RETRACE_WINDOW) + " --check" + show);
#endif
  for (const std::string& check : checks) {
    Said full = Shell(check), strict = Shell(check + " --strict");
    EXPECT_EQ(full.status, 0) << check << "\n" << full.text;
    EXPECT_NE(full.text.find("the song ends at order 3"), std::string::npos) << full.text;
    EXPECT_EQ(full.text.find("H (vibrato)"), std::string::npos) << full.text;
    EXPECT_EQ(strict.status, 1) << check << " --strict\n" << strict.text;
    EXPECT_NE(strict.text.find("ignores: H (vibrato) 1x"), std::string::npos) << strict.text;
  }

  std::string pictures;
  for (const char* name : {"fistass.tga", "e.tga", "l\xc3\xb6yt\xc3\xb6.tga", "eludomi.tga"}) pictures.append(" ").append((dir / name).string());
  const std::string make = Program("retrace-make") + " show ";
  const std::string from = " --module " + (dir / "happo.s3m").string() + " --pictures" + pictures;
  EXPECT_EQ(Shell(make + (dir / "full").string() + from).status, 0);
  EXPECT_EQ(Shell(make + (dir / "strict").string() + from + " --strict").status, 1);

  // The song lasts 3 orders of 0.63 s: the show ends with it, or by its own rules at order 15.
  const std::string record = Program("retrace-record") + " --quiet" + show + " --wav ";
  ASSERT_EQ(Shell(record + (dir / "full.wav").string()).status, 0);
  ASSERT_EQ(Shell(record + (dir / "strict.wav").string() + " --strict").status, 0);
  const double full = double(fs::file_size(dir / "full.wav")) / (4 * 48000), strict = double(fs::file_size(dir / "strict.wav")) / (4 * 48000);
  EXPECT_LT(full, 3);
  EXPECT_GT(strict, 9);
}

}  // namespace
#endif
