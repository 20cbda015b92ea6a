/*
 * Turns a key position and the modifiers held with it into a 16-bit keystroke. Keystroke looks the
 * position up through PcKeyOf, which gives a scan code and two characters, then lets Shift, Caps
 * Lock, Ctrl and Alt settle the low byte. No state is kept between calls, so the caller passes the
 * modifiers each time.
 */
#include "host/keys/pc_keys.h"

namespace host::keys {

namespace {

// A scan of 0 marks a position the table lacks; a character of 0 means the key has no ASCII value.
struct PcKey {
  std::uint8_t scan;
  char plain, shifted;
};

// By position, as on a US PC/AT keyboard; Ctrl and Alt combinations follow from these.
PcKey PcKeyOf(int u) {
  if (u >= kA && u <= kZ) {
    // Indexed alphabetically, but the codes follow the physical rows, so they can't be computed:
    // 'a' is 0x1E, 'b' 0x30.
    static constexpr std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    char c = static_cast<char>('a' + (u - kA));
    return {letters[u - kA], c, static_cast<char>(c - 'a' + 'A')};
  }
  if (u >= k1 && u <= k0) {
    static constexpr char shifted[] = "!@#$%^&*()";
    // The zero key comes after nine in both numberings: k0 gives i = 9, hence scan 0x0B, '0' and
    // ')'.
    int i = u - k1;
    return {static_cast<std::uint8_t>(0x02 + i), i == 9 ? '0' : static_cast<char>('1' + i), shifted[i]};
  }
  if (u >= kF1 && u <= kF10) return {static_cast<std::uint8_t>(0x3B + (u - kF1)), 0, 0};
  switch (u) {
    case kEscape: return {0x01, 0x1B, 0x1B};
    case 0x2D: return {0x0C, '-', '_'};
    case 0x2E: return {0x0D, '=', '+'};
    case 0x2A: return {0x0E, 0x08, 0x08};  // Backspace
    case 0x2B: return {0x0F, 0x09, 0};     // Tab
    case 0x2F: return {0x1A, '[', '{'};
    case 0x30: return {0x1B, ']', '}'};
    case kReturn: return {0x1C, 0x0D, 0x0D};
    case 0x33: return {0x27, ';', ':'};
    case 0x34: return {0x28, '\'', '"'};
    case 0x35: return {0x29, '`', '~'};
    case 0x31: return {0x2B, '\\', '|'};
    case 0x64: return {0x56, '\\', '|'};  // the key beside left Shift on non-US boards
    case 0x36: return {0x33, ',', '<'};
    case 0x37: return {0x34, '.', '>'};
    case 0x38: return {0x35, '/', '?'};
    case 0x2C: return {0x39, ' ', ' '};
    case kF12: return {0x86, 0, 0};
    // These share scan codes with the keypad digits below; only the low byte tells them apart, 0
    // for Home and '7' for keypad 7.
    case 0x4A: return {0x47, 0, 0};  // Home
    case 0x52: return {0x48, 0, 0};  // Up
    case 0x4B: return {0x49, 0, 0};  // Page Up
    case 0x50: return {0x4B, 0, 0};  // Left
    case 0x4F: return {0x4D, 0, 0};  // Right
    case 0x4D: return {0x4F, 0, 0};  // End
    case 0x51: return {0x50, 0, 0};  // Down
    case 0x4E: return {0x51, 0, 0};  // Page Down
    case 0x49: return {0x52, 0, 0};  // Insert
    case 0x4C: return {0x53, 0, 0};  // Delete
    case 0x54: return {0x35, '/', '/'};
    case 0x55: return {0x37, '*', '*'};
    case 0x56: return {0x4A, '-', '-'};
    case 0x57: return {0x4E, '+', '+'};
    case kKeypadEnter: return {0x1C, 0x0D, 0x0D};
    case 0x5F: return {0x47, '7', '7'};
    case 0x60: return {0x48, '8', '8'};
    case 0x61: return {0x49, '9', '9'};
    case 0x5C: return {0x4B, '4', '4'};
    case 0x5D: return {0x4C, '5', '5'};
    case 0x5E: return {0x4D, '6', '6'};
    case 0x59: return {0x4F, '1', '1'};
    case 0x5A: return {0x50, '2', '2'};
    case 0x5B: return {0x51, '3', '3'};
    case 0x62: return {0x52, '0', '0'};
    case 0x63: return {0x53, '.', '.'};
    default: return {0, 0, 0};
  }
}

}  // namespace

std::optional<std::uint16_t> Keystroke(int usage, char32_t typed, Modifiers mods) {
  PcKey k = PcKeyOf(usage);
  if (k.scan == 0) {
    // Stored with a high byte of 0, and the modifiers play no part.
    if (typed >= 0x20 && typed < 0x7F) return static_cast<std::uint16_t>(typed);
    return std::nullopt;
  }
  std::uint8_t ascii = static_cast<std::uint8_t>(mods.shift ? k.shifted : k.plain);
  bool letter = usage >= kA && usage <= kZ;
  // Caps Lock reverses Shift for letters only, so both together give lower case.
  if (letter && mods.capsLock) ascii = static_cast<std::uint8_t>(mods.shift ? k.plain : k.shifted);
  // Tested before Ctrl, so Alt wins when both are held: Alt+A gives 0x1E00.
  if (mods.alt) {
    ascii = 0;
  } else if (mods.ctrl) {
    // Works from the plain letter, so Shift and Caps Lock make no difference: Ctrl+C gives 3,
    // stored as 0x2E03.
    ascii = letter ? static_cast<std::uint8_t>(k.plain - 'a' + 1) : (usage == kReturn ? 0x0A : 0);
  }
  return static_cast<std::uint16_t>(k.scan << 8 | ascii);
}

}  // namespace host::keys
