// The viewer's notes: each fades two seconds after it was said by the host's clock, whether
// the show plays or stands paused, and a pause says nothing beside the front end's own mark.
#include <gtest/gtest.h>

#include "host/view/viewer.h"

namespace {

view::ShowMap Map() {
  view::ShowMap map;
  map.orderStart = {0, pc::secondsToTime(10)};
  map.end = pc::secondsToTime(100);
  return map;
}

TEST(ViewViewer, NotesFadeByTheClockEvenWhilePausedAndAPauseSaysNothingBesideItsMark) {
  view::Viewer v(Map());
  const auto t0 = view::Viewer::NoteClock::now();
  v.apply({view::Command::Pause}, 300);
  EXPECT_TRUE(v.paused());
  EXPECT_FALSE(v.noteShown()) << v.note();

  // Paused, the frame shown stays at 300: the note still goes after its two seconds.
  v.apply({view::Command::VolumeDown}, 300);
  const auto t1 = view::Viewer::NoteClock::now();
  EXPECT_EQ(v.note(), "volume 90 %");
  EXPECT_TRUE(v.noteShown(t1));
  EXPECT_TRUE(v.noteShown(t0 + std::chrono::milliseconds(1900)));
  EXPECT_FALSE(v.noteShown(t1 + std::chrono::milliseconds(2001)));

  // Resumed: said, and gone in time too.
  v.apply({view::Command::Pause}, 300);
  EXPECT_FALSE(v.paused());
  EXPECT_EQ(v.note(), "playing");
  EXPECT_FALSE(v.noteShown(view::Viewer::NoteClock::now() + std::chrono::milliseconds(2001)));

  // A pause right after a note: the note goes at once, the mark says it.
  v.apply({view::Command::Mute}, 400);
  ASSERT_TRUE(v.noteShown());
  v.apply({view::Command::Pause}, 400);
  EXPECT_FALSE(v.noteShown());
}

}  // namespace
