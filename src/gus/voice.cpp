// Voice control and the volume ramps: start, pitch, pan, volume, and the card's own ramp
// generator gliding a voice's volume between two bounds.
#include "gus/gus.h"

// Drives the card's voices by selecting one and then writing its registers, so the voice selection
// held by the card is state that every operation here shares and sets afresh. Starting a voice
// loads its addresses while it is halted and then releases it. Volume changes either write the
// volume word at once or hand two bounds and a rate to the card, which does the gliding itself.
// This table turns volumes 0..64 into volume words for those ramps, whose bounds hold only a
// word's high byte: 64 gives 52736, or 0xCE00, hence bound 0xCE.
const std::uint16_t VolumeTable[65] = {
    4096,  28160, 32256, 34432, 36352, 37568, 38528, 39488,  //
    40448, 41184, 41664, 42144, 42624, 43104, 43584, 44064,  //
    44544, 45024, 45280, 45520, 45760, 46000, 46240, 46480,  //
    46720, 46960, 47200, 47440, 47680, 47920, 48160, 48400,  //
    48640, 48880, 49120, 49256, 49376, 49496, 49616, 49736,  //
    49856, 49976, 50096, 50216, 50336, 50456, 50576, 50696,  //
    50816, 50936, 51056, 51176, 51296, 51416, 51536, 51656,  //
    51776, 51896, 52016, 52136, 52256, 52376, 52496, 52616,  //
    52736,
};

namespace {
constexpr unsigned kVoices = 32;
constexpr unsigned kPlayerVoices = 18;  // the player's voices 0..17

// Address registers take bits 19..7 in the high word and bits 6..0 at the top of the low word.
std::uint16_t AddressHigh(std::uint32_t address) { return static_cast<std::uint16_t>((address >> 7) & 0x1FFF); }
// Address 0x12345 splits into 0x0246 for the high register and 0x8A00 here, from its low seven
// bits 0x45.
std::uint16_t AddressLow(std::uint32_t address) { return static_cast<std::uint16_t>((address & 0x7F) << 9); }

// The ramp control is written twice around a settle delay so that it takes hold.
void StartRamp(std::uint8_t direction) {
  GusSetByte(GusRampControl, direction);
  GusDelay();
  GusSetByte(GusRampControl, direction);
}
}  // namespace

bool GusVoiceStopped(std::uint8_t voice) {
  if (GusBase == 0 || voice >= kVoices) return true;  // nothing plays there
  GusSelectVoice(voice);
  PortOut8(GusPorts.RegisterSelect, GusReadBack | GusVoiceControl);
  return (PortIn8(GusPorts.Data8) & 0x01) != 0;
}

void GusSetFrequency(std::uint8_t voice, std::uint16_t word) {
  if (GusBase == 0 || voice >= kVoices) return;
  // Select and write must stay together: an interrupt handler selecting another voice in between
  // would send this word to that voice.
  DisableInterrupts();
  GusSelectVoice(voice);
  GusSetWord(GusFrequency, word);
  EnableInterrupts();
}

void GusSetPan(std::uint8_t voice, std::uint8_t pan) {
  if (GusBase == 0 || voice >= kVoices) return;
  DisableInterrupts();
  GusSelectVoice(voice);
  GusSetByte(GusPan, pan);
  EnableInterrupts();
}

void GusSetVolume(std::uint8_t voice, std::uint16_t volume) {
  if (GusBase == 0 || voice >= kVoices) return;
  DisableInterrupts();
  GusSelectVoice(voice);
  // Halts a running ramp first, which would otherwise carry the volume away from the word written
  // next.
  GusSetByte(GusRampControl, 0x02);
  GusSetWord(GusVolume, volume);
  EnableInterrupts();
}

std::uint16_t GusGetVolume(std::uint8_t voice) {
  if (GusBase == 0 || voice >= kVoices) return 0;  // silence
  DisableInterrupts();
  GusSelectVoice(voice);
  PortOut8(GusPorts.RegisterSelect, GusReadBack | GusVolume);
  std::uint16_t volume = PortIn16(GusPorts.Data16);
  EnableInterrupts();
  return volume;
}

void GusStartVoice(std::uint16_t voice, std::int16_t mode, std::uint32_t start, std::uint32_t loopStart,
                   std::uint32_t end) {
  if (GusBase == 0 || voice >= kVoices) return;
  // Bit 0 is the stopped flag that GusVoiceStopped tests, so it is cleared whatever the caller
  // passes: mode 0x09 becomes 0x08.
  auto control = static_cast<std::uint8_t>(mode & 0xFE);
  DisableInterrupts();
  GusSelectVoice(static_cast<std::uint8_t>(voice));
  GusSetByte(GusVoiceControl, 0x02);
  GusSetWord(GusPositionHigh, AddressHigh(start));
  GusSetWord(GusPositionLow, AddressLow(start));
  GusSetWord(GusLoopStartHigh, AddressHigh(loopStart));
  GusSetWord(GusLoopStartLow, AddressLow(loopStart));
  GusSetWord(GusEndHigh, AddressHigh(end));
  GusSetWord(GusEndLow, AddressLow(end));
  GusSetByte(GusVoiceControl, control);
  GusDelay();
  // The voice may have moved on during the delay, so its position goes back to the start before
  // the control is repeated.
  GusSetWord(GusPositionHigh, AddressHigh(start));
  GusSetWord(GusPositionLow, AddressLow(start));
  GusSetByte(GusVoiceControl, control);
  EnableInterrupts();
}

void GusRamp(std::int16_t voice, std::int16_t from, std::int16_t to, std::uint8_t rate) {
  // The cast makes a negative voice a large number, so one comparison rejects both ends.
  if (GusBase == 0 || static_cast<std::uint16_t>(voice) >= kVoices) return;
  GusSelectVoice(static_cast<std::uint8_t>(voice));
  GusSetByte(GusRampControl, 0x02);
  GusSetWord(GusVolume, static_cast<std::uint16_t>(from << 8));
  GusSetByte(GusRampRate, rate);
  // The bounds go in as lower and upper whatever the direction, which the control byte alone
  // carries. From 0xCE to 0x10 gives start 0x10, end 0xCE and control 0x40.
  bool up = to > from;
  std::int16_t lower = up ? from : to;
  std::int16_t upper = up ? to : from;
  GusSetByte(GusRampEnd, static_cast<std::uint8_t>(upper));
  GusSetByte(GusRampStart, static_cast<std::uint8_t>(lower));
  StartRamp(up ? 0x00 : 0x40);
}

void GusRampToVolume(std::uint8_t voice, std::uint8_t volume, std::uint8_t rate) {
  if (GusBase == 0 || voice >= kPlayerVoices) return;
  GusRampToWord(voice, VolumeTable[volume <= 64 ? volume : 64], rate);
}

void GusRampToWord(std::uint8_t voice, std::uint16_t target, std::uint8_t rate) {
  if (GusBase == 0 || voice >= kVoices) return;
  // The glide begins at the volume the voice has now, read back only to choose the direction.
  std::uint16_t current = GusGetVolume(voice);
  GusSelectVoice(voice);
  GusSetByte(GusRampControl, 0x02);
  GusSetByte(GusRampRate, rate);
  bool down = target < current;
  // Only the bound ahead of the ramp matters, so the one behind it goes to its extreme. The
  // target's low byte is dropped: 49256, or 0xC068, stops at 0xC0.
  GusSetByte(GusRampEnd, down ? 0xFF : static_cast<std::uint8_t>(target >> 8));
  GusSetByte(GusRampStart, down ? static_cast<std::uint8_t>(target >> 8) : 0x00);
  StartRamp(down ? 0x40 : 0x00);
}

void GusFadeOut(std::uint8_t voice, std::uint8_t rate) {
  if (GusBase == 0 || voice >= kVoices) return;
  GusSelectVoice(voice);
  GusSetByte(GusRampControl, 0x02);
  GusSetByte(GusRampRate, rate);
  GusSetByte(GusRampEnd, 0xFF);
  // 0x10 is the high byte of the table's entry for volume 0, so a fade ends where a ramp to volume
  // 0 does.
  GusSetByte(GusRampStart, 0x10);
  StartRamp(0x40);
}
