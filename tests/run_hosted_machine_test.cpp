// Keys a person presses reach the keyboard buffer only at the next displayed frame, each
// once, in the order pressed.
#include <gtest/gtest.h>

#include <vector>

#include "host/run/hosted_machine.h"
#include "pc/bios.h"

namespace {

std::vector<std::uint16_t> Buffered(pc::Machine& m) {
  std::vector<std::uint16_t> keys;
  for (std::uint16_t at = m.bios().word(pc::Bios::kKeyHead); at != m.bios().word(pc::Bios::kKeyTail);) {
    keys.push_back(m.bios().word(at));
    at = at + 2 == pc::Bios::kKeyBufferEnd ? pc::Bios::kKeyBufferStart : static_cast<std::uint16_t>(at + 2);
  }
  return keys;
}

TEST(HostedMachine, KeysWaitForTheFrameAndArriveOnceInOrder) {
  pc::Machine m;
  host::HostedMachine hosted;
  hosted.watch(m);
  hosted.press(0x1E61);  // a
  hosted.press();        // the space bar
  hosted.press(0x011B);  // Esc
  EXPECT_TRUE(Buffered(m).empty()) << "nothing before the frame";
  hosted.pressQueued();
  EXPECT_EQ(Buffered(m), (std::vector<std::uint16_t>{0x1E61, 0x3920, 0x011B}));
  hosted.pressQueued();
  EXPECT_EQ(Buffered(m).size(), 3u) << "each key once";
}

}  // namespace
