// What the player plays, for those outside it that must know without its state (the checks,
// the import): the voices it takes on the card, and the effect commands it plays.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t ShowVoices = 18;  // the voices the player uses
inline constexpr std::uint8_t SongVoices = 24;  // for a song with the extension

// Effect command numbers: 1 = A .. 26 = Z.
enum : std::uint8_t {
  CmdSpeed = 1,        // A
  CmdJump = 2,         // B
  CmdBreak = 3,        // C
  CmdVolumeSlide = 4,  // D
  CmdPortaDown = 5,    // E
  CmdPortaUp = 6,      // F
  CmdTonePorta = 7,    // G
  CmdVibrato = 8,      // H
  CmdTremor = 9,       // I
  CmdArpeggio = 10,    // J
  CmdVibratoSlide = 11,  // K
  CmdPortaSlide = 12,  // L
  CmdChannelVolume = 13,  // M, only in the song extension's supplements
  CmdChannelSlide = 14,   // N, likewise
  CmdOffset = 15,      // O
  CmdPanSlide = 16,    // P, not played
  CmdRetrig = 17,      // Q
  CmdTremolo = 18,     // R
  CmdSpecial = 19,     // S
  CmdTempo = 20,       // T
  CmdFineVibrato = 21, // U
  CmdGlobalVolume = 22,  // V
  CmdGlobalVolumeSlide = 23,  // W, not played
  CmdPan = 24,         // X
  CmdPanbrello = 25,   // Y, not played
  CmdMidiMacro = 26,   // Z, not played
};

// Whether the player plays a command with its info byte: under the show's own rules (strict)
// only its own set, A, C, D, E, F, O, Q, S8x, SCx and T; a song's also B, G to L, R, U, V, X,
// S1x, S3x, S4x and SBx to SEx.
inline bool PlaysCommand(std::uint8_t command, std::uint8_t info, bool strict) {
  const std::uint8_t x = info >> 4;
  switch (command) {
    case CmdSpeed: case CmdBreak: case CmdVolumeSlide: case CmdPortaDown: case CmdPortaUp: case CmdOffset:
    case CmdRetrig: case CmdTempo:
      return true;
    case CmdSpecial:
      return x == 8 || x == 12 || (!strict && (x == 1 || x == 3 || x == 4 || x == 11 || x == 13 || x == 14));
    case CmdJump: case CmdTonePorta: case CmdVibrato: case CmdTremor: case CmdArpeggio: case CmdVibratoSlide:
    case CmdPortaSlide: case CmdTremolo: case CmdFineVibrato: case CmdGlobalVolume: case CmdPan:
      return !strict;
    default:
      return false;
  }
}
