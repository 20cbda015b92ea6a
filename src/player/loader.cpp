// Loading the module: header, order list, instruments, patterns, pan table, and the upload
// of every sample into sound memory.
#include <cstring>

#include "gus/gus.h"
#include "player/player.h"

ModuleHeader* Module;
std::uint8_t* OrderList;
InstrumentHeader* Instruments;
std::uint8_t* PatternTable[MaxPatterns];
std::uint16_t PatternLength[MaxPatterns];
std::uint8_t* PanTable;
std::uint32_t NextSampleAddress;
bool ModuleLoaded;

std::uint16_t LoadedInstrumentCount() { return ModuleLoaded && Instruments ? Module->InstrumentCount : 0; }

namespace {

std::uint16_t File;

// Past the header every read must deliver all it asks for; anything else is fatal.
void ReadAt(std::uint32_t position, void* buffer, std::uint16_t count) {
  std::uint16_t got = 0;
  if (DosSeek(File, position) != 0) RunError(ErrorDiskRead);
  if (DosRead(File, buffer, count, got) != 0 || got != count) RunError(ErrorDiskRead);
}

std::uint16_t ReadWordAt(std::uint32_t position) {
  std::uint8_t b[2];
  ReadAt(position, b, 2);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

void LoadSample(InstrumentHeader& ins, std::uint8_t* scratch) {
  // A longer sample would not fit the scratch buffer: only its first ScratchSize bytes play.
  std::uint32_t n = ins.Length < ScratchSize ? ins.Length : ScratchSize;
  ins.SampleAddress = NextSampleAddress;
  ins.Length = n + 4;
  // A block beyond the card's memory is not uploaded and takes no space; the player leaves
  // such an instrument silent, as it can tell from where its block would end.
  if (static_cast<std::uint64_t>(NextSampleAddress) + n + SampleBlockExtra > SoundMemorySize) return;
  ReadAt(SampleAt(ins), scratch, static_cast<std::uint16_t>(n));
  for (std::uint32_t a = NextSampleAddress; a < NextSampleAddress + 4; ++a) GusPoke(a, 0);
  GusUpload(FarPtr{scratch, 0}, NextSampleAddress + 4, static_cast<std::uint16_t>(n), 128);
  NextSampleAddress += n + SampleBlockExtra;
  for (std::uint32_t a = NextSampleAddress - 4; a < NextSampleAddress; ++a) GusPoke(a, 0);
}

}  // namespace

bool LoadModule(const char* name) {
  auto* scratch = static_cast<std::uint8_t*>(GetMem(ScratchSize));
  auto giveUp = [&](bool opened) {
    if (opened) DosClose(File);
    FreeMem(scratch, ScratchSize);
    return false;
  };
  if (!name || !*name || DosOpen(name, FileReadOnly, File) != 0) return giveUp(false);

  Module = static_cast<ModuleHeader*>(GetMem(sizeof(ModuleHeader)));
  std::uint16_t got = 0;
  if (DosRead(File, Module, sizeof(ModuleHeader), got) != 0 || got != sizeof(ModuleHeader) ||
      !IsS3mHeader(*Module))
    return giveUp(true);

  const ModuleHeader& h = *Module;
  if (h.OrderCount) {
    OrderList = static_cast<std::uint8_t*>(GetMem(h.OrderCount));
    ReadAt(OrderListAt(), OrderList, h.OrderCount);
  }
  const auto instrumentTable = static_cast<std::uint32_t>(InstrumentTableAt(h));
  const auto patternTable = static_cast<std::uint32_t>(PatternTableAt(h));

  PanTable = static_cast<std::uint8_t*>(GetMem(S3mPanBytes));
  if (HasPanTable(h))
    ReadAt(static_cast<std::uint32_t>(PanTableAt(h)), PanTable, S3mPanBytes);
  else
    FillWords(FarPtr{PanTable, 0}, S3mPanBytes / 2, (h.MasterVolume & S3mStereo) ? 0x030C : 0x0707);

  NextSampleAddress = FirstSampleAddress;
  if (h.InstrumentCount) Instruments = static_cast<InstrumentHeader*>(GetMem(sizeof(InstrumentHeader) * h.InstrumentCount));
  for (std::uint32_t n = 0; n < h.InstrumentCount; ++n) {
    std::uint16_t para = ReadWordAt(instrumentTable + 2 * n);
    ReadAt(para * 16u, &Instruments[n], sizeof(InstrumentHeader));
    if (Instruments[n].Kind == KindSampled) LoadSample(Instruments[n], scratch);
  }

  // Patterns beyond the table's 100 entries cannot be named by an order and are not read.
  for (std::uint16_t p = 0; p < h.PatternCount && p < MaxPatterns; ++p) {
    std::uint16_t para = ReadWordAt(patternTable + 2u * p);
    if (para == 0) continue;
    std::uint16_t length = ReadWordAt(para * 16u);
    if (length < 2) continue;  // not even its count word: no rows to play
    PatternTable[p] = static_cast<std::uint8_t*>(GetMem(length));
    PatternLength[p] = length;
    ReadAt(para * 16u, PatternTable[p], length);
  }

  // The song extension, which the show's own rules never read. A module that carries one is a
  // person's song, however it was given (a show's folder too), and never the show's own.
  if (!StrictRules && h.Special != 0) LoadSong(File, h.Special * 16u);
  if (SongExtension) OwnSong = true;

  DosClose(File);
  FreeMem(scratch, ScratchSize);
  ModuleLoaded = true;
  return true;
}
