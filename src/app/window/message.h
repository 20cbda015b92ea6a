// Why the show could not play, in the window itself: a person who started it from a file
// manager sees no standard error.
#pragma once

#include <string>

#include "app/window/window.h"

namespace window {

// Shows the text, wrapped to the window, until a key, the window's closing, a stop signal,
// or `seconds` pass. False at once when there is no font to write it with.
bool ShowMessage(Window& window, const std::string& text, double seconds);

// The file of the system's monospaced font, or nothing.
std::string MonospaceFontFile();

}  // namespace window
