/*
 * Turns SDL key events into PC keystrokes through the shared table and picks out the full-screen
 * keys, keeping no state between calls.
 */
#include "app/window/keys.h"

#include "host/keys/pc_keys.h"

namespace window {

// SDL's scancodes are the USB HID usages the shared table is keyed by.
static_assert(SDL_SCANCODE_A == host::keys::kA && SDL_SCANCODE_0 == host::keys::k0 &&
              SDL_SCANCODE_F11 == host::keys::kF11 && SDL_SCANCODE_KP_ENTER == host::keys::kKeypadEnter);

namespace {

host::keys::Modifiers Modifiers(std::uint16_t mod) {
  return {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_CAPS) != 0};
}

}  // namespace

bool IsFullscreenToggle(SDL_Keycode key, std::uint16_t mod) {
  return key == SDLK_F11 || ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (mod & KMOD_ALT));
}

std::optional<std::uint16_t> KeystrokeFor(SDL_Scancode scancode, SDL_Keycode key, std::uint16_t mod) {
  // SDL sets bit 30 in the keycodes of keys without a character, so F1 or an arrow gives 0 here,
  // as does Delete (0x7F).
  char32_t typed = key > 0 && key < 0x7F ? static_cast<char32_t>(key) : 0;
  return host::keys::Keystroke(scancode, typed, Modifiers(mod));
}

}  // namespace window
