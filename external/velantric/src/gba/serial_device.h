// The link device behind one console's serial port. A device is plugged in
// with GbaIo::set_serial_device; while plugged in it owns the serial
// registers (0x120-0x12B and RCNT at 0x134) of that console.
#pragma once

#include <cstdint>

namespace gba {

class GbaIo;

class GbaSerialDevice {
 public:
  // The console this device is plugged into; null while unplugged.
  GbaIo* owner = nullptr;

  // Unplugs the device from its owner first.
  virtual ~GbaSerialDevice();

  // The 16-bit value of the serial register at `offset` (0x120-0x12B, 0x134-0x135).
  virtual uint16_t read16(uint32_t offset) const = 0;
  // A guest write; `mask` names the bits the write covers (0x00FF or 0xFF00
  // for an 8-bit write, 0xFFFF for 16 bits) and `value` is already in place.
  virtual void write16(uint32_t offset, uint16_t value, uint16_t mask) = 0;
  // Advances the device by CPU cycles.
  virtual void tick(uint32_t cycles) = 0;
  // CPU cycles until the next event of the device; 0xFFFFFFFF when none.
  virtual uint32_t cycles_until_event() const = 0;
  // Called after the device was plugged in or unplugged.
  virtual void connection_changed() {}

  // Raises the serial interrupt on the owning console; nothing while unplugged.
  void request_irq();

  GbaSerialDevice() = default;
  GbaSerialDevice(const GbaSerialDevice&) = delete;
  GbaSerialDevice& operator=(const GbaSerialDevice&) = delete;

  // A register after a write of the bits set in `mask` of `value`.
  static uint16_t merge(uint16_t old, uint16_t value, uint16_t mask) {
    return static_cast<uint16_t>((old & ~mask) | (value & mask));
  }
};

}  // namespace gba
