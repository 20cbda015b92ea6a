// The master interrupt controller, as far as IRQ 0 goes: edge-triggered request latch,
// in-service bit, non-specific end of interrupt.
#pragma once

#include <cstdint>

namespace pc {

class Pic {
 public:
  void raiseIrq0() { requested_ = true; }
  // An interrupt can be handed to the processor: requested and nothing in service.
  bool irq0Deliverable() const { return requested_ && !inService_; }
  void acknowledge() { requested_ = false; inService_ = true; }
  bool requested() const { return requested_; }

  void write(std::uint16_t port, std::uint8_t value);
  std::uint8_t read(std::uint16_t port) const;

 private:
  bool requested_ = false;  // IRR bit 0
  bool inService_ = false;  // ISR bit 0
};

}  // namespace pc
