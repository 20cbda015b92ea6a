// The I/O bus beyond the chipset: a card decodes its own ports, and the port map says which
// card answers at each address. A card knows only the bus, time and the host it reports to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/time.h"

namespace pc {

class Host;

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
  // Hand what the device has buffered of its output to the host.
  virtual void flush() {}
  // The host its output goes to, once, as it joins the bus.
  virtual void connect(Host& /*host*/) {}
};

// ISA cards decode ten address lines: the first card that claims a port answers there.
class PortMap {
 public:
  static constexpr std::uint16_t kPorts = 1024;

  IoDevice& add(std::unique_ptr<IoDevice> device);
  IoDevice* at(std::uint16_t port) const { return port < kPorts ? map_[port] : nullptr; }
  const std::vector<std::unique_ptr<IoDevice>>& devices() const { return devices_; }

 private:
  std::vector<std::unique_ptr<IoDevice>> devices_;
  std::array<IoDevice*, kPorts> map_{};
};

}  // namespace pc
