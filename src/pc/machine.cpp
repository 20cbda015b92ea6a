#include "pc/machine.h"

#include <algorithm>

namespace pc {

Machine::Machine(std::filesystem::path directory, std::unique_ptr<TimeSource> time, Host* host)
    : host_(host ? *host : nullHost_),
      time_(time ? std::move(time) : std::make_unique<VirtualTime>()),
      dos_(std::move(directory), host_) {
  hostTime_ = time_->followsHost();
  vectors_[8] = &Machine::biosClockHandler;
}

Machine::~Machine() {
  if (current_ == this) current_ = previous_;
}

RunResult Machine::run(void (*program)()) {
  previous_ = current_;
  current_ = this;
  RunResult result;
  try {
    advanceDevices();
    program();
    dos_.terminate(0);  // falling off the end of the main program is a normal halt
  } catch (const ProcessEnded& e) {
    result.exitCode = e.exitCode;
  } catch (const TimeLimitReached&) {
    (stopRequested_ ? result.stopped : result.timedOut) = true;
  }
  depth_ = 0;
  catchUpDevices();
  flushDevices();
  result.endTime = now_;
  result.runtimeError = dos_.firstRuntimeError();
  result.failedFile = dos_.failureAtError().file;
  result.failure = dos_.failureAtError().what;
  current_ = previous_;
  return result;
}

void Machine::attach(std::unique_ptr<IoDevice> device) { ports_.add(std::move(device)).connect(host_); }

void Machine::pressKey(std::uint16_t keystroke) {
  if (bios_.storeKey(keystroke)) host_.keyStored();
}

void Machine::pressKeyAt(Time when, std::uint16_t keystroke) {
  auto at = std::upper_bound(keysDue_.begin(), keysDue_.end(), when,
                             [](Time t, const auto& k) { return t < k.first; });
  keysDue_.insert(at, {when, keystroke});
  recomputeNextEvent();
}

void Machine::recomputeNextEvent() {
  nextEventTime_ = std::min(pit_.nextEdge(), nextFrameTime_);
  if (!keysDue_.empty()) nextEventTime_ = std::min(nextEventTime_, keysDue_.front().first);
  horizon_ = std::min(nextEventTime_, timeLimit_);
}

void Machine::log(std::uint16_t port, std::uint16_t value, bool write, std::uint8_t width) {
  log_.push_back({now_, port, value, write, width});
}

// The ports of the machine's own devices, the ones no card is attached at: the interrupt
// controller, the timer and the VGA's DAC and status registers.
std::uint8_t Machine::readBoardPort(std::uint16_t port) {
  switch (port) {
    case 0x20: case 0x21: return pic_.read(port);
    case 0x40: case 0x41: case 0x42: case 0x43: return pit_.read(port, now_);
    case 0x3C7: case 0x3C8: case 0x3C9: case 0x3DA: return vga_.read(port, now_);
    default: return 0xFF;  // nothing drives the bus
  }
}

void Machine::writeBoardPort(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x20: case 0x21: pic_.write(port, value); break;
    case 0x40: case 0x41: case 0x42: case 0x43:
      pit_.write(port, value, now_);
      recomputeNextEvent();
      break;
    case 0x3C7: case 0x3C8: case 0x3C9: vga_.write(port, value); break;
    default: break;
  }
}

// An access goes to the card that decodes the port, caught up to now first, or else to the
// machine's own devices, a 16-bit one there as two bytes, low first.
template <typename Word>
Word Machine::portIn(std::uint16_t port) {
  safePoint(portAccessCost(port));
  Word v;
  if (IoDevice* d = ports_.at(port)) {
    d->catchUp(now_);
    if constexpr (sizeof(Word) == 1)
      v = d->read8(port, now_);
    else
      v = d->read16(port, now_);
  } else if constexpr (sizeof(Word) == 1) {
    v = readBoardPort(port);
  } else {
    v = static_cast<Word>(readBoardPort(port) | readBoardPort(static_cast<std::uint16_t>(port + 1)) << 8);
  }
  if (logging_) log(port, v, false, 8 * sizeof(Word));
  return v;
}

template <typename Word>
void Machine::portOut(std::uint16_t port, Word value) {
  safePoint(portAccessCost(port));
  if (logging_) log(port, value, true, 8 * sizeof(Word));
  if (IoDevice* d = ports_.at(port)) {
    d->catchUp(now_);
    if constexpr (sizeof(Word) == 1)
      d->write8(port, value, now_);
    else
      d->write16(port, value, now_);
  } else {
    writeBoardPort(port, static_cast<std::uint8_t>(value));
    if constexpr (sizeof(Word) == 2) writeBoardPort(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
  }
}

std::uint8_t Machine::anyIn8(std::uint16_t port) { return portIn<std::uint8_t>(port); }
void Machine::anyOut8(std::uint16_t port, std::uint8_t value) { portOut(port, value); }
std::uint16_t Machine::in16(std::uint16_t port) { return portIn<std::uint16_t>(port); }
void Machine::out16(std::uint16_t port, std::uint16_t value) { portOut(port, value); }

std::uint8_t Machine::pollIn8(std::uint16_t port, std::uint8_t mask, std::uint8_t value) {
  if (port == kInputStatusPort && !ports_.at(port)) {
    const Time cost = portAccessCost(port);
    for (;;) {
      std::uint8_t v;
      if (quietAccess(cost)) {
        v = vga_.inputStatus(now_);
        if ((v & mask) != value) return v;
        // Every read before the status changes, or before anything falls due, reads the same.
        const Time until = std::min(vga_.statusUntil(), horizon_);
        if (until > now_ + cost) now_ += (until - 1 - now_) / cost * cost;
        continue;
      }
      v = anyIn8(port);
      if ((v & mask) != value) return v;
    }
  }
  for (;;) {
    const std::uint8_t v = in8(port);
    if ((v & mask) != value) return v;
  }
}

void Machine::writeDacColours(std::uint8_t first, const std::uint8_t* rgb, int count) {
  int done = 0;
  const Time cost = portAccessCost(kDacDataPort);
  static_assert(portAccessCost(kDacWriteIndexPort) == portAccessCost(kDacDataPort));
  if (!hostTime_ && !logging_ && !ports_.at(kDacWriteIndexPort) && !ports_.at(kDacDataPort) &&
      !(interruptsEnabled_ && pic_.irq0Deliverable()) && horizon_ > now_) {
    // The colours whose four accesses all end before anything falls due only take their time.
    const Time quiet = (horizon_ - 1 - now_) / (4 * cost);
    done = static_cast<int>(std::min<Time>(quiet, static_cast<Time>(count)));
    vga_.writeDacColours(first, rgb, done);
    now_ += static_cast<Time>(done) * 4 * cost;
  }
  for (int i = done; i < count; ++i) {
    out8(kDacWriteIndexPort, static_cast<std::uint8_t>(first + i));
    out8(kDacDataPort, rgb[3 * i]);
    out8(kDacDataPort, rgb[3 * i + 1]);
    out8(kDacDataPort, rgb[3 * i + 2]);
  }
}

void Machine::enableInterrupts() {
  interruptsEnabled_ = true;
  safePoint(0);
}

void Machine::idle() {
  Time next = std::min(nextEvent(), timeLimit_);
  now_ = time_->idleUntil(now_, next);
  catchUpDevices();
  safePoint(0);
}

Time Machine::nextEvent() const { return std::max(nextEventTime_, now_); }

void Machine::catchUpDevices() {
  for (auto& d : ports_.devices()) d->catchUp(now_);
}

void Machine::flushDevices() {
  for (auto& d : ports_.devices()) d->flush();
}

// The handler vector 8 holds at start, as the PC BIOS has it: interrupts back on while
// counting, the user tick hook (empty here), then interrupts off for the end of interrupt
// and the return.
void Machine::biosClockHandler() {
  Machine& m = current();
  m.enableInterrupts();
  m.bios_.countTick();
  m.disableInterrupts();
  m.out8(0x20, 0x20);
}

// The host was busy elsewhere and its clock has run ahead of the machine's: go forward event
// by event, each interrupt taken at its own moment as the hardware raised it, so that a
// stall costs drawn frames but never a tick of the show's clocks. Only the foreground
// follows, at its first safe point with interrupts on: until then time runs as in virtual
// time, and a handler that followed would find its own slot due again while it still runs.
// A longer absence (the host suspended) is let go rather than played through at once.
void Machine::followHost() {
  constexpr Time kLongest = kCrystalHz / 2;
  if (hostSeen_ - now_ > kLongest) now_ = hostSeen_ - kLongest;
  while (interruptsEnabled_ && nextEventTime_ <= hostSeen_) {
    now_ = std::max(now_, nextEventTime_);
    slowPath();
    deliverInterrupts();
  }
  now_ = std::max(now_, hostSeen_);
}

void Machine::slowPath() {
  if (now_ >= timeLimit_) throw TimeLimitReached{};
  advanceDevices();
}

// Events up to now, in the order they happened.
void Machine::advanceDevices() {
  while (nextEventTime_ <= now_) {
    Time edge = pit_.nextEdge();
    Time frame = nextFrameTime_;
    Time key = keysDue_.empty() ? kNever : keysDue_.front().first;
    if (std::min({edge, frame, key}) > now_) {  // a device was changed from outside
      recomputeNextEvent();
      break;
    }
    if (edge <= frame && edge <= key) {
      pit_.edgeDelivered();
      pic_.raiseIrq0();
    } else if (frame <= key) {
      catchUpDevices();
      flushDevices();
      host_.displayed(Frame{nextFrame_, frame, vga_.mode(), vga_.memory(), &vga_.dac()});
      nextFrameTime_ = Vga::frameStart(++nextFrame_);
    } else {
      std::uint16_t k = keysDue_.front().second;
      keysDue_.erase(keysDue_.begin());
      pressKey(k);
    }
    recomputeNextEvent();
  }
}

// What the processor does between instructions: take IRQ 0 through vector 8 when the flag
// allows and the controller has it pending; the handler returns with an interrupt return,
// which restores the flag.
void Machine::deliverInterrupts() {
  while (interruptsEnabled_ && pic_.irq0Deliverable()) {
    pic_.acknowledge();
    now_ += kInterruptEntryCost;  // the host's clock is followed at safe points
    InterruptHandler handler = vectors_[8];
    interruptsEnabled_ = false;
    ++depth_;
    ++delivered_;
    if (handler) handler();
    --depth_;
    interruptsEnabled_ = true;
  }
}

}  // namespace pc
