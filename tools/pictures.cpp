#include "pictures.h"
namespace showgen {
Picture titleCard() { return {}; }
Picture spiral() { return {}; }
Picture landscape() { return {}; }
Picture closingCard() { return {}; }
}
