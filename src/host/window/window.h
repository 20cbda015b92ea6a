// The desktop window: the VGA's picture at 4:3 with sharp pixels in a resizable window,
// full screen on Alt+Enter or F11, and the keys the PC should see.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "pc/vga.h"

namespace window {

// No window or audio device: the message says what failed.
struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Frames as 0xAARRGGBB pixels, 320x200, kept for a few frames so the picture can wait for
// the sound that goes with it.
class PictureQueue {
 public:
  static constexpr int kDepth = 8;
  void push(const pc::Frame& frame);
  // The picture pushed `delay` frames before the newest (black before the first).
  const std::uint32_t* delayed(int delay) const;

 private:
  std::array<std::vector<std::uint32_t>, kDepth> pictures_;
  std::uint64_t pushed_ = 0;
  std::vector<std::uint32_t> black_ = std::vector<std::uint32_t>(pc::kScreenBytes, 0xFF000000u);
};

class Window {
 public:
  // Opens the window at the largest multiple of 320x240 that fits the desktop comfortably
  // (at most scale, when given). Throws Unavailable.
  explicit Window(int scale = 0);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // 320x200 pixels of 0xAARRGGBB, shown at once.
  void present(const std::uint32_t* picture);

  struct Input {
    std::vector<std::uint16_t> keys;  // keystrokes for the PC, in order
    bool closed = false;              // the window's close button, or the desktop's quit
  };
  // Takes the window's events; its own keys are handled here and not reported.
  void poll(Input& input);
  void handle(const SDL_Event& event, Input& input);

  void toggleFullscreen();
  bool fullscreen() const { return fullscreen_; }
  SDL_Window* sdlWindow() const { return window_; }
  // Where the picture lies in the window's drawable area, as last presented.
  SDL_Rect pictureRect() const { return shown_; }

 private:
  void fitTarget(int width, int height);
  void release();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;   // 320x200, sampled nearest
  SDL_Texture* enlarged_ = nullptr;  // whole multiples of it, sampled linearly to the 4:3 size
  int enlargedW_ = 0, enlargedH_ = 0;
  bool targets_ = false;  // the renderer can draw into textures
  bool fullscreen_ = false;
  SDL_Rect shown_{};
};

}  // namespace window
