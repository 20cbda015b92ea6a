// The desktop window: the VGA's picture at 4:3 with sharp pixels in a resizable window,
// full screen on Alt+Enter or F11, and the keys the PC should see.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "host/view/viewer.h"
#include "app/window/overlay_tables.h"
#include "app/window/scaler.h"
#include "pc/vga.h"

namespace window {

// No window or audio device: the message says what failed.
struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Window {
 public:
  // How the picture reaches the screen. The renderer scales on the graphics card; where
  // there is none (a software OpenGL, or SDL's software renderer) the scaler here is both
  // sharper and far cheaper, and writes straight into the window's own pixels.
  enum class Drawing { Automatic, Renderer, Surface };

  // Opens the window at the largest multiple of 320x240 that fits the desktop comfortably,
  // at most `scale` times when given, and at most kSoftwareScale times by default when the
  // processor draws. Throws Unavailable.
  static constexpr int kSoftwareScale = 2;
  explicit Window(int scale = 0, Drawing drawing = Drawing::Automatic);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // With an overlay: laid over the picture.
  void present(const Picture& picture, OverlayTables* overlay = nullptr);
  // An image of the host's own (a message), in the middle of the window on black.
  void present(SDL_Surface& image);

  struct Input {
    std::vector<std::uint16_t> keys;  // keystrokes for the PC, in order
    std::vector<view::Action> actions;  // the viewer's keys, in order
    bool closed = false;              // the window's close button, or the desktop's quit
  };
  // Off: every key but the window's own goes to the show, as on the PC (the show's own
  // rules to the letter).
  void setViewerKeys(bool on) { viewerKeys_ = on; }
  // Takes the window's events; its own keys are handled here and not reported.
  void poll(Input& input);
  void handle(const SDL_Event& event, Input& input);

  // Whole-number scaling: the largest whole multiple of 320x240 that fits, black around;
  // otherwise the largest 4:3 that fits.
  void setWholeScaling(bool on);
  bool wholeScaling() const { return whole_; }
  // Waits up to `ms` for an event (while paused), then takes them all.
  void wait(Input& input, int ms);

  // Full screen by the window manager's means, or, where none runs, a borderless window
  // over the whole screen.
  void toggleFullscreen();
  bool fullscreen() const { return fullscreen_; }
  Drawing drawing() const { return renderer_ ? Drawing::Renderer : Drawing::Surface; }
  SDL_Window* sdlWindow() const { return window_; }
  // Where the picture lies in the window's drawable area, as last presented.
  SDL_Rect pictureRect() const { return shown_; }

 private:
  void presentRendered(const Picture& picture, OverlayTables* overlay);
  void presentSurface(const Picture& picture, OverlayTables* overlay);
  SDL_Rect place(int width, int height) const;
  void fitTarget(int width, int height);
  void dropTargets();
  void release();
  bool coverScreen(bool cover);

  SDL_Window* window_ = nullptr;
  bool fullscreen_ = false;
  bool whole_ = false;
  bool viewerKeys_ = true;
  bool managed_ = true;  // a window manager runs
  SDL_Rect windowed_{};  // where the window was before it covered the screen itself
  SDL_Rect shown_{};

  // Drawing with the renderer.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;   // 320x200, sampled nearest
  SDL_Texture* enlarged_ = nullptr;  // whole multiples of it, sampled linearly to the 4:3 size
  int enlargedW_ = 0, enlargedH_ = 0;
  bool targets_ = false;  // the renderer can draw into textures

  // Drawing into the window's surface.
  SharpScaler scaler_;
  SDL_Surface* surface_ = nullptr;     // the window's, as last seen
  SDL_Surface* staging_ = nullptr;     // 32-bit pixels, when the window's are in another format
};

}  // namespace window
