// The effects that move from tick to tick: every tick of a row but its first walks the row
// again, skipping the event data, and advances slides, retriggers and note cuts.
#include "gus/gus.h"
#include "player/player.h"

void ProcessEffects() {
  RowOffset = RowStart;
  for (;;) {
    std::uint8_t e = NextPatternByte();
    if (e == 0) return;
    SkipPatternBytes(static_cast<std::uint16_t>((e & 32 ? 2 : 0) + (e & 64 ? 1 : 0) + (e & 128 ? 2 : 0)));
    std::uint8_t c = e & 31;
    ChannelState& ch = Channels[c];
    std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;

    switch (ch.Command) {
      case CmdVolumeSlide: {
        std::uint8_t v = ch.Volume;
        if (y == 0) v = static_cast<std::uint8_t>(v + x);
        if (x == 0) v = static_cast<std::uint8_t>(v - y);
        ch.Volume = BoundVolume(v);
        GusRampToVolume(ch.Voice, ch.Volume, 12);
        break;
      }
      case CmdPortaDown:  // the fine forms acted on the first tick
        if (ch.Info < 0xE0) {
          ch.NotePeriod = static_cast<std::uint16_t>(ch.NotePeriod + 4 * ch.Info);
          SetChannelFrequency(ch);
        }
        break;
      case CmdPortaUp:
        if (ch.Info < 0xE0) {
          ch.NotePeriod = static_cast<std::uint16_t>(ch.NotePeriod - 4 * ch.Info);
          SetChannelFrequency(ch);
        }
        break;
      case CmdRetrig:
        if (y == ch.RetrigCount) {
          ch.Volume = RetrigVolume(ch.Volume, ch.Info);
          TriggerNote(c, 0);
          ++ch.RetrigCount;
        }
        break;
      case CmdSpecial:  // SCy, note cut: the voice fades but stays with the channel
        if (x == 12 && TickCounter == y) {
          ch.Volume = 0;
          GusFadeOut(ch.Voice, 5);
        }
        break;
      default: break;
    }
  }
}
