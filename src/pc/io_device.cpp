/*
 * Splits word accesses into bytes by default and settles which card owns a port as each is added.
 */
#include "pc/io_device.h"

namespace pc {

std::uint16_t IoDevice::read16(std::uint16_t port, Time now) {
  // A statement of its own fixes the order: C++ may evaluate either side of | first.
  std::uint8_t lo = read8(port, now);
  return static_cast<std::uint16_t>(lo | read8(static_cast<std::uint16_t>(port + 1), now) << 8);
}

void IoDevice::write16(std::uint16_t port, std::uint16_t value, Time now) {
  write8(port, static_cast<std::uint8_t>(value), now);
  write8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8), now);
}

IoDevice& PortMap::add(std::unique_ptr<IoDevice> device) {
  for (std::uint16_t p = 0; p < kPorts; ++p)
    if (!map_[p] && device->decodes(p)) map_[p] = device.get();
  devices_.push_back(std::move(device));
  return *devices_.back();
}

}  // namespace pc
