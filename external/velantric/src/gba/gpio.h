// Cartridge general-purpose port (four pins mapped at cartridge offsets
// 0xC4/0xC6/0xC8) and the serial real-time clock chip that answers on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace velantric::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace velantric::debug

namespace gba {

// A device wired to the cartridge port's four pins.
class GpioDevice {
 public:
  virtual ~GpioDevice() = default;
  // The device is present and answers on the port.
  virtual bool gpio_active() const = 0;
  // The console wrote the data register; bit i is pin i as the console drives it.
  virtual void gpio_write(uint8_t pins) = 0;
  // -1 when the device leaves `pin` alone, else the level (0 or 1) it drives.
  virtual int32_t gpio_drive(uint8_t pin) const = 0;
};

// The port's registers: data (0xC4), direction (0xC6) and control (0xC8).
class GpioPort {
 public:
  uint8_t data = 0;         // pin levels last written by the console
  uint8_t driven = 0;       // pin levels driven by the devices
  uint8_t direction = 0;    // bit set: the console drives the pin
  uint8_t read_enable = 0;  // the registers can be read back
  GpioDevice* devices[4] = {};
  int32_t device_count = 0;

  // Appends `device` unless it is null, already attached or the port is full.
  void attach(GpioDevice* device);
  bool active() const;
  // Register byte at a cartridge offset 0xC4-0xC9; 0 while reads are disabled.
  uint8_t read(uint32_t offset) const;
  void write(uint32_t offset, uint8_t value);
  // Output pins as the console wrote them, input pins as the devices drive them.
  uint8_t read_data() const;
  void latch_driven();
};

// Host time as the cartridge clock sees it. Every host clock read of the
// clock goes through here; tests may swap the two functions.
struct RtcHostClock {
  // Local wall-clock date and time; false when the host cannot tell.
  bool (*local_time)(std::tm* out);
  // Whole seconds of a monotonic clock.
  int64_t (*steady_seconds)();
};
RtcHostClock& rtc_host_clock();
// Restores the real host clock functions.
void rtc_use_system_clock();

// Serial real-time clock chip. Pin 0 is the serial clock, pin 1 the data
// line and pin 2 chip select.
class GbaRtc final : public GpioDevice {
 public:
  // A calendar date and time of the clock's wall clock (no time zone).
  struct Civil {
    int32_t year = 1970;
    uint8_t month = 1;    // 1-12
    uint8_t day = 1;      // 1-31
    uint8_t weekday = 4;  // 0 = Sunday
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
  };

  bool emulated = false;
  uint64_t emulated_cycles = 0;
  bool enabled = false;
  bool last_sck = false;
  bool last_cs = false;
  bool sio_out = false;
  int32_t state = 0;  // 0 idle, 1 command, 2 sending, 3 receiving
  uint8_t command = 0;
  uint8_t bit_index = 0;
  uint64_t byte_pos = 0;
  uint64_t byte_count = 0;
  uint8_t data[7] = {};
  uint8_t reg = 0;
  bool lsb_first = false;
  uint8_t status = 0;  // bit 6: 24-hour mode
  int64_t offset = 0;  // seconds the game's settings add to the time source
  bool seeded = false;
  int64_t base_seconds = 0;
  int64_t seed_steady = 0;
  bool fixed_epoch = false;
  bool pinned = false;
  int64_t pinned_seconds = 0;
  int64_t epoch_seconds = 0;
  bool trace = false;

  // Reads TARSEL_RTC_EPOCH and TARSEL_TRACE_RTC.
  GbaRtc();

  // Looks for the clock driver's signature in the cartridge image.
  void configure(const uint8_t* image, uint64_t size);
  void seed_boot_time();
  int64_t current_seconds() const;
  Civil now() const;
  Civil host_now() const;
  int64_t linear_seconds(const Civil& civil) const;
  Civil civil_from_seconds(int64_t seconds) const;
  void set_offset_from(const Civil& target);

  void set_emulated_clock(int64_t base, uint64_t start_cycles);
  void advance_emulated_clock(uint32_t cycles);
  void reset_clock();

  // Serial engine.
  void clock_bit(bool bit);
  void decode_command();
  void commit_write();
  void load_time();
  void load_datetime();
  void advance_byte(bool writing);
  uint8_t bit_pos() const;

  bool gpio_active() const override { return enabled; }
  void gpio_write(uint8_t pins) override;
  int32_t gpio_drive(uint8_t pin) const override;

  void serialize(velantric::debug::SnapshotWriter& writer) const;
  // Restores a saved clock and rebases it to continue from the saved time.
  // A short section is refused (false) and leaves the clock unchanged.
  bool deserialize(velantric::debug::SnapshotReader& reader);

 private:
  int64_t host_seconds_now() const;
};

}  // namespace gba
