// Support: pages, block moves and fills, the video mode and colour registers, the exit
// procedures, and every operation on the PC's hardware and its DOS that the show performs.
// Nothing above this header knows how the PC underneath is provided.
#pragma once

#include <cstdint>

#include "report/trace_record.h"

// ---- platform.cpp: the processor, ports, BIOS and DOS ----

using Procedure = void (*)();         // a procedure without arguments (far pointer)
using InterruptHandler = void (*)();  // an interrupt entry (far pointer)

std::uint8_t PortIn8(std::uint16_t port);
void PortOut8(std::uint16_t port, std::uint8_t value);
std::uint16_t PortIn16(std::uint16_t port);
void PortOut16(std::uint16_t port, std::uint16_t value);
// Reads a port until (value & mask) != value, as a tight in/and/cmp/je loop; the last read.
std::uint8_t PortWaitWhile(std::uint16_t port, std::uint8_t mask, std::uint8_t value);

void DisableInterrupts();  // cli
void EnableInterrupts();   // sti
bool InterruptsEnabled();
void RestoreInterrupts(bool enabled);  // popf, as far as the interrupt flag goes
void IdleWait();           // hlt: wait for the next interrupt or other event

// Calls an interrupt handler as pushf and a far call do: its interrupt return restores the
// caller's flags.
void CallInterruptHandler(InterruptHandler handler);

// Interrupt 0x21 functions 0x35 and 0x25.
InterruptHandler DosGetVector(std::uint8_t number);
void DosSetVector(std::uint8_t number, InterruptHandler handler);

// Interrupt 0x10 function 0x00.
void BiosSetVideoMode(std::uint8_t mode);
// A byte of the BIOS data area at segment 0x40.
std::uint8_t BiosDataByte(std::uint16_t offset);
// Graphics memory at segment 0xA000: 65,536 bytes.
std::uint8_t* VideoMemory();
// Whether the screen is seen at all. On the PC a monitor always shows it; an emulated PC
// recording only the sound shows nothing, and drawing there changes nothing heard.
bool ScreenSeen();

// Byte files, names in code page 437. Each returns a DOS error code, 0 for success.
enum : std::uint8_t { FileReadOnly = 0, FileWriteOnly = 1, FileReadWrite = 2 };
std::uint16_t DosOpen(const char* name, std::uint8_t mode, std::uint16_t& handle);
std::uint16_t DosSeek(std::uint16_t handle, std::uint32_t position);
std::uint16_t DosRead(std::uint16_t handle, void* buffer, std::uint16_t count, std::uint16_t& got);
std::uint16_t DosClose(std::uint16_t handle);

// The run-time library's heap: 8-byte granules. GetMem ends the program with run-time error
// 203 when the heap cannot supply the block.
void* GetMem(std::uint32_t size);
void FreeMem(void* block, std::uint32_t size);
std::uint16_t HeapTopOffset();  // offset of the normalised heap top: 0 or 8
std::uint16_t NormalisedOffset(const void* block);  // a heap pointer's offset in its segment, 0..15
std::uint32_t MaxAvail();       // the largest block GetMem can supply now

// Termination: Halt ends with an exit code, RunError with a run-time error (whose exit code
// is the error number). Both run what the exit-handler slot holds first.
[[noreturn]] void Halt(std::uint8_t code);
[[noreturn]] void RunError(std::uint16_t error);
Procedure GetExitHandler();
void SetExitHandler(Procedure handler);

enum : std::uint16_t { ErrorDiskRead = 100, ErrorFileNotOpen = 103, ErrorHeapOverflow = 203 };

// The command line after the program's name (PSP offset 0x81), without its length byte.
const char* CommandTail();

// Console text output.
void ConsoleWrite(const char* text);
void ConsoleWriteLine(const char* text);

// What the show reports for a trace: plain records of numbers (report/trace_record.h), which
// cost nothing on real hardware, where they go nowhere.
using report::TraceDraw;
using report::TraceExitProc;
using report::TraceFrame;
using report::TraceNote;
using report::TraceRecord;
using report::TraceRow;
void TraceEvent(const TraceRecord& record);

// ---- support.cpp: pages, block moves and fills, video mode, colour registers ----

// 65,536 bytes starting at a segment boundary, addressed with 16-bit offsets that wrap.
using Page = std::uint8_t*;

struct Rgb {
  std::uint8_t Red, Green, Blue;  // 6-bit DAC values, 0..63
};
struct Palette {
  Rgb Entry[256];
};
struct Picture {
  Page Pixels;      // 320x200 colour indices, top row first, in the first 64,000 bytes
  Palette Colours;
};

// A segment and a 16-bit offset into it; block moves wrap inside the 64 KB segment.
struct FarPtr {
  std::uint8_t* Segment;
  std::uint16_t Offset;
};

void SupportUnitStart();
void AllocPage(Page& page);
void CopyDwords(FarPtr source, FarPtr destination, std::uint16_t count);
void FillDwords(FarPtr destination, std::uint16_t count, std::uint32_t value);
void FillWords(FarPtr destination, std::uint16_t count, std::uint16_t value);
void SetVideoMode(std::uint8_t mode);
void SetDacColor(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// SetDacColor for count colours from `first` in turn, red, green and blue each.
void SetDacColors(std::uint8_t first, const std::uint8_t* rgb, std::uint16_t count);

// ---- exitproc.cpp: the exit-procedure chain ----

struct ExitEntry {
  Procedure Proc;
  ExitEntry* Next;
};

void ExitUnitStart();
// The name goes into the trace as the procedure is about to run.
void AddExitProc(Procedure proc, const char* name = "other");
