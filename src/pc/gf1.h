// The GF1 wavetable chip at a base port: its register file, 1 MB of sound memory, 32 voices
// with looping, interpolation and logarithmic volume ramps, 16 pan positions, and an output
// rate of 617,400 / (active voices) frames per second. Output is rendered lazily: every
// access to its ports and every catchUp first produces the frames due up to that moment, so
// a register write lands on its sample.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/host.h"
#include "pc/io_device.h"
#include "pc/time.h"

namespace pc {

class Gf1 final : public IoDevice {
 public:
  static constexpr std::uint16_t kDefaultBase = 0x240;
  static constexpr std::uint32_t kMemoryBytes = 1u << 20;
  static constexpr int kVoices = 32;
  static constexpr int kMinActiveVoices = 14;
  static constexpr Time kClockHz = 9'878'400;  // 16 clocks per voice per output frame

  explicit Gf1(std::uint16_t base = kDefaultBase);

  bool decodes(std::uint16_t port) const override;
  std::uint8_t read8(std::uint16_t port, Time now) override;
  void write8(std::uint16_t port, std::uint8_t value, Time now) override;
  std::uint16_t read16(std::uint16_t port, Time now) override;
  void write16(std::uint16_t port, std::uint16_t value, Time now) override;
  void catchUp(Time now) override;
  // The host is told the current rate at once. Frames reach it in chunks; flush() hands
  // over what is buffered (the machine does at each displayed frame and at the end).
  void connect(Host& host) override;
  void flush() override;

  std::uint16_t base() const { return base_; }
  int activeVoices() const { return active_; }
  double outputRate() const { return static_cast<double>(kClockHz) / (16.0 * active_); }
  std::uint64_t framesRendered() const { return framesTotal_; }
  std::uint64_t framesAtRate() const { return framesSinceOrigin_; }  // since the rate last changed
  Time nextFrameDue() const { return nextDue_; }
  std::uint8_t memoryAt(std::uint32_t address) const { return memory_[address & (kMemoryBytes - 1)]; }
  // For a display, changing nothing: a voice's volume as the chip last applied it (12 bits,
  // logarithmic, as register 0x09 holds it), 0 while its wave stands stopped.
  std::uint16_t voiceVolume(int voice) const;

 private:
  struct Voice {
    std::uint8_t control = 0x01;      // 0x00: stopped
    std::uint16_t frequency = 0;      // 0x01, bit 0 not stored
    std::uint32_t start = 0;          // 0x02/0x03, 20.9 fixed point
    std::uint32_t end = 0;            // 0x04/0x05
    std::uint32_t position = 0;       // 0x0A/0x0B
    std::uint8_t rampRate = 0;        // 0x06
    std::uint8_t rampStart = 0;       // 0x07
    std::uint8_t rampEnd = 0;         // 0x08
    std::uint16_t volume = 0;         // 0x09, 12 bits
    std::uint8_t pan = 7;             // 0x0C
    std::uint8_t rampControl = 0x01;  // 0x0D: stopped
  };

  std::uint16_t readRegister(std::uint8_t reg);
  void writeRegister(std::uint8_t reg, std::uint16_t word);
  void writeVoiceRegister(Voice& v, std::uint8_t reg, std::uint16_t word);
  void writeReset(std::uint8_t value);
  void setActiveVoices(int count, Time now);
  std::uint32_t dramAddress() const { return (static_cast<std::uint32_t>(dramHigh_ & 0x0F) << 16) | dramLow_; }
  void pokeMemory(std::uint32_t address, std::uint8_t value);
  bool running() const { return (reset_ & 0x01) != 0; }  // the reset register's run bit
  std::uint8_t* globalByte(std::uint8_t reg);

  Time frameDue(std::uint64_t frame) const;  // frames counted from the rate's origin
  void render(std::uint64_t frames);
  void renderBlock(int frames);
  void renderVoice(Voice& v, int index, int frames, bool mixing);
  static std::uint32_t stepsInsideWave(const Voice& v);
  static int framesInsideRamp(const Voice& v, int index, std::uint64_t frame);
  void mix(Voice& v, int index, int at, int frames, std::int32_t step, bool ramping);
  void mixStill(const Voice& v, int frames);
  void waveStep(Voice& v);
  void rampStep(Voice& v, int index, std::uint64_t frame);
  void deliver(const std::int16_t* samples, std::size_t count);

  std::uint16_t base_;
  std::array<Voice, kVoices> voices_{};
  std::vector<std::uint8_t> memory_;  // the DRAM, then a copy of byte 0 and padding for 32-bit reads

  std::uint8_t voiceSelect_ = 0;
  std::uint8_t registerSelect_ = 0;
  std::uint8_t dataLow_ = 0;          // the byte latched by an 8-bit write to base + 0x104
  std::uint8_t mixControl_ = 0x0B;    // line output off until software turns it on
  std::uint8_t irqDmaControl_ = 0;
  std::uint8_t registerControl_ = 0;
  std::uint8_t reset_ = 0;            // held in reset at power-on
  // The global registers, which read back as written. None of DMA, the timers, sampling
  // or the joystick acts here: the show uses none of them.
  std::uint8_t dmaControl_ = 0;
  std::uint16_t dmaAddress_ = 0;
  std::uint16_t dramLow_ = 0;
  std::uint8_t dramHigh_ = 0;
  std::uint8_t timerControl_ = 0;
  std::uint8_t timer1Count_ = 0;
  std::uint8_t timer2Count_ = 0;
  std::uint8_t samplingFrequency_ = 0;
  std::uint8_t samplingControl_ = 0;
  std::uint8_t unassigned4A_ = 0;
  std::uint8_t joystickTrim_ = 0;
  int active_ = kMinActiveVoices;

  // Time: frame k after the origin is due at origin + k * 16 * active clocks.
  Time origin_ = 0;
  std::uint64_t framesSinceOrigin_ = 0;
  Time nextDue_ = 0;
  std::uint64_t framesTotal_ = 0;
  std::uint64_t rampFrame_ = 0;  // frame counter of the ramp updates; cleared by reset

  Host* host_ = nullptr;
  std::vector<std::int16_t> pending_;
  static constexpr int kBlock = 1024;
  std::int32_t left_[kBlock];
  std::int32_t right_[kBlock];
};

}  // namespace pc
