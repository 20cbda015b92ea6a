// Channel 0 of the 8253/8254 interval timer: modes 0, 2 and 3, binary counting, counter
// latch, low/high byte access. All state is computed from machine time on demand.
#pragma once

#include <cstdint>

#include "pc/time.h"

namespace pc {

class Pit {
 public:
  void write(std::uint16_t port, std::uint8_t value, Time now);
  std::uint8_t read(std::uint16_t port, Time now);

  // The moment of the next rising edge of OUT 0 (IRQ 0), or kNever.
  Time nextEdge() const { return nextEdge_; }
  // Called once the edge at nextEdge() has been passed to the interrupt controller.
  void edgeDelivered();

  std::uint16_t countAt(Time now) const;  // the counting element's value, 0 standing for 65536
  std::uint8_t mode() const { return mode_; }
  std::uint32_t reload() const { return reload_ == 0 ? 65536u : reload_; }

 private:
  std::uint32_t period() const { return reload(); }

  std::uint8_t mode_ = 3;          // counting mode, bits 3..1 of the control word
  std::uint8_t access_ = 3;        // 1 low byte, 2 high byte, 3 low then high
  std::uint16_t reload_ = 0;       // the count register; 0 stands for 65536
  bool counting_ = true;
  Time start_ = 0;                 // when the counting element was loaded
  std::uint16_t held_ = 0;         // the element's value while counting is halted
  Time nextEdge_ = 65536 * kUnitsPerPitTick;
  bool writeHigh_ = false;         // next data write is the high byte
  std::uint8_t lowByte_ = 0;
  bool readHigh_ = false;          // next data read is the high byte
  bool latched_ = false;
  std::uint16_t latch_ = 0;
};

}  // namespace pc
