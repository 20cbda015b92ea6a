// What a key on a host's keyboard stores in the PC's keyboard buffer: the scan code of the
// same key on a PC/AT keyboard in the high byte, its ASCII character (or 0) in the low byte.
// Keys are named by position, as USB HID usages (page 7), which both SDL's scancodes and
// the browser's key codes map to; every front end shares this one table.
#pragma once

#include <cstdint>
#include <optional>

namespace host::keys {

// The usages the table names by range or that front ends test for.
inline constexpr int kA = 0x04, kZ = 0x1D, k1 = 0x1E, k0 = 0x27, kReturn = 0x28, kEscape = 0x29, kF1 = 0x3A,
                     kF10 = 0x43, kF11 = 0x44, kF12 = 0x45, kKeypadEnter = 0x58;

struct Modifiers {
  bool shift = false, ctrl = false, alt = false, capsLock = false;
};

// Nothing for keys that store no keystroke on a PC: Shift, Ctrl, Alt and the lock keys on
// their own, and keys a PC keyboard does not have unless they type a printable ASCII
// character (`typed`, 0 when none), which is then stored alone.
std::optional<std::uint16_t> Keystroke(int usage, char32_t typed, Modifiers mods);

}  // namespace host::keys
