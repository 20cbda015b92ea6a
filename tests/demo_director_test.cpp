// The frame callback's effect director, run on the emulated PC one frame at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo_fixtures.h"
#include "player/player.h"
#include "run_on_machine.h"
#include "test_host.h"
#include "timer/timer.h"

namespace {

// Four told-apart pictures, the gradient, and an instrument table of the given size.
struct Stage {
  // The four pages hold the same zero bytes; PictureNumber tells them apart by address, so they
  // must be separate buffers.
  std::vector<fixture::PageBytes> pages = std::vector<fixture::PageBytes>(4, fixture::MakePage());
  ModuleHeader header{};
  std::vector<InstrumentHeader> instruments;

  // Module and Instruments are set to point into this object, so a Stage must outlive the frames
  // run on it. A second Stage takes the globals over from the first.
  explicit Stage(int instrumentCount = 10) : instruments(static_cast<std::size_t>(instrumentCount)) {
    DemoUnitStart();
    for (int n = 0; n < 4; ++n) {
      Pictures[n].Pixels = pages[n].data();
      // The mask keeps each channel in the 0..63 range of the colour registers. Entry 70 of
      // picture 2 (n = 1) becomes red 71 & 63 = 7, green 210 & 63 = 18, blue 16 + 17 = 33.
      for (int i = 0; i < 256; ++i)
        Pictures[n].Colours.Entry[i] = Rgb{static_cast<std::uint8_t>((i + n) & 63), static_cast<std::uint8_t>((i * 3) & 63),
                                           static_cast<std::uint8_t>((n * 16 + i / 4) & 63)};
    }
    MakeGradientPalette();
    header.InstrumentCount = static_cast<std::uint16_t>(instrumentCount);
    Module = &header;
    Instruments = instruments.data();
    ModuleLoaded = true;
    CurrentOrder = 0;
    CurrentSlot = 1;
    // The retiming test at the end expects this period as the base of slot 1's new countdown.
    TimerSlots[1].Period = 16000;
  }
  // The globals point into members that are about to go, so they are cleared before the next test
  // can follow them.
  ~Stage() {
    ModuleLoaded = false;
    Module = nullptr;
    Instruments = nullptr;
  }
  // Instruments are numbered from 1: hit(10) is element 9. The index is not checked, so n must lie
  // within the table the Stage was built with.
  std::uint8_t& hit(int n) { return instruments[static_cast<std::size_t>(n - 1)].HitVolume; }
};

int PictureNumber(Page p) {
  for (int n = 0; n < 4; ++n)
    if (Pictures[n].Pixels == p) return n + 1;
  return 0;
}

// Compares addresses, not colours, so it shows which palette object the director chose; '-' stands
// for none of the five.
char PaletteName(const Palette* p) {
  if (p == &GradientPalette) return 'g';
  for (int n = 0; n < 4; ++n)
    if (&Pictures[n].Colours == p) return static_cast<char>('1' + n);
  return '-';
}

// One callback, told as mode, picture, palette, flash and rotation: "Z22r0", "S2g!r1".
std::string Frame() {
  FrameCallback();
  std::string s;
  // The mode indexes the letters directly, so it must be 0..2: spark and smear, still picture,
  // zoom.
  s += "SPZ"[EffectMode];
  s += static_cast<char>('0' + PictureNumber(CurrentPicture));
  s += PaletteName(CurrentPalette);
  if (FlashActive) s += '!';
  s += 'r';
  // One digit is enough because the rotation runs through 0, 1 and 2.
  s += static_cast<char>('0' + ColourRotation);
  return s;
}

std::vector<std::string> Frames(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(Frame());
  return v;
}

std::vector<std::string> Repeat(const std::string& s, int n) { return std::vector<std::string>(static_cast<std::size_t>(n), s); }

// The left list is taken by value and appended to, so expected runs of frames can be chained in
// the case table.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

template <typename Body>
void OnMachine(Body body) {
  pc::Machine m;
  // A callback that hangs while waiting for the retrace runs into this limit and fails the check
  // below.
  m.setTimeLimit(pc::secondsToTime(30));
  auto r = RunOnMachine(m, [&] { body(); });
  EXPECT_FALSE(r.timedOut);
}

TEST(Director, OrderRule) {
  OnMachine([] {
    Stage st;
    for (int order : {0, 1, 2}) {
      CurrentOrder = static_cast<std::uint8_t>(order);
      EXPECT_EQ(Frame(), "Z22r0") << order;
    }
    // 3 and 13 are the two ends of the spark-and-smear range, 4 lies inside it.
    for (int order : {3, 4, 13}) {
      CurrentOrder = static_cast<std::uint8_t>(order);
      EXPECT_EQ(Frame(), "S2gr0") << order;
    }
    for (int order : {14, 15, 99}) {
      CurrentOrder = static_cast<std::uint8_t>(order);
      EXPECT_EQ(Frame(), "P44r0") << order;
    }
    // 100..255 keep what the last frame chose, and instruments still act.
    CurrentOrder = 200;
    EXPECT_EQ(Frame(), "P44r0");
    st.hit(10) = 2;
    // The strike lasts two frames. The third still shows picture 3 because order 200 makes no
    // choice of its own to replace it.
    EXPECT_EQ(Frames(3), Repeat("Z33r0", 3));
    EXPECT_EQ(st.hit(10), 0);
    st.hit(1) = 9;
    // Instrument 1 acts for one frame whatever its volume; the second P11 is again the kept
    // choice.
    EXPECT_EQ(Frames(2), Repeat("P11r0", 2));
  });
}

TEST(Director, StrikesCountDownCappedAndLaterRulesWin) {
  struct Case {
    const char* what;
    int order;
    std::vector<std::pair<int, int>> strikes;  // instrument, volume
    std::vector<std::string> want;
  };
  // A volume is lowered by one, then capped, in each frame that shows it. For instrument 7 the cap
  // is 10: 64 becomes 63, then 10, and ten more frames use that up, 11 in all. Instrument 10 caps
  // at 5, which gives 6 frames, and instrument 3 at 1, which gives 2. With 7 and 10 struck
  // together both count at once, so 7 has 11 - 6 = 5 frames left when 10 is spent.
  const std::vector<Case> cases = {
      {"7 at volume 64 zooms picture 2 for 11 frames", 5, {{7, 64}}, Repeat("Z22r0", 11) + Repeat("S2gr0", 2)},
      {"7 at volume 1 for one frame", 5, {{7, 1}}, Repeat("Z22r0", 1) + Repeat("S2gr0", 1)},
      {"7 and 10 together: 3 first, then 2 until 7 is spent", 6, {{7, 64}, {10, 64}},
       Repeat("Z33r0", 6) + Repeat("Z22r0", 5) + Repeat("S2gr0", 1)},
      {"10 caps at 6 frames", 0, {{10, 200}}, Repeat("Z33r0", 6) + Repeat("Z22r0", 1)},
      {"1 shows picture 1 for one frame", 14, {{1, 64}}, {"P11r0", "P44r0"}},
      {"1 wins over 10, which still counts", 3, {{1, 5}, {10, 2}}, {"P11r0", "Z33r0", "S2gr0"}},
      {"3 inverts for two frames", 0, {{3, 64}}, {"Z22!r0", "Z22!r0", "Z22r0"}},
      {"3 at volume 1 inverts once", 0, {{3, 1}}, {"Z22!r0", "Z22r0"}},
      {"3 inverts whatever else shows", 9, {{3, 2}, {1, 1}}, {"P11!r0", "S2g!r0", "S2gr0"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own machine and Stage, so no count or rotation carries over from the case
    // before.
    OnMachine([&] {
      Stage st;
      CurrentOrder = static_cast<std::uint8_t>(c.order);
      for (auto [instrument, volume] : c.strikes) st.hit(instrument) = static_cast<std::uint8_t>(volume);
      EXPECT_EQ(Frames(static_cast<int>(c.want.size())), c.want) << c.what;
    });
  }
}

TEST(Director, CountersLiveInTheHitVolumes) {
  OnMachine([] {
    Stage st;
    CurrentOrder = 5;
    st.hit(7) = 64;
    Frame();
    EXPECT_EQ(st.hit(7), 10);  // 63, capped
    Frame();
    EXPECT_EQ(st.hit(7), 9);
    st.hit(10) = 3;
    st.hit(3) = 7;
    Frame();
    EXPECT_EQ(st.hit(7), 8);  // overridden by 10, still counted
    EXPECT_EQ(st.hit(10), 2);
    // 7 is lowered to 6 and then capped at 1, which leaves one more inverted frame.
    EXPECT_EQ(st.hit(3), 1);
    // A strike of 7 outside orders 3..13 waits; it acts in the first frame of order 3.
    Stage again;
    CurrentOrder = 1;
    // Instruments now points at the second Stage's table, so the strike has to be written through
    // it.
    again.hit(7) = 2;
    EXPECT_EQ(Frames(2), Repeat("Z22r0", 2));
    // The zooms above came from order 1 itself; the count of 2 is untouched.
    EXPECT_EQ(again.hit(7), 2);
    CurrentOrder = 3;
    EXPECT_EQ(Frames(3), (std::vector<std::string>{"Z22r0", "Z22r0", "S2gr0"}));
  });
}

TEST(Director, ColourRotation) {
  OnMachine([] {
    Stage st;
    CurrentOrder = 5;
    st.hit(4) = 9;
    // The strike turns the colours once and is cleared whole: 9 is not a number of frames.
    EXPECT_EQ(Frames(2), (std::vector<std::string>{"S2gr1", "S2gr1"}));
    EXPECT_EQ(st.hit(4), 0);
    // Orders 3 and 4 leave a strike of 4 waiting; orders 7 and 8 step every frame and leave it too.
    CurrentOrder = 4;
    st.hit(4) = 3;
    EXPECT_EQ(Frame(), "S2gr1");
    CurrentOrder = 7;
    // The rotation goes on from 1 and wraps after 2.
    EXPECT_EQ(Frames(3), (std::vector<std::string>{"S2gr2", "S2gr0", "S2gr1"}));
    CurrentOrder = 8;
    EXPECT_EQ(Frame(), "S2gr2");
    EXPECT_EQ(st.hit(4), 3);
    CurrentOrder = 9;
    // Order 9 takes up the strike left waiting since order 4: the rotation steps from 2 to 0 once,
    // then stays.
    EXPECT_EQ(Frames(2), (std::vector<std::string>{"S2gr0", "S2gr0"}));
    EXPECT_EQ(st.hit(4), 0);
    // Orders 0..2 keep the rotation; 14..99 reset it.
    CurrentOrder = 7;
    Frame();
    CurrentOrder = 2;
    EXPECT_EQ(Frame(), "Z22r1");
    CurrentOrder = 14;
    EXPECT_EQ(Frame(), "P44r0");
  });
}

TEST(Director, ColourRegistersCarryTheRotatedAndInvertedPalette) {
  TestHost host;
  std::vector<std::uint8_t> written;  // as the callback reports them
  host.onTrace = [&](const pc::TraceRecord& r) {
    // The values are copied out so that they can be compared after the callback has returned.
    if (const auto* f = std::get_if<pc::TraceFrame>(&r)) written.assign(f->dac, f->dac + f->dacCount);
  };
  pc::Machine m(".", nullptr, &host);
  RunOnMachine(m, [&] {
    Stage st;
    for (int rotation : {0, 1, 2}) {
      for (bool flash : {false, true}) {
        ColourRotation = static_cast<std::int16_t>(rotation);
        // A volume of 1 inverts exactly one frame, so the flash does not leak into the next round.
        st.hit(3) = flash ? 1 : 0;
        CurrentOrder = 0;  // picture 2's palette, rotation kept
        Frame();
        const Palette& p = Pictures[1].Colours;
        ASSERT_EQ(written.size(), 768u);
        for (int i = 0; i < 256; ++i) {
          const std::uint8_t c[3] = {p.Entry[i].Red, p.Entry[i].Green, p.Entry[i].Blue};
          for (int channel = 0; channel < 3; ++channel) {
            // Rotation 1 sends green to the red register, blue to green and red to blue. Entry 70
            // of picture 2, (7, 18, 33), is written as (18, 33, 7), and inverted as (45, 30, 56).
            int v = c[(rotation + channel) % 3];
            if (flash) v = 63 - v;
            ASSERT_EQ(written[3 * i + channel], v) << "rotation " << rotation << " flash " << flash << " entry " << i;
            // The report and the registers are checked separately, since either could be wrong
            // alone.
            ASSERT_EQ(m.vga().dac()[3 * i + channel], v);
          }
        }
      }
    }
  });
}

TEST(Director, MissingInstrumentsAreNeverStruck) {
  OnMachine([] {
    Stage st(5);  // no instruments 7 and 10: the sanitizers see any touch beyond the table
    CurrentOrder = 5;
    st.hit(1) = 1;
    st.hit(3) = 1;
    st.hit(4) = 1;
    // Order 5 is one where instruments 7 and 10 would count, so the missing entries matter here.
    // The three present ones all act in the first frame, and the rotation stays afterwards.
    EXPECT_EQ(Frames(2), (std::vector<std::string>{"P11!r1", "S2gr1"}));
    ModuleLoaded = false;  // no module at all
    Module = nullptr;
    Instruments = nullptr;
    // Without a module the order rule still chooses the effect, and the rotation is kept.
    EXPECT_EQ(Frame(), "S2gr1");
  });
}

TEST(Director, AModuleStoringAHitShowsItInTheFirstFrame) {
  OnMachine([] {
    Stage st;
    st.hit(1) = 0x20;  // byte 42 of the record as the file had it
    EXPECT_EQ(Frame(), "P11r0");
    EXPECT_EQ(Frame(), "Z22r0");
  });
}

TEST(Director, WaitsForTheNextRetraceStartAndRetimesFromIt) {
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(5));
  RunOnMachine(m, [&] {
    Stage st;
    // A timer interrupt during the wait would add port accesses to the log and shift the times
    // measured below.
    m.disableInterrupts();
    // Called in the middle of a retrace: that one passes, the callback ends in the next.
    while (!m.vga().inRetrace(m.now())) m.in8(0x61);
    const std::uint64_t frame = pc::Vga::frameAt(m.now());
    // The timer chip takes a count of 0 as 65536, the start value that the sums below rely on.
    // Loading it before the log is switched on keeps these writes out of the log.
    PitSetCount(0);
    m.enablePortLog(true);
    const std::uint32_t frames = FrameCount;
    const double time = EffectTime;
    FrameCallback();
    m.enablePortLog(false);
    EXPECT_EQ(pc::Vga::frameAt(m.now()), frame + 1);
    EXPECT_EQ(FrameCount, frames + 1);
    EXPECT_EQ(EffectTime, time + 0.7);
    // The latch comes right after bit 3 of the status register rose from 0 to 1.
    const auto& log = m.portLog();
    // Writing 0 to port 0x43 latches counter 0, so this finds the moment when the callback reads
    // the time.
    std::size_t latch = 0;
    while (latch < log.size() && !(log[latch].port == 0x43 && log[latch].write && log[latch].value == 0)) ++latch;
    // The entries around the latch are used below: two status reads before it, two count bytes
    // after it.
    ASSERT_LT(latch + 2, log.size());
    ASSERT_GE(latch, 2u);
    EXPECT_EQ(log[latch - 1].port, 0x3DA);
    EXPECT_NE(log[latch - 1].value & 8, 0);
    EXPECT_EQ(log[latch - 2].value & 8, 0);
    EXPECT_TRUE(m.vga().inRetrace(log[latch].time));
    // The counter is read low byte first, then high byte.
    const std::uint16_t count = static_cast<std::uint16_t>(log[latch + 1].value | log[latch + 2].value << 8);
    // The counter runs down from 65536, so 65536 - count is the ticks already gone. A count of
    // 60000 would give 16000 + 5536 = 21536.
    EXPECT_EQ(TimerSlots[1].Countdown, 16000 + 65536 - count);
    // The ticks since the count was loaded, to the moment of the latch.
    EXPECT_NEAR(65536 - count, static_cast<double>(log[latch].time - log.front().time) / 12, 2);
  });
}

}  // namespace
