// A window manager's part in the window's tests: finding a top-level window by its title
// and closing it as a title bar's close button does. Xlib stays in its own file: its macros
// (None, Bool, Status) would collide with the tests' names.
#pragma once

#include <string>

// Whether the X server on display has a top-level window with this title.
bool X11HasWindow(const std::string& display, const std::string& title);
// Sends the window the WM_DELETE_WINDOW request; false when there is no such window.
bool X11CloseWindow(const std::string& display, const std::string& title);
// Sends the window a key's press and release, by its X keysym name ("Right", "space").
bool X11PressKey(const std::string& display, const std::string& title, const std::string& key, bool shift = false);
