// The sequencer: the player's clock-driven core.
#include "player/player.h"

std::uint8_t CurrentOrder;
