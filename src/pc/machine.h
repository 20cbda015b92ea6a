// The emulated PC: one thread, one clock, interrupts delivered at safe points. The show runs
// on the current machine through the support library; front ends and tests create it, make
// it current by running a program on it, and hear from it through their pc::Host.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/host.h"
#include "pc/io_device.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/time.h"
#include "pc/time_source.h"
#include "pc/vga.h"

namespace pc {

struct PortAccess {
  Time time;
  std::uint16_t port;
  std::uint16_t value;
  bool write;
  std::uint8_t width;  // 8 or 16
  bool operator==(const PortAccess&) const = default;
};

// Thrown at a safe point once machine time passes the run's time limit.
struct TimeLimitReached {};

struct RunResult {
  int exitCode = 0;
  bool timedOut = false;  // the time limit ended the run, not the program
  bool stopped = false;   // the host's requestStop() ended it
  Time endTime = 0;
  // The first run-time error, even when an exit procedure ended the program with 0 after
  // it; and what went wrong with a file just before it.
  std::uint16_t runtimeError = 0;
  std::string failedFile, failure;
};

class Machine {
 public:
  // Without a host the machine tells nobody anything.
  explicit Machine(std::filesystem::path directory = ".", std::unique_ptr<TimeSource> time = nullptr,
                   Host* host = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine the running program talks to. Only valid during run().
  static Machine& current() {
    assert(current_ && "no machine is running");
    return *current_;
  }

  // Runs a program to its termination and returns how it ended. Every way the program ends
  // (its return, a halt, a run-time error, the time limit) comes back here.
  RunResult run(void (*program)());

  // --- front-end side ---
  void attach(std::unique_ptr<IoDevice> device);
  Host& host() const { return host_; }
  void setTimeLimit(Time limit) {
    timeLimit_ = limit;
    recomputeNextEvent();
  }
  // Ends the run at the program's next safe point, as the time limit would, but says so in
  // its result as a stop.
  void requestStop() {
    stopRequested_ = true;
    setTimeLimit(now_);
  }
  static constexpr std::uint16_t kSpaceBar = 0x3920;  // its scan code and character
  void pressKey(std::uint16_t keystroke = kSpaceBar);  // stores it now
  void pressKeyAt(Time when, std::uint16_t keystroke = kSpaceBar);
  // The time source now follows the host, or no longer does (a viewer catching up with a
  // moment, then going on in real time).
  void timeSourceChanged() {
    hostTime_ = time_->followsHost();
    hostSeen_ = now_;
  }
  void enablePortLog(bool on) { logging_ = on; }
  const std::vector<PortAccess>& portLog() const { return log_; }

  // --- program side: what the processor does ---
  // The show polls the retrace status and loads the palette thousands of times a frame:
  // those two ports take a short way when the access has nothing to do beyond its cost.
  std::uint8_t in8(std::uint16_t port) {
    if (port == kInputStatusPort && !ports_.at(port) && quietAccess(portAccessCost(port))) return vga_.inputStatus(now_);
    return anyIn8(port);
  }
  void out8(std::uint16_t port, std::uint8_t value) {
    if ((port == kDacWriteIndexPort || port == kDacDataPort) && !ports_.at(port) && quietAccess(portAccessCost(port)))
      return port == kDacDataPort ? vga_.writeDacData(value) : vga_.setDacWriteIndex(value);
    anyOut8(port, value);
  }
  // Reads the port until (value read & mask) != value, as a loop of in, and, cmp, je does;
  // returns the last value read. Reads that cannot see a change are counted, not made.
  std::uint8_t pollIn8(std::uint16_t port, std::uint8_t mask, std::uint8_t value);
  // For each of count colours from `first`: its index to the DAC's write index, then its
  // red, green and blue to the DAC's data port, as out8 would, one access at a time.
  void writeDacColours(std::uint8_t first, const std::uint8_t* rgb, int count);
  std::uint16_t in16(std::uint16_t port);
  void out16(std::uint16_t port, std::uint16_t value);
  void disableInterrupts() { interruptsEnabled_ = false; }
  void enableInterrupts();
  bool interruptsEnabled() const { return interruptsEnabled_; }
  void setInterruptFlag(bool on) { on ? enableInterrupts() : disableInterrupts(); }
  void idle();  // halt until the next event, then take what it brings
  // Interrupt 0x10 function 0x00.
  void setVideoMode(std::uint8_t mode) { vga_.setMode(mode); }
  // The interrupt vector table at 0000:0000.
  InterruptHandler vector(std::uint8_t n) const { return vectors_[n]; }
  void setVector(std::uint8_t n, InterruptHandler handler) { vectors_[n] = handler; }
  // The handler vector 8 holds at start: the BIOS's time of day.
  static void biosClockHandler();
  // What the program reports for a trace goes to the host as it is, with the time.
  void trace(const TraceRecord& record) { host_.trace(record, now_); }

  Time now() const { return now_; }
  std::uint64_t interruptsDelivered() const { return delivered_; }

  Pic& pic() { return pic_; }
  Pit& pit() { return pit_; }
  Vga& vga() { return vga_; }
  Bios& bios() { return bios_; }
  Dos& dos() { return dos_; }

 private:
  // Bring time forward by an access of the given cost; anything due is handled in slowPath.
  void safePoint(Time cost) {
    const Time to = hostTime_ ? time_->afterAccess(now_, cost) : now_ + cost;
    now_ += cost;
    if (to > hostSeen_) hostSeen_ = to;
    if (hostSeen_ > now_ && interruptsEnabled_ && depth_ == 0) followHost();
    if (now_ >= horizon_) slowPath();
    if (interruptsEnabled_ && pic_.irq0Deliverable()) deliverInterrupts();
  }
  // Virtual time, nothing falls due, no interrupt to take, nothing logged: the access only
  // moves time on, which this does.
  bool quietAccess(Time cost) {
    Time after = now_ + cost;
    if (hostTime_ || logging_ || after >= horizon_ || (interruptsEnabled_ && pic_.irq0Deliverable())) return false;
    now_ = after;
    return true;
  }
  std::uint8_t anyIn8(std::uint16_t port);
  void anyOut8(std::uint16_t port, std::uint8_t value);
  void followHost();
  void slowPath();
  void advanceDevices();
  void deliverInterrupts();
  Time nextEvent() const;
  void recomputeNextEvent();
  void catchUpDevices();
  void flushDevices();

  void log(std::uint16_t port, std::uint16_t value, bool write, std::uint8_t width);
  template <typename Word>
  Word portIn(std::uint16_t port);
  template <typename Word>
  void portOut(std::uint16_t port, Word value);
  std::uint8_t readBoardPort(std::uint16_t port);
  void writeBoardPort(std::uint16_t port, std::uint8_t value);

  NullHost nullHost_;
  Host& host_;
  std::unique_ptr<TimeSource> time_;
  bool hostTime_ = false;
  bool stopRequested_ = false;
  Time now_ = 0;
  Time timeLimit_ = kNever;
  Time horizon_ = 0;  // the earlier of the next event and the time limit
  Time hostSeen_ = 0;  // the latest time the host's clock was read at
  bool interruptsEnabled_ = true;
  int depth_ = 0;
  std::uint64_t delivered_ = 0;

  Pic pic_;
  Pit pit_;
  Vga vga_;
  Bios bios_;
  Dos dos_;
  PortMap ports_;
  std::array<InterruptHandler, 256> vectors_{};

  std::uint64_t nextFrame_ = 0;
  Time nextFrameTime_ = 0;
  Time nextEventTime_ = 0;  // the earliest of the timer's edge, the next frame and the next key
  std::vector<std::pair<Time, std::uint16_t>> keysDue_;  // sorted by time

  bool logging_ = false;
  std::vector<PortAccess> log_;
  Machine* previous_ = nullptr;
  static inline Machine* current_ = nullptr;
};

}  // namespace pc
