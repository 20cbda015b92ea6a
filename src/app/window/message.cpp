/*
 * Shows a text in the window until its time is up, a key is pressed, the window is closed or a
 * stop signal arrives. Fontconfig names a monospace font file, SDL_ttf renders the wrapped text
 * from it to a surface, and a loop presents that surface and polls for input.
 */
#include "app/window/message.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "host/run/stop_signals.h"
#include "app/window/window.h"

namespace window {

std::string MonospaceFontFile() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  std::string file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
  if (pattern) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    if (FcPattern* font = FcFontMatch(config, pattern, &result)) {
      FcChar8* name = nullptr;
      // The string belongs to the matched pattern, so it is copied before the pattern is
      // destroyed.
      if (FcPatternGetString(font, FC_FILE, 0, &name) == FcResultMatch) file = reinterpret_cast<const char*>(name);
      FcPatternDestroy(font);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  FcFini();  // nothing else here asks fontconfig: its caches go too
  return file;
}

namespace {

// Declared before the rendering in ShowMessage, so TTF_Quit runs on every return after a
// successful start, once the fonts are closed.
struct TtfLibrary {
  bool ready = TTF_Init() == 0;
  ~TtfLibrary() {
    if (ready) TTF_Quit();
  }
};

// The text at a size that fits about 30 lines of the window's height, wrapped to its width.
SDL_Surface* Render(const std::string& fontFile, const std::string& text, int width, int height) {
  // A height of 720 gives size 24; below 300 it stays at 10, above 1,200 at 40.
  const int size = std::clamp(height / 30, 10, 40);
  std::unique_ptr<TTF_Font, decltype(&TTF_CloseFont)> font(TTF_OpenFont(fontFile.c_str(), size), TTF_CloseFont);
  if (!font) return nullptr;
  return TTF_RenderUTF8_Blended_Wrapped(font.get(), text.c_str(), SDL_Color{0xAA, 0xAA, 0xAA, 0xFF},
                                        static_cast<std::uint32_t>(std::max(1, width * 9 / 10)));
}

}  // namespace

bool ShowMessage(Window& window, const std::string& text, double seconds) {
  const std::string fontFile = MonospaceFontFile();
  if (fontFile.empty()) return false;
  TtfLibrary ttf;
  if (!ttf.ready) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Only a signal that comes after this point ends the message; one caught earlier is already in
  // the count.
  const int signals = host::StopSignals::count();
  std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> lines(nullptr, SDL_FreeSurface);
  int renderedW = 0, renderedH = 0;
  while (std::chrono::steady_clock::now() < until && host::StopSignals::count() == signals) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window.sdlWindow(), &w, &h);
    if (!lines || w != renderedW || h != renderedH) {  // first, and again when the window changes size
      lines.reset(Render(fontFile, text, w, h));
      // Without a surface, as when the font cannot be opened, the caller gets false.
      if (!lines) return false;
      renderedW = w;
      renderedH = h;
    }
    window.present(*lines);
    Window::Input input;
    window.poll(input);
    if (input.closed || !input.keys.empty()) break;
    // The pause holds the loop to at most 50 passes a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace window
