// The show's four pictures, drawn in code.
#pragma once

#include "tga_writer.h"

namespace showgen {

Picture titleCard();    // picture 1, "fistass.tga": seen in one-frame flashes
Picture spiral();       // picture 2, "e.tga": zoomed about its centre through the opening
Picture landscape();    // picture 3, "löytö.tga": the contrast, cut in by stabs
Picture closingCard();  // picture 4, "eludomi.tga": the show's name and credits

}  // namespace showgen
