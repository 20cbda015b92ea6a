// The window and its sound device for a benchmark that plays the show in them.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>

#include "app/window/sound.h"
#include "app/window/window.h"

struct OpenWindow {
  std::unique_ptr<window::Window> window;
  std::unique_ptr<window::Sound> sound;
};

// Nil, after a line on standard error naming `program`, where there is no display or no
// sound device to be had.
inline std::optional<OpenWindow> OpenWindowAndSound(const char* program) {
  try {
    OpenWindow w;
    w.window = std::make_unique<window::Window>();
    w.sound = std::make_unique<window::Sound>();
    return w;
  } catch (const window::Unavailable& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return std::nullopt;
  }
}
