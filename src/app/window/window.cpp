/*
 * Opens an SDL window, shows pictures in it and turns its events into input. The constructor
 * settles on one of two ways to draw: a renderer with a 320x200 texture, or the window's own
 * surface filled by the scaler; present() follows renderer_ from then on. shown_ holds where the
 * last picture went, and surface_ the surface whose bars are already black. Setting surface_ to
 * null is how other methods ask for those bars to be drawn again.
 */
#include "app/window/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/window/keys.h"
#include "app/window/window_manager.h"

namespace window {

namespace {

// The largest 4:3 rectangle in the middle of the area.
SDL_Rect Fit43(int w, int h) {
  // The side that is too long is cut, rounded to the nearest pixel. 1920x1080 gives 1440x1080 at x
  // 240; 1000x1000 gives 1000x750 at y 125.
  int pw = w, ph = h;
  if (std::int64_t{w} * 3 > std::int64_t{h} * 4)
    pw = (h * 4 + 1) / 3;
  else
    ph = (w * 3 + 2) / 4;
  return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

std::string sdlError(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// Whether the renderer draws with the processor: SDL's own, or OpenGL without a graphics card.
bool DrawsInSoftware(SDL_Renderer* renderer) {
  // A renderer that cannot describe itself counts as software.
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  std::string_view name = info.name;
  if (name == "software") return true;
  // The prefix also takes in the OpenGL ES renderers. Those with other names count as drawing on
  // the graphics card.
  if (name.substr(0, 6) != "opengl") return false;
  // The renderer's context is current: ask OpenGL who draws.
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* who = getString ? getString(0x1F01 /* GL_RENDERER */) : nullptr;
  // No answer from OpenGL counts as a graphics card, so the renderer is kept.
  if (!who) return false;
  std::string_view r = reinterpret_cast<const char*>(who);
  for (std::string_view soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
    if (r.find(soft) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// A scale of 0 leaves the size to the desktop; a positive one is an upper limit. The destructor
// does not run when a constructor throws, so each failure below first undoes what was set up.
Window::Window(int scale, Drawing drawing) {
  // Presenting must never wait for the display's refresh: the machine runs at 70 Hz on its
  // own clock, and a 60 Hz wait would starve it (and the sound).
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  // Otherwise SDL would catch SIGINT and SIGTERM itself and turn them into quit events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw Unavailable(sdlError("cannot open a window"));
  // Without a display SDL falls back on drivers that draw nowhere; only take them when asked.
  std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  // The variable may list several drivers, so the one in use is searched for within it.
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if ((driver == "offscreen" || driver == "dummy") && !(asked && std::string_view(asked).find(driver) != std::string_view::npos)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw Unavailable("cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  }

  SDL_DisplayMode desktop;
  // 3 holds when the desktop's size is unknown. Otherwise the window takes at most nine tenths of
  // each side: 1920x1080 gives min(1728 / 320, 972 / 240) = 4, a window of 1280x960.
  int fit = 3;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0)
    fit = std::max(1, std::min(desktop.w * 9 / 10 / 320, desktop.h * 9 / 10 / 240));
  if (scale > 0) fit = std::min(fit, scale);
  window_ = SDL_CreateWindow("Retrace", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * fit, 240 * fit,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) {
    std::string e = sdlError("cannot open a window");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw Unavailable(e);
  }
  SDL_SetWindowMinimumSize(window_, 320, 240);
  // toggleFullscreen() goes by this: without a window manager the window is moved and resized by
  // hand.
  managed_ = HasWindowManager(window_);

  if (drawing != Drawing::Surface) {
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    // Only the automatic choice gives up a software renderer; an explicit Drawing::Renderer keeps
    // it. It is destroyed before the window's surface is asked for, as SDL does not allow both on
    // one window.
    if (renderer_ && drawing == Drawing::Automatic && DrawsInSoftware(renderer_)) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    } else if (renderer_) {
      picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, 200);
      if (!picture_) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
      }
    }
    if (!renderer_ && drawing == Drawing::Renderer) {
      std::string e = sdlError("cannot draw in the window");
      release();
      throw Unavailable(e);
    }
  }
  if (!renderer_ && scale == 0 && fit > kSoftwareScale) {
    // Every pixel drawn by the processor costs time 70 times a second; without a graphics
    // card the window starts at 640x480 (under 5 % of a core) and grows only when asked.
    SDL_SetWindowSize(window_, 320 * kSoftwareScale, 240 * kSoftwareScale);
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  if (renderer_) {
    SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
    SDL_RendererInfo info;
    // Without render targets fitTarget() makes no enlarged texture, and the picture is stretched
    // straight to its place.
    targets_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_TARGETTEXTURE);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
  } else {
    // The window's pixels themselves (shared memory with the X server), not a texture that
    // SDL would draw with OpenGL again.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Asking now makes a failure surface here as an exception; presentSurface() would just return
    // without drawing.
    if (!SDL_GetWindowSurface(window_)) {
      std::string e = sdlError("cannot draw in the window");
      release();
      throw Unavailable(e);
    }
  }
}

Window::~Window() { release(); }

// Textures go before their renderer, and the renderer before its window. The pointers are cleared,
// so a second call does nothing, and the video subsystem is quit only along with a window.
// surface_ belongs to the window and is merely forgotten.
void Window::release() {
  dropTargets();
  if (staging_) SDL_FreeSurface(staging_);
  if (picture_) SDL_DestroyTexture(picture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  staging_ = nullptr;
  picture_ = nullptr;
  renderer_ = nullptr;
  surface_ = nullptr;
  if (window_) {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  window_ = nullptr;
}

void Window::dropTargets() {
  if (enlarged_) SDL_DestroyTexture(enlarged_);
  enlarged_ = nullptr;
  enlargedW_ = enlargedH_ = 0;
}

void Window::present(const Picture& picture, OverlayTables* overlay) {
  if (renderer_)
    presentRendered(picture, overlay);
  else
    presentSurface(picture, overlay);
}

// Whole scaling takes the largest multiple of 320x240 that fits: 1920x1080 gives k = min(6, 4) =
// 4, so 1280x960 at (320, 60). Each VGA column is then exactly k pixels wide, while a row is 1.2 *
// k high, whole only when k is a multiple of 5. An area too small for one step falls back on the
// plain 4:3 fit.
SDL_Rect Window::place(int w, int h) const {
  const int k = std::min(w / 320, h / 240);
  if (!whole_ || k < 1) return Fit43(w, h);
  return {(w - 320 * k) / 2, (h - 240 * k) / 2, 320 * k, 240 * k};
}

void Window::setWholeScaling(bool on) {
  whole_ = on;
  surface_ = nullptr;  // the bars are drawn again with the next picture
}

// Sleeps for at most ms until a first event comes, then takes whatever else is queued without
// waiting.
void Window::wait(Input& input, int ms) {
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, ms)) handle(e, input);
  poll(input);
}

// Shows an image at its own size in the middle of a black window. One larger than the window gets
// a negative offset and is cut off evenly on both sides.
void Window::present(SDL_Surface& image) {
  int w = 0, h = 0;
  if (renderer_) {
    SDL_GetRendererOutputSize(renderer_, &w, &h);
  } else if (SDL_Surface* s = SDL_GetWindowSurface(window_)) {
    w = s->w;
    h = s->h;
  }
  SDL_Rect at{(w - image.w) / 2, (h - image.h) / 2, image.w, image.h};
  if (renderer_) {
    SDL_Texture* t = SDL_CreateTextureFromSurface(renderer_, &image);
    SDL_RenderClear(renderer_);
    // If the texture could not be made, the window still turns black.
    if (t) SDL_RenderCopy(renderer_, t, nullptr, &at);
    SDL_RenderPresent(renderer_);
    if (t) SDL_DestroyTexture(t);
    return;
  }
  SDL_Surface* s = SDL_GetWindowSurface(window_);
  if (!s) return;
  surface_ = nullptr;  // a picture after this draws its bars again
  SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
  SDL_BlitSurface(&image, nullptr, s, &at);
  SDL_UpdateWindowSurface(window_);
}

// On the graphics card, sharp pixels at any size: enlarge by whole numbers with nearest
// samples, then the last step to the 4:3 size (less than double) with linear samples, so
// only the pixels' edges blend.
void Window::fitTarget(int width, int height) {
  // For 1440x1080 this gives 4 and 5: an enlarged texture of 1280x1000, leaving linear steps of
  // 1.125 and 1.08.
  int kx = std::max(1, width / 320), ky = std::max(1, height / 200);
  // The texture is kept as long as the multiples stay the same, so small changes of size cost
  // nothing.
  if (!targets_ || (enlarged_ && enlargedW_ == 320 * kx && enlargedH_ == 200 * ky)) return;
  dropTargets();
  enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 320 * kx, 200 * ky);
  // With enlarged_ null the picture is drawn directly, and the next one tries again.
  if (!enlarged_) return;
  enlargedW_ = 320 * kx;
  enlargedH_ = 200 * ky;
  SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
}

void Window::presentRendered(const Picture& picture, OverlayTables* overlay) {
  void* pixels = nullptr;
  int pitch = 0;
  // When the lock fails, the texture's earlier contents are shown again. A locked texture's old
  // pixels cannot be relied on, so every row is written.
  if (SDL_LockTexture(picture_, nullptr, &pixels, &pitch) == 0) {
    std::array<std::uint32_t, 256> lut = Colours(picture);
    if (overlay) overlay->prepare(lut.data());
    for (int y = 0; y < pc::kScreenHeight; ++y) {
      // SDL's pitch is in bytes and may exceed 320 * 4, so the row is found before the cast to
      // pixels.
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
      const std::uint8_t* src = &picture.pixels[static_cast<std::size_t>(y) * pc::kScreenWidth];
      if (overlay)
        overlay->lay(y, src, lut.data(), row);
      else
        for (int x = 0; x < pc::kScreenWidth; ++x) row[x] = lut[src[x]];
    }
    SDL_UnlockTexture(picture_);
  }
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  // Worked out anew for each picture, so a resize needs no event of its own.
  shown_ = place(w, h);
  fitTarget(shown_.w, shown_.h);
  SDL_Texture* source = picture_;
  if (enlarged_ && SDL_SetRenderTarget(renderer_, enlarged_) == 0) {
    SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
    // Back to the window before clearing; otherwise the clear would wipe the enlarged picture.
    SDL_SetRenderTarget(renderer_, nullptr);
    source = enlarged_;
  }
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, source, nullptr, &shown_);
  SDL_RenderPresent(renderer_);
}

void Window::presentSurface(const Picture& picture, OverlayTables* overlay) {
  // Asked for each time, because SDL replaces the surface when the window is resized.
  SDL_Surface* s = SDL_GetWindowSurface(window_);
  if (!s) return;
  // A new surface (the window was resized): black bars once, then only the picture.
  bool whole = s != surface_ || shown_.x + shown_.w > s->w || shown_.y + shown_.h > s->h ||
               place(s->w, s->h).w != shown_.w || place(s->w, s->h).h != shown_.h;
  if (whole) {
    surface_ = s;
    shown_ = place(s->w, s->h);
    scaler_.resize(shown_.w, shown_.h);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    if (staging_) SDL_FreeSurface(staging_);
    staging_ = nullptr;
    // The scaler writes 0xFFRRGGBB words, which these two formats take as they are. For others it
    // draws into a staging surface, and the blit converts.
    bool direct = s->format->format == SDL_PIXELFORMAT_RGB888 || s->format->format == SDL_PIXELFORMAT_ARGB8888;
    if (!direct) staging_ = SDL_CreateRGBSurfaceWithFormat(0, shown_.w, shown_.h, 32, SDL_PIXELFORMAT_ARGB8888);
  }
  if (staging_) {
    scaler_.scale(picture, static_cast<std::uint32_t*>(staging_->pixels), staging_->pitch / 4, overlay);
    SDL_Rect to = shown_;
    SDL_BlitSurface(staging_, nullptr, s, &to);
  } else {
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    // The picture's top left corner: rows are stepped in bytes, columns in pixels. scale() then
    // counts its pitch in pixels, hence the division by 4.
    auto* origin = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + shown_.y * s->pitch) + shown_.x;
    scaler_.scale(picture, origin, s->pitch / 4, overlay);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  }
  // The bars change only on a full redraw; otherwise just the picture's rectangle is sent.
  if (whole)
    SDL_UpdateWindowSurface(window_);
  else
    SDL_UpdateWindowSurfaceRects(window_, &shown_, 1);
}

void Window::toggleFullscreen() {
  // Flipped first, so both ways of switching read the wanted state, and flipped back if the switch
  // fails. The cursor then follows the state actually reached.
  fullscreen_ = !fullscreen_;
  const bool done = managed_ ? SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0
                             : coverScreen(fullscreen_);
  if (!done) fullscreen_ = !fullscreen_;
  SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
}

bool Window::coverScreen(bool cover) {
  if (!cover) {
    SDL_SetWindowBordered(window_, SDL_TRUE);
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    return true;
  }
  SDL_Rect screen;
  // An unknown display gives a negative index, and the first display is used. The bounds are read
  // before anything is changed, so a failure leaves the window as it was.
  if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &screen) != 0) return false;
  // Saved before the border goes and the size changes, since leaving full screen restores exactly
  // these values.
  SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
  SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
  SDL_SetWindowBordered(window_, SDL_FALSE);
  SDL_SetWindowPosition(window_, screen.x, screen.y);
  SDL_SetWindowSize(window_, screen.w, screen.h);
  SDL_RaiseWindow(window_);
  return true;
}

// Adds to input and never clears it, so what several events bring piles up in order. A key goes to
// the first that claims it: the full-screen toggle, then the viewer's actions, then the keystrokes
// for the show.
void Window::handle(const SDL_Event& e, Input& input) {
  switch (e.type) {
    case SDL_QUIT: input.closed = true; break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) input.closed = true;
      // Uncovered or moved between screens: the bars are drawn again with the next picture.
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) surface_ = nullptr;
      break;
    case SDL_RENDER_TARGETS_RESET:
    // The graphics device has lost the target's contents; the next fitTarget() makes a new one.
    case SDL_RENDER_DEVICE_RESET: dropTargets(); break;
    case SDL_KEYDOWN:
      if (IsFullscreenToggle(e.key.keysym.sym, e.key.keysym.mod)) {
        // A held toggle key is swallowed without switching again, and does not reach the show.
        if (!e.key.repeat) toggleFullscreen();
      } else if (auto a = !viewerKeys_ || (e.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI))
                              ? std::nullopt
                              : view::ActionForKey(e.key.keysym.scancode, (e.key.keysym.mod & KMOD_SHIFT) != 0)) {
        // Viewer actions are tried only while viewerKeys_ is set and no Ctrl, Alt or GUI key is
        // down, so such combinations go on to the keystrokes. Shift is passed along as part of the
        // choice.
        input.actions.push_back(*a);
      } else if (auto k = KeystrokeFor(e.key.keysym.scancode, e.key.keysym.sym, e.key.keysym.mod)) {
        input.keys.push_back(*k);
      }
      break;
    default: break;
  }
}

// Empties the queue and returns at once, even when nothing was waiting.
void Window::poll(Input& input) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e, input);
}

}  // namespace window
