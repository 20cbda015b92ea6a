// The emulated PC: one thread, one clock, interrupts delivered at safe points. The show runs
// on the current machine through the support library; front ends and tests create it, make
// it current by running a program on it, and watch it through sinks.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/time.h"
#include "pc/time_source.h"
#include "pc/vga.h"

namespace pc {

// Something on the I/O bus beyond the chipset, such as the sound card.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual bool decodes(std::uint16_t port) const = 0;
  virtual std::uint8_t read8(std::uint16_t port, Time now) = 0;
  virtual void write8(std::uint16_t port, std::uint8_t value, Time now) = 0;
  virtual std::uint16_t read16(std::uint16_t port, Time now);
  virtual void write16(std::uint16_t port, std::uint16_t value, Time now);
  // Bring the device's own output forward to now (sound, say).
  virtual void catchUp(Time /*now*/) {}
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void frame(const Frame& f) = 0;
};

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
  Time endTime = 0;
};

class Machine {
 public:
  explicit Machine(std::filesystem::path directory = ".", std::unique_ptr<TimeSource> time = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine the running program talks to. Only valid during run().
  static Machine& current() {
    assert(current_ && "no machine is running");
    return *current_;
  }
  static bool hasCurrent() { return current_ != nullptr; }

  // Runs a program to its termination and returns how it ended. Every way the program ends
  // (its return, a halt, a run-time error, the time limit) comes back here.
  RunResult run(void (*program)());

  // --- front-end side ---
  void attach(std::unique_ptr<IoDevice> device);
  void setFrameSink(FrameSink* sink) { frameSink_ = sink; }
  void setConsole(ConsoleSink* sink) { dos_.setConsole(sink); }
  void setTimeLimit(Time limit) {
    timeLimit_ = limit;
    recomputeNextEvent();
  }
  void pressKey(std::uint16_t keystroke = 0x3920);  // stores it now; default: the space bar
  void pressKeyAt(Time when, std::uint16_t keystroke = 0x3920);
  void enablePortLog(bool on) { logging_ = on; }
  const std::vector<PortAccess>& portLog() const { return log_; }
  void clearPortLog() { log_.clear(); }
  // Hooks the front end can watch: a key press reaching the buffer.
  void setKeyObserver(void (*observer)(void* ctx), void* ctx) { keyObserver_ = observer; keyCtx_ = ctx; }

  // --- program side: what the processor does ---
  // The show polls the retrace status and loads the palette thousands of times a frame:
  // those two ports take a short way when the access has nothing to do beyond its cost.
  std::uint8_t in8(std::uint16_t port) {
    if (port == kInputStatusPort && !portMap_[port] && quietAccess(portAccessCost(port))) return vga_.inputStatus(now_);
    return anyIn8(port);
  }
  void out8(std::uint16_t port, std::uint8_t value) {
    if ((port == kDacWriteIndexPort || port == kDacDataPort) && !portMap_[port] && quietAccess(portAccessCost(port)))
      return port == kDacDataPort ? vga_.writeDacData(value) : vga_.setDacWriteIndex(value);
    anyOut8(port, value);
  }
  std::uint16_t in16(std::uint16_t port);
  void out16(std::uint16_t port, std::uint16_t value);
  void disableInterrupts() { interruptsEnabled_ = false; }
  void enableInterrupts();
  bool interruptsEnabled() const { return interruptsEnabled_; }
  void setInterruptFlag(bool on) { on ? enableInterrupts() : disableInterrupts(); }
  void idle();  // halt until the next event, then take what it brings
  // Interrupt 0x10 function 0x00.
  void setVideoMode(std::uint8_t mode) { vga_.setMode(mode); }

  Time now() const { return now_; }
  int interruptDepth() const { return depth_; }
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
  IoDevice* deviceFor(std::uint16_t port) const { return port < kIoPorts ? portMap_[port] : nullptr; }
  void log(std::uint16_t port, std::uint16_t value, bool write, std::uint8_t width);
  std::uint8_t chipsetRead(std::uint16_t port);
  void chipsetWrite(std::uint16_t port, std::uint8_t value);

  static constexpr std::uint16_t kIoPorts = 1024;  // ISA cards decode ten address lines

  std::unique_ptr<TimeSource> time_;
  bool hostTime_ = false;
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
  std::vector<std::unique_ptr<IoDevice>> devices_;
  std::array<IoDevice*, kIoPorts> portMap_{};

  FrameSink* frameSink_ = nullptr;
  std::uint64_t nextFrame_ = 0;
  Time nextFrameTime_ = 0;
  Time nextEventTime_ = 0;  // the earliest of the timer's edge, the next frame and the next key
  std::vector<std::pair<Time, std::uint16_t>> keysDue_;  // sorted by time
  void (*keyObserver_)(void*) = nullptr;
  void* keyCtx_ = nullptr;

  bool logging_ = false;
  std::vector<PortAccess> log_;
  Machine* previous_ = nullptr;
  static inline Machine* current_ = nullptr;
};

}  // namespace pc
