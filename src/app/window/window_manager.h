// Whether a window manager runs for the window's display: without one, nothing acts on a
// window's requests to be full screen, so the window has to cover the screen itself.
#pragma once

#include <SDL.h>

namespace window {

bool HasWindowManager(SDL_Window* window);

}  // namespace window
