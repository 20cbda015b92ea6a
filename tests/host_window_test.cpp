#include <gtest/gtest.h>

#include <cstdlib>

#include "host/capture/video_encoder.h"
#include "app/window/keys.h"
#include "app/window/window.h"
#include "host_xserver.h"

#if defined(__SANITIZE_ADDRESS__)
// SDL keeps a D-Bus connection for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace {

// Sixteen by ten blocks of 20x20 VGA pixels in different colours, none of them black.
struct Pattern {
  std::array<std::uint8_t, 768> dac{};
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(pc::kScreenBytes);
  Pattern() {
    for (int i = 0; i < 160; ++i) {
      // DAC values have six bits, so each formula stays within 63: red and green reach at most 53,
      // blue runs from 14 to 63. Block 33 (column 1, row 2) gets 11, 18, 32.
      dac[3 * i] = std::uint8_t(8 + (i % 16) * 3);
      dac[3 * i + 1] = std::uint8_t(8 + (i / 16) * 5);
      dac[3 * i + 2] = std::uint8_t(63 - (i * 7) % 50);
    }
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) pixels[y * 320 + x] = std::uint8_t((y / 20) * 16 + x / 20);
  }
  // The frame points into this Pattern, which must outlive any use of it.
  pc::Frame frame() const { return {0, 0, 0x13, pixels.data(), &dac}; }
  std::uint32_t colour(int x, int y) const {
    const std::uint8_t* c = &dac[3 * pixels[y * 320 + x]];
    // Packed as 0xRRGGBB, the layout XServer::Image::at returns, so the two compare directly.
    return std::uint32_t{pc::dacTo8Bits(c[0])} << 16 | std::uint32_t{pc::dacTo8Bits(c[1])} << 8 | pc::dacTo8Bits(c[2]);
  }
};

class WindowTest : public XWindowTest {
 protected:
  // Presents until the X server shows it: mapping a window takes a few round trips.
  XServer::Image Show(window::Window& w, const window::Picture& picture) {
    XServer::Image img;
    // Gives up after 20 rounds, at least a second of waiting, and returns the last shot even if it
    // is black; the callers' size checks then fail.
    for (int i = 0; i < 20; ++i) {
      w.present(picture);
      window::Window::Input in;
      w.poll(in);
      SDL_Delay(50);
      img = x_.screenshot(tmp_ / "shot.ppm");
      if (NonBlack(img).x1 >= 0) break;
    }
    return img;
  }

  // The screenshot holds the pattern at 4:3 in box: each VGA pixel's centre has its colour,
  // and a colour edge blends over at most two screen pixels.
  void ExpectPattern(const XServer::Image& img, const Box& box, const Pattern& p) {
    // NonBlack gives a negative width for an all-black shot, so this stops before the divisions
    // and pixel reads below.
    ASSERT_GT(box.width(), 0);
    // The tolerance amounts to two screen pixels of width: at a height of 720, 958 to 962 pass.
    EXPECT_NEAR(double(box.width()) / box.height(), 4.0 / 3.0, 2.0 / box.height()) << box.width() << "x" << box.height();
    double sx = box.width() / 320.0, sy = box.height() / 200.0;
    int wrong = 0;
    for (int y = 10; y < 200; y += 20)
      for (int x = 10; x < 320; x += 20) {
        // At 960x720 the scales are 3 and 3.6, so VGA pixel (10, 10) is sampled 31 pixels right of
        // and 37 below the box's corner.
        int px = box.x0 + int((x + 0.5) * sx), py = box.y0 + int((y + 0.5) * sy);
        if (img.at(px, py) != p.colour(x, y)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "block centres in the wrong colour";
    // Counts the samples in a run of n that match neither end. The run must begin and end in flat
    // colour, one end on each side of the edge.
    auto blended = [&](int x, int y, int dx, int dy, int n) {
      int count = 0;
      for (int i = 0; i < n; ++i) {
        std::uint32_t c = img.at(x + i * dx, y + i * dy);
        if (c != img.at(x, y) && c != img.at(x + (n - 1) * dx, y + (n - 1) * dy)) ++count;
      }
      return count;
    };
    // Across the edge between blocks 0 and 1, left to right and top to bottom.
    int ex = box.x0 + int(20 * sx), ey = box.y0 + int(20 * sy);
    EXPECT_LE(blended(ex - 6, box.y0 + int(10 * sy), 1, 0, 12), 2);
    EXPECT_LE(blended(box.x0 + int(10 * sx), ey - 6, 0, 1, 12), 2);
  }

  TempDir tmp_;
};

// Both ways of drawing: on the graphics card through the renderer, and the window's own
// pixels through the scaler.
class WindowDrawingTest : public WindowTest, public ::testing::WithParamInterface<window::Window::Drawing> {};

TEST_P(WindowDrawingTest, ShowsTheVgaPictureAtFourToThreeWithSharpPixels) {
  Pattern p;
  const window::Picture picture(p.frame());
  window::Window w(3, GetParam());
  EXPECT_EQ(w.drawing(), GetParam());
  auto img = Show(w, picture);
  Box box = NonBlack(img);
  EXPECT_EQ(box.width(), 960);
  EXPECT_EQ(box.height(), 720);
  ExpectPattern(img, box, p);

  // Wider than 4:3: bars at the sides, the picture still 4:3 and whole.
  SDL_SetWindowSize(w.sdlWindow(), 1100, 600);
  for (int i = 0; i < 10; ++i) {
    window::Window::Input in;
    w.poll(in);
    SDL_Delay(20);
  }
  img = Show(w, picture);
  box = NonBlack(img);
  EXPECT_EQ(box.height(), 600);
  ExpectPattern(img, box, p);
  EXPECT_EQ(w.pictureRect().w, 800);
}

INSTANTIATE_TEST_SUITE_P(Both, WindowDrawingTest,
                         ::testing::Values(window::Window::Drawing::Renderer, window::Window::Drawing::Surface),
                         [](const auto& param) {
                           return param.param == window::Window::Drawing::Renderer ? std::string("Renderer") : std::string("Surface");
                         });

TEST_F(WindowTest, WindowKeysStayWithTheWindowAndClosingIsReported) {
  window::Window w(2);
  auto key = [](SDL_Scancode s, SDL_Keycode k, std::uint16_t mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = s;
    e.key.keysym.sym = k;
    e.key.keysym.mod = mod;
    return e;
  };
  window::Window::Input in;
  w.handle(key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT), in);
  EXPECT_TRUE(w.fullscreen());
  w.handle(key(SDL_SCANCODE_F11, SDLK_F11, 0), in);
  EXPECT_FALSE(w.fullscreen());
  w.handle(key(SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT), in);
  EXPECT_TRUE(in.keys.empty());
  w.handle(key(SDL_SCANCODE_RETURN, SDLK_RETURN, 0), in);
  EXPECT_EQ(in.keys, std::vector<std::uint16_t>{0x1C0D});
  EXPECT_FALSE(in.closed);
  // The viewer's keys are the viewer's, unless every key is to go to the show (--strict).
  in = {};
  w.handle(key(SDL_SCANCODE_SPACE, SDLK_SPACE, 0), in);
  w.handle(key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0), in);
  EXPECT_EQ(in.actions, (std::vector<view::Action>{{view::Command::Pause}, {view::Command::Forward}}));
  EXPECT_TRUE(in.keys.empty());
  w.setViewerKeys(false);
  in = {};
  w.handle(key(SDL_SCANCODE_SPACE, SDLK_SPACE, 0), in);
  w.handle(key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0), in);
  w.handle(key(SDL_SCANCODE_TAB, SDLK_TAB, 0), in);
  w.handle(key(SDL_SCANCODE_F11, SDLK_F11, 0), in);  // the window's own still
  EXPECT_TRUE(in.actions.empty());
  EXPECT_EQ(in.keys, (std::vector<std::uint16_t>{0x3920, 0x4D00, 0x0F09}));
  EXPECT_TRUE(w.fullscreen());
  w.handle(key(SDL_SCANCODE_F11, SDLK_F11, 0), in);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  w.handle(close, in);
  EXPECT_TRUE(in.closed);
}

struct KeyCase {
  SDL_Scancode scancode;
  SDL_Keycode key;
  std::uint16_t mod;
  // Scan code in the high byte, character in the low one: 0x1E61 is scan code 0x1E with 'a'. An
  // int, so that -1 can't equal a 16-bit keystroke.
  int keystroke;  // -1: none
};

TEST(WindowKeys, PcKeystrokesForHostKeys) {
  const KeyCase cases[] = {
      {SDL_SCANCODE_SPACE, SDLK_SPACE, 0, 0x3920},
      {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0x011B},
      {SDL_SCANCODE_A, SDLK_a, 0, 0x1E61},
      {SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, 0x1E41},
      {SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, 0x1E41},
      {SDL_SCANCODE_A, SDLK_a, KMOD_CAPS | KMOD_RSHIFT, 0x1E61},
      {SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, 0x2E03},
      {SDL_SCANCODE_X, SDLK_x, KMOD_LALT, 0x2D00},
      {SDL_SCANCODE_Q, SDLK_a, 0, 0x1071},  // the key's position decides the scan code
      {SDL_SCANCODE_1, SDLK_1, 0, 0x0231},
      {SDL_SCANCODE_0, SDLK_0, KMOD_SHIFT, 0x0B29},
      {SDL_SCANCODE_SLASH, SDLK_SLASH, KMOD_SHIFT, 0x353F},
      {SDL_SCANCODE_F1, SDLK_F1, 0, 0x3B00},
      {SDL_SCANCODE_F10, SDLK_F10, 0, 0x4400},
      {SDL_SCANCODE_UP, SDLK_UP, 0, 0x4800},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, 0x1C0D},
      {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 0x0E08},
      {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, -1},
      {SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT, -1},
      {SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 0, -1},
      {SDL_SCANCODE_VOLUMEUP, SDLK_VOLUMEUP, 0, -1},
  };
  for (const auto& c : cases) {
    auto k = window::KeystrokeFor(c.scancode, c.key, c.mod);
    EXPECT_EQ(k ? int(*k) : -1, c.keystroke) << SDL_GetScancodeName(c.scancode) << " mod " << c.mod;
  }
  EXPECT_TRUE(window::IsFullscreenToggle(SDLK_RETURN, KMOD_RALT));
  EXPECT_TRUE(window::IsFullscreenToggle(SDLK_KP_ENTER, KMOD_LALT));
  EXPECT_TRUE(window::IsFullscreenToggle(SDLK_F11, 0));
  EXPECT_FALSE(window::IsFullscreenToggle(SDLK_RETURN, 0));
}

}  // namespace

// Xvfb has no window manager, so nothing acts on the window's request to be full screen:
// the window itself must cover the screen.
TEST_F(WindowTest, FullScreenCoversTheScreenWithoutAWindowManager) {
  Pattern p;
  const window::Picture picture(p.frame());
  window::Window w(2);
  w.toggleFullscreen();
  Box box = NonBlack(Show(w, picture));
  EXPECT_EQ(box.width(), 1280);
  EXPECT_EQ(box.height(), 960);
  ExpectPattern(Show(w, picture), box, p);

  w.toggleFullscreen();
  box = NonBlack(Show(w, picture));
  EXPECT_EQ(box.width(), 640);
  EXPECT_EQ(box.height(), 480);
}
