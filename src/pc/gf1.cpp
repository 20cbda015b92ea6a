#include "pc/gf1.h"

#include "pc/gf1_mixer.h"

#include <algorithm>
#include <limits>

namespace pc {

namespace {

constexpr std::uint32_t kPositionMask = (1u << 29) - 1;  // 20-bit address, 9-bit fraction
constexpr std::uint32_t kBoundMask = kPositionMask & ~0x1Fu;  // loop bounds keep 4 fraction bits

// Voice control (0x00) and ramp control (0x0D) share their layout.
constexpr std::uint8_t kStopped = 0x01;
constexpr std::uint8_t kStop = 0x02;
constexpr std::uint8_t kSixteenBit = 0x04;  // voice control
constexpr std::uint8_t kRollover = 0x04;    // ramp control
constexpr std::uint8_t kLoop = 0x08;
constexpr std::uint8_t kBidirectional = 0x10;
constexpr std::uint8_t kIrqEnable = 0x20;
constexpr std::uint8_t kDown = 0x40;
constexpr std::uint8_t kIrqPending = 0x80;

// Ports, as offsets from the base.
constexpr std::uint16_t kMixControlPort = 0x000;
constexpr std::uint16_t kIrqStatusPort = 0x006;
constexpr std::uint16_t kIrqDmaControlPort = 0x00B;
constexpr std::uint16_t kRegisterControlPort = 0x00F;
constexpr std::uint16_t kMidiStatusPort = 0x100;
constexpr std::uint16_t kVoiceSelectPort = 0x102;
constexpr std::uint16_t kRegisterSelectPort = 0x103;
constexpr std::uint16_t kDataLowPort = 0x104;
constexpr std::uint16_t kDataHighPort = 0x105;
constexpr std::uint16_t kDramPort = 0x107;

// Mix control: bit 1 set disconnects the line output.
constexpr std::uint8_t kLineOutOff = 0x02;
// IRQ status: some voice has a wave or a ramp IRQ pending.
constexpr std::uint8_t kWaveIrqSeen = 0x20;
constexpr std::uint8_t kRampIrqSeen = 0x40;
// MIDI status: the transmitter is empty.
constexpr std::uint8_t kMidiTransmitEmpty = 0x02;

// Registers under the register select. The voices' own are 0x00..0x0D; a read is the
// register's number plus 0x80.
constexpr std::uint8_t kVoiceControl = 0x00;
constexpr std::uint8_t kFrequency = 0x01;
constexpr std::uint8_t kStartHigh = 0x02;
constexpr std::uint8_t kStartLow = 0x03;
constexpr std::uint8_t kEndHigh = 0x04;
constexpr std::uint8_t kEndLow = 0x05;
constexpr std::uint8_t kRampRate = 0x06;
constexpr std::uint8_t kRampStart = 0x07;
constexpr std::uint8_t kRampEnd = 0x08;
constexpr std::uint8_t kVolume = 0x09;
constexpr std::uint8_t kPositionHigh = 0x0A;
constexpr std::uint8_t kPositionLow = 0x0B;
constexpr std::uint8_t kPan = 0x0C;
constexpr std::uint8_t kRampControl = 0x0D;
constexpr std::uint8_t kVoiceRegisters = 0x10;  // 0x0E and 0x0F are global though below it
constexpr std::uint8_t kActiveVoices = 0x0E;
constexpr std::uint8_t kIrqSource = 0x0F;
constexpr std::uint8_t kDmaControl = 0x41;
constexpr std::uint8_t kDmaAddress = 0x42;
constexpr std::uint8_t kDramAddressLow = 0x43;
constexpr std::uint8_t kDramAddressHigh = 0x44;
constexpr std::uint8_t kTimerControl = 0x45;
constexpr std::uint8_t kTimer1Count = 0x46;
constexpr std::uint8_t kTimer2Count = 0x47;
constexpr std::uint8_t kSamplingFrequency = 0x48;
constexpr std::uint8_t kSamplingControl = 0x49;
constexpr std::uint8_t kUnassigned4A = 0x4A;  // decoded and latched like its neighbours
constexpr std::uint8_t kJoystickTrim = 0x4B;
constexpr std::uint8_t kReset = 0x4C;
constexpr std::uint8_t kReadBack = 0x80;

// Reset register bits.
constexpr std::uint8_t kRun = 0x01;        // clear: held in reset
constexpr std::uint8_t kDacEnable = 0x02;
constexpr std::uint8_t kMasterIrqEnable = 0x04;

// Pan attenuation, in 12-bit volume steps, subtracted before the log-to-linear conversion;
// the last position mutes (no 12-bit volume is as large).
constexpr int kPanAttenuation[16] = {0, 32, 64, 96, 128, 144, 192, 224, 256, 336, 400, 480, 608, 736, 1024, 4096};

// An address register pair as a 20.9 position: bits 12..0 of the high word are address bits
// 19..7, the low word holds address bits 6..0 and the fraction.
std::uint32_t Position(std::uint32_t old, bool high, std::uint16_t word) {
  if (high) return (old & 0xFFFF) | (static_cast<std::uint32_t>(word & 0x1FFF) << 16);
  return (old & ~0xFFFFu) | word;
}

constexpr int kChunkFrames = 256;

}  // namespace

Gf1::Gf1(std::uint16_t base) : base_(base), memory_(kMemoryBytes + 16, 0) { nextDue_ = frameDue(1); }

std::uint16_t Gf1::voiceVolume(int voice) const {
  const Voice& v = voices_[static_cast<std::size_t>(voice) % kVoices];
  return (v.control & (kStopped | kStop)) ? 0 : v.volume;
}

bool Gf1::decodes(std::uint16_t port) const {
  std::uint16_t offset = static_cast<std::uint16_t>(port - base_);
  return offset < 0x10 || (offset >= 0x100 && offset < 0x108);
}

// ---- time and output ----

Time Gf1::frameDue(std::uint64_t frame) const {
  const Wide clocks = static_cast<Wide>(frame) * 16u * static_cast<unsigned>(active_);
  if (clocks <= ~std::uint64_t{0}) return origin_ + scaleExactly<kCrystalHz, kClockHz, true>(static_cast<std::uint64_t>(clocks));
  return origin_ + static_cast<Time>((clocks * kCrystalHz + kClockHz - 1) / kClockHz);
}

void Gf1::catchUp(Time now) {
  if (now < nextDue_) return;
  const std::uint64_t clocks = scaleExactly<kClockHz, kCrystalHz>(now - origin_);
  std::uint64_t due = clocks / (16u * static_cast<unsigned>(active_));
  render(due - framesSinceOrigin_);
  framesSinceOrigin_ = due;
  nextDue_ = frameDue(due + 1);
}

void Gf1::connect(Host& host) {
  flush();
  host_ = host.listens() ? &host : nullptr;
  if (host_) host_->soundRate(outputRate());
}

void Gf1::flush() {
  if (host_ && !pending_.empty()) host_->sound(pending_.data(), pending_.size() / 2);
  pending_.clear();
}

void Gf1::deliver(const std::int16_t* samples, std::size_t count) {
  if (!host_) return;
  if (pending_.empty() && count >= kChunkFrames) {
    host_->sound(samples, count);
    return;
  }
  pending_.insert(pending_.end(), samples, samples + 2 * count);
  if (pending_.size() >= 2 * kChunkFrames) flush();
}

void Gf1::setActiveVoices(int count, Time now) {
  count = std::max(count, kMinActiveVoices);
  if (count == active_) return;
  flush();
  active_ = count;
  origin_ = now;
  framesSinceOrigin_ = 0;
  nextDue_ = frameDue(1);
  if (host_) host_->soundRate(outputRate());
}

void Gf1::render(std::uint64_t frames) {
  while (frames > 0) {
    int n = static_cast<int>(std::min<std::uint64_t>(frames, kBlock));
    renderBlock(n);
    frames -= static_cast<std::uint64_t>(n);
  }
}

void Gf1::renderBlock(int frames) {
  // Held in reset, the voice loop stands still; with the DAC off or the line output
  // disconnected the voices run on but nothing comes out.
  bool audible = running() && (reset_ & kDacEnable) && !(mixControl_ & kLineOutOff) && host_;
  if (audible) {
    std::fill_n(left_, frames, 0);
    std::fill_n(right_, frames, 0);
  }
  if (running()) {
    for (int i = 0; i < active_; ++i) renderVoice(voices_[i], i, frames, audible);
    rampFrame_ += static_cast<std::uint64_t>(frames);
  }
  framesTotal_ += static_cast<std::uint64_t>(frames);
  if (!host_) return;
  std::int16_t out[2 * kBlock];
  if (audible)
    gf1mix::Clip(left_, right_, out, frames);
  else
    std::fill_n(out, 2 * frames, 0);
  deliver(out, static_cast<std::size_t>(frames));
}

namespace {

// Update frames of a ramp: every 1, 8, 64 or 512 frames, each voice on its own phase.
unsigned RampMask(std::uint8_t rate) { return (1u << (3 * (rate >> 6))) - 1; }

// Update frames in [0, frame) for a voice.
std::uint64_t UpdatesBefore(std::uint64_t frame, unsigned mask, int index) {
  std::uint64_t phase = static_cast<unsigned>(index) & mask;
  return frame > phase ? (frame - phase - 1) / (mask + 1) + 1 : 0;
}

constexpr int kNoBound = std::numeric_limits<int>::max();

}  // namespace

// Steps a moving voice's position can take before the one that may cross a bound. A
// position on its bound has not crossed it, so room / step steps stay inside; one already
// past it crosses on the first step.
std::uint32_t Gf1::stepsInsideWave(const Voice& v) {
  std::uint32_t step = v.frequency >> 1;
  if (v.control & kDown) return v.position < v.start ? 0 : (v.position - v.start) / step;
  return v.position > v.end ? 0 : (v.end - v.position) / step;
}

// Frames, from this one, before the one whose ramp update may cross a bound. The volume has
// room for room / increment updates; they fall every mask + 1 frames on the voice's own
// phase, the first after firstUpdate frames. A volume already outside its bounds ends the
// ramp on the first frame; an increment of 0 never reaches a bound.
int Gf1::framesInsideRamp(const Voice& v, int index, std::uint64_t frame) {
  int increment = v.rampRate & 0x3F;
  int start = v.rampStart << 4, end = v.rampEnd << 4;
  int room = (v.rampControl & kDown) ? v.volume - start : end - v.volume;
  if (room < 0) return 0;
  if (increment == 0) return kNoBound;
  unsigned mask = RampMask(v.rampRate);
  int firstUpdate = static_cast<int>((static_cast<unsigned>(index) - frame) & mask);
  return firstUpdate + room / increment * static_cast<int>(mask + 1);
}

// One voice over a block. Each frame the voice puts out the sample at its position and
// volume, then its position and its ramp take a step. Frames go in runs in which neither
// meets a bound, so that the common case is a tight loop; the frame whose step meets a
// bound goes on its own.
void Gf1::renderVoice(Voice& v, int index, int frames, bool mixing) {
  if ((v.control & (kStopped | kStop)) && (v.rampControl & (kStopped | kStop))) {
    // Nothing moves: the sample under the position, at one volume, throughout (a voice left
    // standing, the most common kind in a song of few channels).
    if (mixing) mixStill(v, frames);
    return;
  }
  int at = 0;
  while (at < frames) {
    std::uint64_t frame = rampFrame_ + static_cast<std::uint64_t>(at);
    std::uint32_t step = v.frequency >> 1;
    bool moving = !(v.control & (kStopped | kStop)) && step != 0;
    bool ramping = !(v.rampControl & (kStopped | kStop));
    bool down = (v.control & kDown) != 0;

    int run = frames - at;
    if (moving) run = static_cast<int>(std::min<std::uint32_t>(stepsInsideWave(v), static_cast<std::uint32_t>(run)));
    if (ramping) run = std::min(run, framesInsideRamp(v, index, frame));

    if (run == 0) {  // one frame, whose step meets a bound
      if (mixing) mix(v, index, at, 1, 0, false);
      if (moving) waveStep(v);
      if (ramping) rampStep(v, index, frame);
      ++at;
      continue;
    }
    auto signedStep = moving ? static_cast<std::int32_t>(down ? -static_cast<std::int32_t>(step) : static_cast<std::int32_t>(step)) : 0;
    if (mixing) {
      mix(v, index, at, run, signedStep, ramping);
    } else {
      v.position += static_cast<std::uint32_t>(signedStep) * static_cast<std::uint32_t>(run);
    }
    int increment = v.rampRate & 0x3F;
    if (ramping && increment > 0) {
      unsigned mask = RampMask(v.rampRate);
      auto updates = UpdatesBefore(frame + static_cast<std::uint64_t>(run), mask, index) - UpdatesBefore(frame, mask, index);
      int change = increment * static_cast<int>(updates);
      v.volume = static_cast<std::uint16_t>((v.rampControl & kDown) ? v.volume - change : v.volume + change);
    }
    at += run;
  }
}

// Adds frames [at, at + frames) of a voice whose position moves by step per frame and whose
// volume, while its ramp runs, steps on its update frames; neither meets a bound on the way.
void Gf1::mix(Voice& v, int index, int at, int frames, std::int32_t step, bool ramping) {
  gf1mix::Levels levels{v.volume, 0, 0, 0, {kPanAttenuation[v.pan], kPanAttenuation[15 - v.pan]}};
  if (ramping && (v.rampRate & 0x3F) != 0) {
    unsigned mask = RampMask(v.rampRate);
    std::uint64_t frame = rampFrame_ + static_cast<std::uint64_t>(at);
    levels.increment = (v.rampRate & 0x3F) * ((v.rampControl & kDown) ? -1 : 1);
    levels.intervalLog2 = 3 * (v.rampRate >> 6);
    levels.firstUpdate = static_cast<int>((static_cast<unsigned>(index) - frame) & mask);
  } else if (gf1mix::ChannelGain(v.volume, levels.attenuation[0]).mul == 0 &&
             gf1mix::ChannelGain(v.volume, levels.attenuation[1]).mul == 0) {
    v.position += static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(frames);
    return;
  }
  auto mixer = (v.control & kSixteenBit) ? gf1mix::Mix16 : gf1mix::Mix8;
  v.position = mixer(memory_.data(), left_ + at, right_ + at, frames, v.position, step, levels);
}

void Gf1::mixStill(const Voice& v, int frames) {
  const gf1mix::Levels levels{v.volume, 0, 0, 0, {kPanAttenuation[v.pan], kPanAttenuation[15 - v.pan]}};
  if (gf1mix::ChannelGain(v.volume, levels.attenuation[0]).mul == 0 && gf1mix::ChannelGain(v.volume, levels.attenuation[1]).mul == 0)
    return;
  if (v.control & kSixteenBit) {
    gf1mix::Mix16(memory_.data(), left_, right_, frames, v.position, 0, levels);
    return;
  }
  gf1mix::Mix8(memory_.data(), left_, right_, frames, v.position, 0, levels);
}

// One step of the position that meets or wraps past a bound.
void Gf1::waveStep(Voice& v) {
  std::uint32_t step = v.frequency >> 1;
  bool down = (v.control & kDown) != 0;
  std::uint32_t next = (down ? v.position - step : v.position + step) & kPositionMask;
  bool crossed = down ? next < v.start : next > v.end;
  if (!crossed) {
    v.position = next;
    return;
  }
  if (v.control & kIrqEnable) v.control |= kIrqPending;
  if (v.control & kLoop) {
    if (v.control & kBidirectional) {
      v.position = down ? v.start + (v.start - next) : v.end - (next - v.end);
      v.control ^= kDown;
    } else {
      v.position = down ? v.end - (v.start - next) : v.start + (next - v.end);
    }
    v.position &= kPositionMask;
  } else if (v.rampControl & kRollover) {
    v.position = next;
  } else {
    v.control |= kStopped;  // the position keeps its last value inside the bounds
  }
}

// The ramp's step on one frame: the increment on its update frames, nothing on the others;
// a volume past a bound ends the ramp where it was, or loops.
void Gf1::rampStep(Voice& v, int index, std::uint64_t frame) {
  unsigned mask = RampMask(v.rampRate);
  int increment = ((frame ^ static_cast<unsigned>(index)) & mask) == 0 ? (v.rampRate & 0x3F) : 0;
  int start = v.rampStart << 4, end = v.rampEnd << 4;
  bool down = (v.rampControl & kDown) != 0;
  int next = down ? v.volume - increment : v.volume + increment;
  bool crossed = down ? next < start : next > end;
  if (!crossed) {
    v.volume = static_cast<std::uint16_t>(next);
    return;
  }
  if (v.rampControl & kIrqEnable) v.rampControl |= kIrqPending;
  if (v.rampControl & kLoop) {
    if (v.rampControl & kBidirectional) {
      next = down ? start + (start - next) : end - (next - end);
      v.rampControl ^= kDown;
    } else {
      next = down ? end - (start - next) : start + (next - end);
    }
    v.volume = static_cast<std::uint16_t>(next & 0xFFF);
  } else {
    v.rampControl |= kStopped;
  }
}

// ---- ports ----

std::uint8_t Gf1::read8(std::uint16_t port, Time now) {
  catchUp(now);
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kIrqStatusPort: {  // wave and ramp IRQs, gated by the master IRQ enable
      std::uint8_t status = 0;
      if (reset_ & kMasterIrqEnable) {
        for (int i = 0; i < kVoices; ++i) {
          if (voices_[i].control & kIrqPending) status |= kWaveIrqSeen;
          if (voices_[i].rampControl & kIrqPending) status |= kRampIrqSeen;
        }
      }
      return status;
    }
    case kMidiStatusPort: return kMidiTransmitEmpty;
    case kVoiceSelectPort: return voiceSelect_;
    case kRegisterSelectPort: return registerSelect_;
    case kDataLowPort: return static_cast<std::uint8_t>(readRegister(registerSelect_));
    case kDataHighPort: return static_cast<std::uint8_t>(readRegister(registerSelect_) >> 8);
    case kDramPort: return running() ? memory_[dramAddress()] : 0xFF;  // no DRAM cycles in reset
    default: return 0xFF;
  }
}

std::uint16_t Gf1::read16(std::uint16_t port, Time now) {
  catchUp(now);
  if (port == base_ + kDataLowPort) return readRegister(registerSelect_);
  return IoDevice::read16(port, now);
}

void Gf1::write8(std::uint16_t port, std::uint8_t value, Time now) {
  catchUp(now);
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kMixControlPort: mixControl_ = value; break;
    case kIrqDmaControlPort: irqDmaControl_ = value; break;
    case kRegisterControlPort: registerControl_ = value; break;
    case kVoiceSelectPort: voiceSelect_ = value & 0x1F; break;
    case kRegisterSelectPort: registerSelect_ = value; break;
    case kDataLowPort: dataLow_ = value; break;  // latched; the write of the high byte commits
    case kDataHighPort:
      if (registerSelect_ == kActiveVoices) {
        if (running()) setActiveVoices((value & 0x1F) + 1, now);
        break;
      }
      writeRegister(registerSelect_, static_cast<std::uint16_t>(value << 8 | dataLow_));
      break;
    case kDramPort:
      if (running()) pokeMemory(dramAddress(), value);
      break;
    default: break;
  }
}

void Gf1::write16(std::uint16_t port, std::uint16_t value, Time now) {
  catchUp(now);
  if (port != base_ + kDataLowPort) {
    IoDevice::write16(port, value, now);
    return;
  }
  dataLow_ = static_cast<std::uint8_t>(value);
  if (registerSelect_ == kActiveVoices) {
    if (running()) setActiveVoices(((value >> 8) & 0x1F) + 1, now);
    return;
  }
  writeRegister(registerSelect_, value);
}

void Gf1::pokeMemory(std::uint32_t address, std::uint8_t value) {
  memory_[address] = value;
  if (address == 0) memory_[kMemoryBytes] = value;
}

// A register write as the chip sees it: the whole word for 16-bit registers, the high byte
// for 8-bit ones.
void Gf1::writeRegister(std::uint8_t reg, std::uint16_t word) {
  auto high = static_cast<std::uint8_t>(word >> 8);
  if (reg < kVoiceRegisters) {
    if (running()) writeVoiceRegister(voices_[voiceSelect_], reg, word);  // blocked in reset
    return;
  }
  switch (reg) {
    case kDmaAddress: dmaAddress_ = word; break;
    case kDramAddressLow: dramLow_ = word; break;
    case kReset: writeReset(high); break;
    default:
      if (std::uint8_t* byte = globalByte(reg)) *byte = high;
      break;
  }
}

// The 8-bit global registers that only hold what was written.
std::uint8_t* Gf1::globalByte(std::uint8_t reg) {
  switch (reg) {
    case kDmaControl: return &dmaControl_;
    case kDramAddressHigh: return &dramHigh_;
    case kTimerControl: return &timerControl_;
    case kTimer1Count: return &timer1Count_;
    case kTimer2Count: return &timer2Count_;
    case kSamplingFrequency: return &samplingFrequency_;
    case kSamplingControl: return &samplingControl_;
    case kUnassigned4A: return &unassigned4A_;
    case kJoystickTrim: return &joystickTrim_;
    default: return nullptr;
  }
}

void Gf1::writeVoiceRegister(Voice& v, std::uint8_t reg, std::uint16_t word) {
  auto high = static_cast<std::uint8_t>(word >> 8);
  auto control = [](std::uint8_t value) {
    // Pending is set only by a write with both IRQ bits; any other write clears it.
    bool pending = (value & (kIrqPending | kIrqEnable)) == (kIrqPending | kIrqEnable);
    return static_cast<std::uint8_t>((value & 0x7F) | (pending ? kIrqPending : 0));
  };
  switch (reg) {
    case kVoiceControl: v.control = control(high); break;
    case kFrequency: v.frequency = word & 0xFFFE; break;
    case kStartHigh: v.start = Position(v.start, true, word) & kBoundMask; break;
    case kStartLow: v.start = Position(v.start, false, word) & kBoundMask; break;
    case kEndHigh: v.end = Position(v.end, true, word) & kBoundMask; break;
    case kEndLow: v.end = Position(v.end, false, word) & kBoundMask; break;
    case kRampRate: v.rampRate = high; break;
    case kRampStart: v.rampStart = high; break;
    case kRampEnd: v.rampEnd = high; break;
    case kVolume: v.volume = word >> 4; break;
    case kPositionHigh: v.position = Position(v.position, true, word); break;
    case kPositionLow: v.position = Position(v.position, false, word); break;
    case kPan: v.pan = high & 0x0F; break;
    case kRampControl: v.rampControl = control(high); break;
    default: break;
  }
}

void Gf1::writeReset(std::uint8_t value) {
  // Out of reset the DAC and IRQ enables take; from reset only the run bit does, so 0x07
  // written to a chip in reset reads back 0x01.
  std::uint8_t next = running() ? (value & (kRun | kDacEnable | kMasterIrqEnable)) : (value & kRun);
  if (!(next & kRun)) {
    // Reset clears DMA, timers and the IRQ latches and stops the voice loop; the voices'
    // own registers stay as they were.
    dmaControl_ = 0;
    timerControl_ = 0;
    for (Voice& v : voices_) {
      v.control &= static_cast<std::uint8_t>(~kIrqPending);
      v.rampControl &= static_cast<std::uint8_t>(~kIrqPending);
    }
    rampFrame_ = 0;
  }
  reset_ = next;
}

// A read under a register's number plus 0x80 (voices) or its own number and plus 0x80
// (global registers). 8-bit registers appear in both bytes.
std::uint16_t Gf1::readRegister(std::uint8_t reg) {
  auto byte = [](std::uint8_t b) { return static_cast<std::uint16_t>(b << 8 | b); };
  if (reg >= kReadBack && reg < kReadBack + kVoiceRegisters) {
    if (!running()) return 0xFFFF;
    Voice& v = voices_[voiceSelect_];
    switch (reg - kReadBack) {
      case kVoiceControl: return byte(v.control);
      case kFrequency: return v.frequency;
      case kStartHigh: return static_cast<std::uint16_t>(v.start >> 16);
      case kStartLow: return static_cast<std::uint16_t>(v.start);
      case kEndHigh: return static_cast<std::uint16_t>(v.end >> 16);
      case kEndLow: return static_cast<std::uint16_t>(v.end);
      case kRampRate: return byte(v.rampRate);
      case kRampStart: return byte(v.rampStart);
      case kRampEnd: return byte(v.rampEnd);
      case kVolume: return static_cast<std::uint16_t>(v.volume << 4);
      case kPositionHigh: return static_cast<std::uint16_t>(v.position >> 16);
      case kPositionLow: return static_cast<std::uint16_t>(v.position);
      case kPan: return byte(v.pan);
      case kRampControl: return byte(v.rampControl);
      case kActiveVoices: return byte(static_cast<std::uint8_t>(0xE0 | (active_ - 1)));
      case kIrqSource: {
        // The lowest voice with an IRQ pending, which the read acknowledges.
        for (int i = 0; i < kVoices; ++i) {
          Voice& w = voices_[i];
          bool wave = w.control & kIrqPending, ramp = w.rampControl & kIrqPending;
          if (!wave && !ramp) continue;
          w.control &= static_cast<std::uint8_t>(~kIrqPending);
          w.rampControl &= static_cast<std::uint8_t>(~kIrqPending);
          // Bits 7 and 6 clear say which IRQ it was; bit 5 is always set.
          return byte(static_cast<std::uint8_t>(0x20 | i | (wave ? 0 : 0x80) | (ramp ? 0 : 0x40)));
        }
        return byte(0xFF);
      }
      default: return 0xFFFF;
    }
  }
  auto global = static_cast<std::uint8_t>(reg & ~kReadBack);
  switch (global) {
    case kDmaAddress: return dmaAddress_;
    case kDramAddressLow: return dramLow_;
    case kReset: return byte(reset_);
    default:
      if (const std::uint8_t* held = globalByte(global)) return byte(*held);
      return 0xFFFF;
  }
}

}  // namespace pc
