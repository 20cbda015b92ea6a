// The show's platform operations, carried out on the current emulated machine.
#include <cstring>

#include "pc/machine.h"
#include "support/support.h"

namespace {
// Each wrapper looks up the current machine again on every call, so nothing here holds state and a
// call acts on whichever machine is current at that moment. DOS results are narrowed to plain
// 16-bit codes for the caller.
pc::Machine& M() { return pc::Machine::current(); }
}

std::uint8_t PortIn8(std::uint16_t port) { return M().in8(port); }
void PortOut8(std::uint16_t port, std::uint8_t value) { M().out8(port, value); }
std::uint16_t PortIn16(std::uint16_t port) { return M().in16(port); }
void PortOut16(std::uint16_t port, std::uint16_t value) { M().out16(port, value); }
std::uint8_t PortWaitWhile(std::uint16_t port, std::uint8_t mask, std::uint8_t value) {
  return M().pollIn8(port, mask, value);
}
// SetDacColors' loop of port writes, in one call.
void DacWriteColours(std::uint8_t first, const std::uint8_t* rgb, std::uint16_t count) {
  M().writeDacColours(first, rgb, count);
}

void DisableInterrupts() { M().disableInterrupts(); }
void EnableInterrupts() { M().enableInterrupts(); }
bool InterruptsEnabled() { return M().interruptsEnabled(); }
// Sets the flag either way, so code entered with interrupts off leaves them off, which a plain
// EnableInterrupts would not.
void RestoreInterrupts(bool enabled) { M().setInterruptFlag(enabled); }
void IdleWait() { M().idle(); }

// Only the interrupt flag is kept. TimerHandler chains to the BIOS clock through here after
// Schedule has turned interrupts on, so they are on again afterwards whatever the handler did.
void CallInterruptHandler(InterruptHandler handler) {
  bool flags = InterruptsEnabled();
  handler();
  RestoreInterrupts(flags);
}

InterruptHandler DosGetVector(std::uint8_t number) { return M().vector(number); }
void DosSetVector(std::uint8_t number, InterruptHandler handler) { M().setVector(number, handler); }

void BiosSetVideoMode(std::uint8_t mode) { M().setVideoMode(mode); }
std::uint8_t BiosDataByte(std::uint16_t offset) { return M().bios().byte(offset); }
std::uint8_t* VideoMemory() { return M().vga().memory(); }
bool ScreenSeen() { return M().host().looks(); }

const char* CommandTail() { return M().dos().commandTail().c_str(); }

std::uint16_t DosOpen(const char* name, std::uint8_t mode, std::uint16_t& handle) {
  auto r = M().dos().open(name, static_cast<pc::OpenMode>(mode));
  // A failed open gives handle 0, which DOS also uses for standard input, so callers must go by
  // the returned code.
  handle = r.error == pc::DosError::None ? static_cast<std::uint16_t>(r.handle) : 0;
  return static_cast<std::uint16_t>(r.error);
}

std::uint16_t DosSeek(std::uint16_t handle, std::uint32_t position) {
  return static_cast<std::uint16_t>(M().dos().seek(handle, position));
}

std::uint16_t DosRead(std::uint16_t handle, void* buffer, std::uint16_t count, std::uint16_t& got) {
  auto r = M().dos().read(handle, buffer, count);
  // The count is stored even when an error is returned; DOS reports the end of a file as a short
  // count without an error.
  got = static_cast<std::uint16_t>(r.count);
  return static_cast<std::uint16_t>(r.error);
}

std::uint16_t DosClose(std::uint16_t handle) { return static_cast<std::uint16_t>(M().dos().close(handle)); }

void* GetMem(std::uint32_t size) {
  pc::Heap& heap = M().dos().heap();
  auto at = heap.allocate(size);
  // RunError does not return, so the block below exists and callers such as AddExitProc need no
  // null check.
  if (!at) RunError(ErrorHeapOverflow);
  return heap.at(*at);
}

void FreeMem(void* block, std::uint32_t size) {
  pc::Heap& heap = M().dos().heap();
  // Null and pointers from outside the heap are ignored. The heap releases the size given here, so
  // it must match the one asked of GetMem.
  if (block && heap.contains(block)) heap.release(heap.offsetOf(block), size);
}

// Keeps the offset within a 16-byte paragraph: a top of 0x12348 gives 8, and AllocPage then pads
// with one 8-byte block.
std::uint16_t HeapTopOffset() { return static_cast<std::uint16_t>(M().dos().heap().top() & 15); }
std::uint16_t NormalisedOffset(const void* block) {
  return static_cast<std::uint16_t>(M().dos().heap().offsetOf(block) & 15);
}
std::uint32_t MaxAvail() { return M().dos().heap().largestFree(); }

void Halt(std::uint8_t code) { M().dos().terminate(code); }
// The exit code holds only the low byte, so the whole error number goes along as well.
void RunError(std::uint16_t error) { M().dos().terminate(error & 0xFF, error); }
Procedure GetExitHandler() { return M().dos().exitHandler(); }
void SetExitHandler(Procedure handler) { M().dos().setExitHandler(handler); }

void ConsoleWrite(const char* text) { M().dos().writeConsole(text); }
void ConsoleWriteLine(const char* text) {
  M().dos().writeConsole(text);
  M().dos().writeConsole("\n");
}

void TraceEvent(const TraceRecord& record) { M().trace(record); }
