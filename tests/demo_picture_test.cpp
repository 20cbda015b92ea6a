// The picture loader on files made here: layout, colours, the page's tail, and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "demo/demo.h"
#include "demo_fixtures.h"
#include "run_on_machine.h"
#include "test_host.h"

namespace {

using fixture::ScratchDir;

// Pixel (x, y) = x + y, so every row is told apart by where it starts.
std::vector<std::uint8_t> Gradient() {
  // The factor 3 gives all 200 rows different first pixels even after wrapping at 256: row 85
  // starts with 255, row 86 with 2. A flipped or shifted picture therefore shows.
  return fixture::TgaBytes([](int x, int y) { return static_cast<std::uint8_t>(x + 3 * y); },
                           [](int i) {
                             if (i == 7) return std::array<std::uint8_t, 3>{0x03, 0x80, 0xFF};  // stored 0xFF, 0x80, 0x03
                             return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i ^ 0xFF),
                                                                static_cast<std::uint8_t>(i * 5)};
                           });
}

struct Loaded {
  pc::RunResult result;
  // Filled with 0xAA, so a tail that the loader failed to clear would not pass for zeros.
  fixture::PageBytes page = fixture::MakePage(0xAA);
  Palette palette{};
  bool exitChainRan = false;
  bool returned = false;  // LoadPicture came back
  int openFiles = -1;
  std::string console;
};

// The exit procedure captures nothing, so it reports through this global; Load resets it before
// each run.
bool g_exitChainRan;

Loaded Load(const ScratchDir& dir, const char* name) {
  Loaded l;
  TestHost console;
  pc::Machine m(dir.path(), nullptr, &console);
  m.setTimeLimit(pc::secondsToTime(1));
  g_exitChainRan = false;
  // A failing LoadPicture ends the program inside the call, so the line after it is reached just
  // on success. What the run left behind is gathered once the machine has stopped.
  l.result = RunOnMachine(m, [&] {
    ExitUnitStart();
    AddExitProc([] { g_exitChainRan = true; });
    LoadPicture(name, l.palette, l.page.data());
    l.returned = true;
  });
  l.exitChainRan = g_exitChainRan;
  l.openFiles = m.dos().openFiles();
  l.console = console.text;
  return l;
}

TEST(Picture, LoadsRowsBottomUpColoursShiftedAndAClearedTail) {
  ScratchDir dir;
  std::vector<std::uint8_t> file = Gradient();
  // 18 bytes of header, 768 of colour map and 64000 of pixels.
  ASSERT_EQ(file.size(), 64786u);
  fixture::WriteFile(dir / "exact.tga", file);
  file.resize(file.size() + 1000, 0x5A);  // beyond what is read
  fixture::WriteFile(dir / "longer.tga", file);
  for (const char* name : {"exact.tga", "longer.tga"}) {
    Loaded l = Load(dir, name);
    EXPECT_TRUE(l.returned) << name;
    EXPECT_EQ(l.result.exitCode, 0);
    EXPECT_EQ(l.openFiles, 0);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) ASSERT_EQ(l.page[y * 320 + x], static_cast<std::uint8_t>(x + 3 * y)) << name;
    for (int o = 64000; o < 65536; ++o) ASSERT_EQ(l.page[o], 0) << o;
    // The 8-bit file values lose their two low bits: 0x03 gives 0, 0x80 gives 32, 0xFF gives 63.
    // Three different results also show that blue and red were not swapped.
    EXPECT_EQ((std::array<int, 3>{l.palette.Entry[7].Red, l.palette.Entry[7].Green, l.palette.Entry[7].Blue}),
              (std::array<int, 3>{0, 32, 63}));
    for (int i = 0; i < 256; ++i) {
      if (i == 7) continue;
      ASSERT_EQ(l.palette.Entry[i].Red, i >> 2) << i;
      ASSERT_EQ(l.palette.Entry[i].Green, (i ^ 0xFF) >> 2) << i;
      // The product wraps at 8 bits before the shift, as it did in the file: for i = 100, 500 &
      // 0xFF = 244, which gives 61.
      ASSERT_EQ(l.palette.Entry[i].Blue, (i * 5 & 0xFF) >> 2) << i;
    }
  }
}

TEST(Picture, AnyFailureEndsThroughTheExitChainSilently) {
  ScratchDir dir;
  std::vector<std::uint8_t> file = Gradient();
  // The lengths cut the file at different places: the last pixel missing, no pixels after header
  // and map (18 + 768 = 786), and an end inside the colour map.
  struct Case {
    const char* name;
    std::size_t length;  // 0: no such file
  } cases[] = {{"missing.tga", 0}, {"onebyteshort.tga", 64785}, {"maponly.tga", 786}, {"tiny.tga", 100}};
  for (const Case& c : cases) {
    if (c.length) fixture::WriteFile(dir / c.name, {file.begin(), file.begin() + static_cast<long>(c.length)});
    Loaded l = Load(dir, c.name);
    EXPECT_EQ(l.result.exitCode, 0) << c.name;
    EXPECT_FALSE(l.result.timedOut) << c.name;
    // Exit code 0 is also what a good load gives, so this flag and the exit chain are what tell a
    // failure apart.
    EXPECT_FALSE(l.returned) << c.name;
    EXPECT_TRUE(l.exitChainRan) << c.name;
    EXPECT_EQ(l.console, "") << c.name;
    EXPECT_EQ(l.openFiles, 0) << c.name;
  }
}

// A picture needs no write access: a read-only file loads. As root the permission bits do
// not stop a read-write open, so the load runs in a child without root's rights.
TEST(Picture, ReadOnlyFileLoads) {
#if !GTEST_HAS_DEATH_TEST
  GTEST_SKIP() << "needs a child process";
#else
  ScratchDir dir("/tmp");
  fixture::WriteFile(dir / "locked.tga", Gradient());
  ::chmod((dir / "locked.tga").c_str(), 0444);
  ::chmod(dir.path().c_str(), 0755);
  // The group is dropped before the user, because afterwards the right to change it is gone. Code
  // 3 marks a failed drop, 1 a failed load. _Exit skips destructors, so the child leaves the
  // directory for the parent to remove.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        Loaded l = Load(dir, "locked.tga");
        bool loaded = l.returned && l.page[0] == 0 && l.page[320] == 3;
        std::_Exit(loaded ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
