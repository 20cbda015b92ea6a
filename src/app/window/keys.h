// What a key on the host's keyboard stores in the PC's keyboard buffer: the scan code of the
// same key on a PC/AT keyboard in the high byte, its ASCII character (or 0) in the low byte.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

namespace window {

// Nothing for keys that store no keystroke on a PC: Shift, Ctrl, Alt and the lock keys on
// their own, and keys a PC keyboard does not have.
std::optional<std::uint16_t> KeystrokeFor(SDL_Scancode scancode, SDL_Keycode key, std::uint16_t mod);

// The window's own keys, which the show never sees: Alt+Enter and F11.
bool IsFullscreenToggle(SDL_Keycode key, std::uint16_t mod);

}  // namespace window
