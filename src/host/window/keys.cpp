/*
 * Translates SDL key events into the 16-bit keystrokes a PC's BIOS keyboard buffer holds, scan
 * code in the high byte and character in the low one. pcKey looks up the key's position on a US
 * keyboard, and keystrokeFor then applies Shift, Caps Lock, Alt and Ctrl to what it finds. A
 * separate test recognises the keys that switch full screen. Nothing is stored between calls.
 */
#include "host/window/keys.h"

#include <cctype>

namespace window {

namespace {

// A scan of 0 means the PC has no such key here; a character of 0 means the key types none.
struct PcKey {
  std::uint8_t scan;
  char plain, shifted;
};

// By position, as on a US PC/AT keyboard; Ctrl and Alt combinations follow from these.
PcKey pcKey(SDL_Scancode s) {
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) {
    // Indexed by letter, because scan codes follow the rows of the keyboard and not the alphabet.
    static constexpr std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    char c = static_cast<char>('a' + (s - SDL_SCANCODE_A));
    return {letters[s - SDL_SCANCODE_A], c, static_cast<char>(c - 'a' + 'A')};
  }
  // SDL numbers these keys 1 to 9 and then 0, the order of their scan codes: the 1 key has i = 0
  // and scan 0x02, the 0 key i = 9 and scan 0x0B.
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) {
    static constexpr char shifted[] = "!@#$%^&*()";
    int i = s - SDL_SCANCODE_1;
    return {static_cast<std::uint8_t>(0x02 + i), i == 9 ? '0' : static_cast<char>('1' + i), shifted[i]};
  }
  // F1 gives 0x3B and F10 0x44. The run ends there: F12 has its own case below, and F11 falls to
  // the default.
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10) return {static_cast<std::uint8_t>(0x3B + (s - SDL_SCANCODE_F1)), 0, 0};
  switch (s) {
    case SDL_SCANCODE_ESCAPE: return {0x01, 0x1B, 0x1B};
    case SDL_SCANCODE_MINUS: return {0x0C, '-', '_'};
    case SDL_SCANCODE_EQUALS: return {0x0D, '=', '+'};
    case SDL_SCANCODE_BACKSPACE: return {0x0E, 0x08, 0x08};
    case SDL_SCANCODE_TAB: return {0x0F, 0x09, 0};
    case SDL_SCANCODE_LEFTBRACKET: return {0x1A, '[', '{'};
    case SDL_SCANCODE_RIGHTBRACKET: return {0x1B, ']', '}'};
    case SDL_SCANCODE_RETURN: return {0x1C, 0x0D, 0x0D};
    case SDL_SCANCODE_SEMICOLON: return {0x27, ';', ':'};
    case SDL_SCANCODE_APOSTROPHE: return {0x28, '\'', '"'};
    case SDL_SCANCODE_GRAVE: return {0x29, '`', '~'};
    case SDL_SCANCODE_BACKSLASH: return {0x2B, '\\', '|'};
    case SDL_SCANCODE_NONUSBACKSLASH: return {0x56, '\\', '|'};
    case SDL_SCANCODE_COMMA: return {0x33, ',', '<'};
    case SDL_SCANCODE_PERIOD: return {0x34, '.', '>'};
    case SDL_SCANCODE_SLASH: return {0x35, '/', '?'};
    case SDL_SCANCODE_SPACE: return {0x39, ' ', ' '};
    case SDL_SCANCODE_F12: return {0x86, 0, 0};
    case SDL_SCANCODE_HOME: return {0x47, 0, 0};
    case SDL_SCANCODE_UP: return {0x48, 0, 0};
    case SDL_SCANCODE_PAGEUP: return {0x49, 0, 0};
    case SDL_SCANCODE_LEFT: return {0x4B, 0, 0};
    case SDL_SCANCODE_RIGHT: return {0x4D, 0, 0};
    case SDL_SCANCODE_END: return {0x4F, 0, 0};
    case SDL_SCANCODE_DOWN: return {0x50, 0, 0};
    case SDL_SCANCODE_PAGEDOWN: return {0x51, 0, 0};
    case SDL_SCANCODE_INSERT: return {0x52, 0, 0};
    case SDL_SCANCODE_DELETE: return {0x53, 0, 0};
    case SDL_SCANCODE_KP_DIVIDE: return {0x35, '/', '/'};
    case SDL_SCANCODE_KP_MULTIPLY: return {0x37, '*', '*'};
    case SDL_SCANCODE_KP_MINUS: return {0x4A, '-', '-'};
    case SDL_SCANCODE_KP_PLUS: return {0x4E, '+', '+'};
    case SDL_SCANCODE_KP_ENTER: return {0x1C, 0x0D, 0x0D};
    // Num Lock is not looked at, so the keypad always types digits. It shares scan codes with the
    // cursor keys and differs in the character: keypad 7 gives 0x4737, Home 0x4700.
    case SDL_SCANCODE_KP_7: return {0x47, '7', '7'};
    case SDL_SCANCODE_KP_8: return {0x48, '8', '8'};
    case SDL_SCANCODE_KP_9: return {0x49, '9', '9'};
    case SDL_SCANCODE_KP_4: return {0x4B, '4', '4'};
    case SDL_SCANCODE_KP_5: return {0x4C, '5', '5'};
    case SDL_SCANCODE_KP_6: return {0x4D, '6', '6'};
    case SDL_SCANCODE_KP_1: return {0x4F, '1', '1'};
    case SDL_SCANCODE_KP_2: return {0x50, '2', '2'};
    case SDL_SCANCODE_KP_3: return {0x51, '3', '3'};
    case SDL_SCANCODE_KP_0: return {0x52, '0', '0'};
    case SDL_SCANCODE_KP_PERIOD: return {0x53, '.', '.'};
    default: return {0, 0, 0};
  }
}

}  // namespace

// keystrokeFor knows nothing of this test and would give 0x1C00 for Alt+Enter, so a caller that
// wants the toggle kept from the show has to ask here as well.
bool isFullscreenToggle(SDL_Keycode key, std::uint16_t mod) {
  return key == SDLK_F11 || ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (mod & KMOD_ALT));
}

std::optional<std::uint16_t> keystrokeFor(SDL_Scancode scancode, SDL_Keycode key, std::uint16_t mod) {
  PcKey k = pcKey(scancode);
  if (k.scan == 0) {
    // A key the PC does not have that still types a character: its character alone.
    if (key > 0 && key < 0x7F && std::isprint(static_cast<int>(key))) return static_cast<std::uint16_t>(key);
    // Keys such as F11 or Shift by itself end here, as their SDL key codes lie above the ASCII
    // range.
    return std::nullopt;
  }
  std::uint8_t ascii = static_cast<std::uint8_t>((mod & KMOD_SHIFT) ? k.shifted : k.plain);
  bool letter = scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z;
  // Caps Lock reverses Shift, for letters only: with both, A types 'a', while 1 still types '!'.
  if (letter && (mod & KMOD_CAPS)) ascii = static_cast<std::uint8_t>((mod & KMOD_SHIFT) ? k.plain : k.shifted);
  // Alt is tested first and so wins over Ctrl; the scan code alone then tells the key.
  if (mod & KMOD_ALT) {
    ascii = 0;
  } else if (mod & KMOD_CTRL) {
    // Control characters count from the plain letter, whatever Shift and Caps Lock say: Ctrl+C
    // gives 3, so 0x2E03 with its scan code.
    ascii = letter ? static_cast<std::uint8_t>(k.plain - 'a' + 1) : (scancode == SDL_SCANCODE_RETURN ? 0x0A : 0);
  }
  // Esc comes out as 0x011B, the same keystroke the front end presses when the window is closed.
  return static_cast<std::uint16_t>(k.scan << 8 | ascii);
}

}  // namespace window
