/*
 * Holds the last eight VGA frames as ready pixels, draws a picture into an SDL window, and turns
 * SDL events into keystrokes and a close flag. push converts a frame and delayed picks an earlier
 * one, in the format present takes. present measures the window anew, has fitTarget keep the
 * intermediate texture in step, and draws through it when there is one. release frees the SDL
 * objects, for the destructor and for a constructor that fails late.
 */
#include "host/window/window.h"

#include <algorithm>
#include <string>

#include "host/video/video.h"
#include "host/window/keys.h"

namespace window {

void PictureQueue::push(const pc::Frame& frame) {
  // pushed_ counts every frame, so the ninth push reuses slot 0; a pointer from delayed keeps its
  // picture only until its slot comes round.
  auto& out = pictures_[pushed_ % kDepth];
  out.resize(pc::kScreenBytes);
  if (frame.mode != 0x13) {
    std::fill(out.begin(), out.end(), 0xFF000000u);  // text mode has no picture here
  } else {
    std::uint32_t lut[256];
    const auto& dac = *frame.dac;
    for (int i = 0; i < 256; ++i)
      lut[i] = 0xFF000000u | std::uint32_t{video::dacTo8(dac[3 * i])} << 16 |
               std::uint32_t{video::dacTo8(dac[3 * i + 1])} << 8 | video::dacTo8(dac[3 * i + 2]);
    for (int i = 0; i < pc::kScreenBytes; ++i) out[i] = lut[frame.pixels[i]];
  }
  ++pushed_;
}

const std::uint32_t* PictureQueue::delayed(int delay) const {
  delay = std::clamp(delay, 0, kDepth - 1);
  // After three pushes, delay 2 reads slot (3 - 1 - 2) % 8 = 0, the first frame; delay 3 has none
  // yet and gets black.
  if (pushed_ <= static_cast<std::uint64_t>(delay)) return black_.data();
  return pictures_[(pushed_ - 1 - delay) % kDepth].data();
}

namespace {

// The largest 4:3 rectangle in the middle of the area.
SDL_Rect fit43(int w, int h) {
  int pw = w, ph = h;
  // In 1920x1080, 5760 exceeds 4320, so the height rules: pw is 4321 / 3 = 1440 and x is 240. The
  // added 1 and 2 round to the nearest pixel.
  if (std::int64_t{w} * 3 > std::int64_t{h} * 4)
    pw = (h * 4 + 1) / 3;
  else
    ph = (w * 3 + 2) / 4;
  return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

std::string sdlError(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

}  // namespace

Window::Window(int scale) {
  // Presenting must never wait for the display's refresh: the machine runs at 70 Hz on its
  // own clock, and a 60 Hz wait would starve it (and the sound).
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw Unavailable(sdlError("cannot open a window"));

  SDL_DisplayMode desktop;
  int fit = 3;
  // A 1920x1080 desktop allows min(1728 / 320, 972 / 240) = 4, a 1280x960 window; the 3 stands if
  // the desktop's size can't be had.
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0)
    fit = std::max(1, std::min(desktop.w * 9 / 10 / 320, desktop.h * 9 / 10 / 240));
  if (scale > 0) fit = std::min(fit, scale);
  window_ = SDL_CreateWindow("Retrace", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * fit, 240 * fit,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) {
    // The text is taken before SDL is shut down, which could change it. A constructor that throws
    // gets no destructor, so the subsystem is given back here.
    std::string e = sdlError("cannot open a window");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw Unavailable(e);
  }
  SDL_SetWindowMinimumSize(window_, 320, 240);
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_) picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, 200);
  if (!picture_) {
    std::string e = sdlError("cannot draw in the window");
    release();
    throw Unavailable(e);
  }
  SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
  SDL_RendererInfo info;
  targets_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_TARGETTEXTURE);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
}

Window::~Window() { release(); }

void Window::release() {
  if (enlarged_) SDL_DestroyTexture(enlarged_);
  if (picture_) SDL_DestroyTexture(picture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  enlarged_ = picture_ = nullptr;
  renderer_ = nullptr;
  // window_ also marks that the video subsystem is held, so it is cleared only after this test.
  if (window_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  window_ = nullptr;
}

// Sharp pixels at any size: enlarge by whole numbers with nearest samples, then the last
// step to the 4:3 size (less than double) with linear samples, so every VGA pixel comes out
// the same size and only its edges blend.
void Window::fitTarget(int width, int height) {
  // For 1440x1080, kx is 4 and ky 5: a 1280x1000 texture, left to be stretched by 1.125 and 1.08.
  int kx = std::max(1, width / 320), ky = std::max(1, height / 200);
  if (enlarged_ && enlargedW_ == 320 * kx && enlargedH_ == 200 * ky) return;
  if (enlarged_) SDL_DestroyTexture(enlarged_);
  enlarged_ = nullptr;
  if (!targets_) return;
  enlargedW_ = 320 * kx;
  enlargedH_ = 200 * ky;
  enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, enlargedW_, enlargedH_);
  if (enlarged_) SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
}

void Window::present(const std::uint32_t* picture) {
  SDL_UpdateTexture(picture_, nullptr, picture, 320 * 4);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  shown_ = fit43(w, h);
  fitTarget(shown_.w, shown_.h);
  SDL_Texture* source = picture_;
  if (enlarged_ && SDL_SetRenderTarget(renderer_, enlarged_) == 0) {
    SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
    // Drawing has to go back to the window, or the clear below would wipe the enlarged picture.
    SDL_SetRenderTarget(renderer_, nullptr);
    source = enlarged_;
  }
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, source, nullptr, &shown_);
  SDL_RenderPresent(renderer_);
}

void Window::toggleFullscreen() {
  fullscreen_ = !fullscreen_;
  // A refused switch puts the flag back, so the cursor follows the real state.
  if (SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) fullscreen_ = !fullscreen_;
  SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
}

void Window::handle(const SDL_Event& e, Input& input) {
  switch (e.type) {
    case SDL_QUIT: input.closed = true; break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) input.closed = true;
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      // Its contents may be lost; the next present builds it again through fitTarget.
      if (enlarged_) SDL_DestroyTexture(enlarged_);
      enlarged_ = nullptr;
      break;
    case SDL_KEYDOWN:
      if (isFullscreenToggle(e.key.keysym.sym, e.key.keysym.mod)) {
        // Holding the toggle down neither flips again nor sends the PC a key.
        if (!e.key.repeat) toggleFullscreen();
      } else if (auto k = keystrokeFor(e.key.keysym.scancode, e.key.keysym.sym, e.key.keysym.mod)) {
        input.keys.push_back(*k);
      }
      break;
    default: break;
  }
}

void Window::poll(Input& input) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e, input);
}

}  // namespace window
