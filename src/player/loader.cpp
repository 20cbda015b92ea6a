// Loading the module: header, order list, instruments, patterns, pan table, and the upload
// of every sample into sound memory.
#include "player/player.h"

ModuleHeader* Module;
std::uint8_t* OrderList;
InstrumentHeader* Instruments;
std::uint8_t* PatternTable[100];
std::uint8_t* PanTable;
std::uint32_t NextSampleAddress;

std::uint16_t LoadedInstrumentCount() { return Instruments && Module ? Module->InstrumentCount : 0; }
