/*
 * Emulates a cartridge's four-pin port and the serial clock chip wired to it. A data write reaches
 * the active devices first; then the port latches the levels they drive, and reads mix those with
 * the console's own output pins. The clock looks for edges in these writes, shifts in a command
 * byte and then sends or receives register bytes. It keeps no date: the time is a time source plus
 * an offset in seconds, so a game that sets the time only moves the offset. Host time is read
 * through two replaceable function pointers.
 */
#include "gba/gpio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/snapshot.h"

namespace gba {

// ---------------------------------------------------------------------------
// Port

void GpioPort::attach(GpioDevice* device) {
  // Order matters: latch_driven takes the first device that drives a pin. The port keeps plain
  // pointers, so a device must outlive the port's use of it.
  if (!device || device_count >= 4) return;
  for (int32_t i = 0; i < device_count; ++i) {
    if (devices[i] == device) return;
  }
  devices[device_count++] = device;
}

bool GpioPort::active() const {
  for (int32_t i = 0; i < device_count; ++i) {
    if (devices[i]->gpio_active()) return true;
  }
  return false;
}

uint8_t GpioPort::read_data() const {
  // With data 0101, driven 0010 and direction 0101 in binary, the result is 0111: pins 0 and 2
  // from the console, pin 1 from a device.
  return static_cast<uint8_t>(((data & direction) | (driven & ~direction)) & 0xF);
}

uint8_t GpioPort::read(uint32_t offset) const {
  if (read_enable == 0) return 0;
  switch (offset) {
    case 0xC4: return read_data();
    case 0xC6: return direction;
    case 0xC8: return 1;
    default: return 0;
  }
}

void GpioPort::write(uint32_t offset, uint8_t value) {
  switch (offset) {
    case 0xC4:
      data = value & 0xF;
      // Devices must see the new levels before latch_driven runs. A clock edge in this write makes
      // the clock chip set its next bit, and the console's next read has to find that bit in
      // driven.
      for (int32_t i = 0; i < device_count; ++i) {
        if (devices[i]->gpio_active()) devices[i]->gpio_write(data);
      }
      latch_driven();
      break;
    case 0xC6:
      direction = value & 0xF;
      latch_driven();
      break;
    case 0xC8: read_enable = value & 1; break;
    default: break;
  }
}

void GpioPort::latch_driven() {
  uint8_t levels = 0;
  for (uint8_t pin = 0; pin < 4; ++pin) {
    if (direction & (1u << pin)) continue;
    for (int32_t i = 0; i < device_count; ++i) {
      if (!devices[i]->gpio_active()) continue;
      const int32_t level = devices[i]->gpio_drive(pin);
      // A negative level passes the pin on to the next device; an input pin that no device drives
      // reads 0.
      if (level < 0) continue;
      levels |= static_cast<uint8_t>((level & 1) << pin);
      break;
    }
  }
  driven = levels;
}

// ---------------------------------------------------------------------------
// Host clock

namespace {

bool system_local_time(std::tm* out) {
  const std::time_t now = std::time(nullptr);
  return localtime_r(&now, out) != nullptr;
}

int64_t system_steady_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

RtcHostClock g_rtc_host_clock{system_local_time, system_steady_seconds};

// Seconds arithmetic wraps instead of overflowing: saved states and the epoch
// switch can hold any 64-bit value.
int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

constexpr int64_t kSecondsPerDay = 86400;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Division truncates towards zero, but dates before 1970 need rounding down: -1 / 86400 gives 0
  // with a remainder, and the adjustment makes it -1, the day before the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

uint8_t to_bcd(unsigned value) {
  // Each ten adds 6 to skip the hex digits A to F: 59 becomes 59 + 30 = 89 = 0x59. The value must
  // be 0 to 99.
  return static_cast<uint8_t>(value + value / 10 * 6);
}
unsigned from_bcd(uint8_t value) {
  // Digits are not checked: 0x1F gives 31 - 6 = 25, which is why commit_write limits month, day,
  // minute and second.
  return value - (value >> 4) * 6u;
}

unsigned min_u(unsigned a, unsigned b) {
  return a < b ? a : b;
}

}  // namespace

RtcHostClock& rtc_host_clock() {
  return g_rtc_host_clock;
}

void rtc_use_system_clock() {
  g_rtc_host_clock = {system_local_time, system_steady_seconds};
}

// ---------------------------------------------------------------------------
// Clock: time sources

GbaRtc::GbaRtc() {
  if (const char* epoch = std::getenv("TARSEL_RTC_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    const long long value = std::strtoll(epoch, &end, 10);
    if (end != epoch) {
      fixed_epoch = true;
      epoch_seconds = value;
    }
  }
  trace = std::getenv("TARSEL_TRACE_RTC") != nullptr;
}

void GbaRtc::configure(const uint8_t* image, uint64_t size) {
  enabled = false;
  if (std::getenv("TARSEL_RTC_OFF") != nullptr) return;
  if (!image || size < 8) return;
  static constexpr char kSignature[8] = {'S', 'I', 'I', 'R', 'T', 'C', '_', 'V'};
  // The signature may start at any byte offset; the bound keeps the 8-byte compare inside the
  // image.
  for (uint64_t i = 0; i + 8 <= size; ++i) {
    if (image[i] == 'S' && std::memcmp(image + i, kSignature, 8) == 0) {
      enabled = true;
      seed_boot_time();
      return;
    }
  }
}

int64_t GbaRtc::host_seconds_now() const {
  return linear_seconds(host_now());
}

void GbaRtc::seed_boot_time() {
  // Seeding happens once, so configuring again does not move a running clock.
  if (seeded) return;
  base_seconds = fixed_epoch ? epoch_seconds : host_seconds_now();
  // The wall clock is read once and the steady clock measures from there, so a change of the
  // host's date while running does not make the game's time jump.
  seed_steady = rtc_host_clock().steady_seconds();
  offset = 0;
  status &= 0x7F;
  seeded = true;
}

int64_t GbaRtc::current_seconds() const {
  // Sources are tried in a fixed order: pinned time, emulated cycles, boot time plus elapsed time,
  // then the live host clock. With a fixed epoch the elapsed part is 0, so a seeded clock stands
  // still.
  if (pinned) return wrap_add(pinned_seconds, offset);
  if (emulated) {
    // The GBA runs at 2^24 cycles per second, so the shift gives whole seconds: 50331648 cycles
    // are 3.
    return wrap_add(wrap_add(static_cast<int64_t>(emulated_cycles >> 24), base_seconds), offset);
  }
  if (seeded) {
    const int64_t elapsed =
        fixed_epoch ? 0 : wrap_sub(rtc_host_clock().steady_seconds(), seed_steady);
    return wrap_add(wrap_add(base_seconds, offset), elapsed);
  }
  return wrap_add(host_seconds_now(), offset);
}

GbaRtc::Civil GbaRtc::now() const {
  return civil_from_seconds(current_seconds());
}

GbaRtc::Civil GbaRtc::host_now() const {
  if (fixed_epoch) return civil_from_seconds(epoch_seconds);
  std::tm tm{};
  if (!rtc_host_clock().local_time(&tm)) return Civil{};
  Civil c;
  c.year = tm.tm_year + 1900;
  c.month = static_cast<uint8_t>(tm.tm_mon + 1);
  c.day = static_cast<uint8_t>(tm.tm_mday);
  c.weekday = static_cast<uint8_t>(tm.tm_wday);
  c.hour = static_cast<uint8_t>(tm.tm_hour);
  c.minute = static_cast<uint8_t>(tm.tm_min);
  c.second = static_cast<uint8_t>(tm.tm_sec);
  return c;
}

// Days since 1970-01-01 of a proleptic Gregorian date, with years starting in
// March so the leap day is the last day of the year, counted in 400-year eras.
int64_t GbaRtc::linear_seconds(const Civil& c) const {
  const int64_t month = c.month;
  const int64_t y = static_cast<int64_t>(c.year) - (month <= 2 ? 1 : 0);
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;                            // 0-399
  const int64_t mp = month > 2 ? month - 3 : month + 9;         // March = 0
  // (153 * mp + 2) / 5 counts the days before a month: 0 for March, 31 for April, 61 for May. The
  // day is not checked against the month, so 31 February 2001 runs on to 3 March.
  const int64_t doy = (153 * mp + 2) / 5 + int64_t{c.day} - 1;  // day of year
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;    // day of era
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2000-03-01, era is 5 and doe
  // 0, giving 730485 - 719468 = 11017.
  const int64_t days = era * 146097 + doe - 719468;
  return days * kSecondsPerDay + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 +
         int64_t{c.second};
}

GbaRtc::Civil GbaRtc::civil_from_seconds(int64_t seconds) const {
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t sod = seconds - days * kSecondsPerDay;  // 0-86399
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                       // 0-146096
  // The terms take the leap days out before dividing by 365. On the last day of an era, doe
  // 146096, the final term gives 145999 / 365 = 399 instead of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0-399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0-365
  const int64_t mp = (5 * doy + 2) / 153;                                     // 0-11
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Day 0, 1970-01-01, was a Thursday, hence the 4; earlier dates can leave a negative remainder.
  int64_t weekday = (days + 4) % 7;
  if (weekday < 0) weekday += 7;
  Civil c;
  c.year = static_cast<int32_t>(year);
  c.month = static_cast<uint8_t>(month);
  c.day = static_cast<uint8_t>(day);
  c.weekday = static_cast<uint8_t>(weekday);
  c.hour = static_cast<uint8_t>(sod / 3600);
  c.minute = static_cast<uint8_t>(sod / 60 % 60);
  c.second = static_cast<uint8_t>(sod % 60);
  return c;
}

void GbaRtc::set_offset_from(const Civil& target) {
  const int64_t t = linear_seconds(target);
  // Each branch subtracts what current_seconds adds for the same source, so offset holds just the
  // difference between the game's time and that source.
  if (emulated) {
    offset = wrap_sub(wrap_sub(t, static_cast<int64_t>(emulated_cycles >> 24)), base_seconds);
  } else if (seeded && fixed_epoch) {
    offset = wrap_sub(t, base_seconds);
  } else if (seeded) {
    const int64_t elapsed = wrap_sub(rtc_host_clock().steady_seconds(), seed_steady);
    offset = wrap_sub(wrap_sub(t, base_seconds), elapsed);
  } else {
    offset = wrap_sub(t, host_seconds_now());
  }
  if (trace) {
    std::fprintf(stderr, "rtc: clock set to %04d-%02u-%02u %02u:%02u:%02u (offset %lld s)\n",
                 target.year, unsigned{target.month}, unsigned{target.day}, unsigned{target.hour},
                 unsigned{target.minute}, unsigned{target.second}, static_cast<long long>(offset));
  }
}

void GbaRtc::set_emulated_clock(int64_t base, uint64_t start_cycles) {
  emulated = true;
  base_seconds = base;
  emulated_cycles = start_cycles;
}

void GbaRtc::advance_emulated_clock(uint32_t cycles) {
  if (emulated) emulated_cycles += cycles;
}

void GbaRtc::reset_clock() {
  status = 0;
  offset = 0;
}

// ---------------------------------------------------------------------------
// Clock: serial engine

void GbaRtc::gpio_write(uint8_t pins) {
  const bool sck = (pins & 1) != 0;
  const bool sio = (pins & 2) != 0;
  const bool cs = (pins & 4) != 0;
  if (cs && !last_cs) {
    // Chip select rising starts a new command.
    state = 1;
    command = 0;
    bit_index = 0;
  } else if (!cs && last_cs) {
    state = 0;
  }
  // This follows the chip select handling, so if select and clock rise in one write, the data
  // level already counts as the first command bit.
  if (cs && sck && !last_sck) clock_bit(sio);
  last_sck = sck;
  last_cs = cs;
}

int32_t GbaRtc::gpio_drive(uint8_t pin) const {
  return pin == 1 ? (sio_out ? 1 : 0) : -1;
}

uint8_t GbaRtc::bit_pos() const {
  return static_cast<uint8_t>(lsb_first ? bit_index : 7 - bit_index);
}

void GbaRtc::advance_byte(bool writing) {
  if (++bit_index < 8) return;
  bit_index = 0;
  ++byte_pos;
  // A write takes effect with its last byte only; a transfer cut short by chip select changes
  // nothing. Afterwards byte_pos equals byte_count, so further bits are ignored until the next
  // command.
  if (writing && byte_pos == byte_count) commit_write();
}

void GbaRtc::clock_bit(bool bit) {
  switch (state) {
    case 1:
      command = static_cast<uint8_t>((command << 1) | (bit ? 1 : 0));
      if (++bit_index == 8) decode_command();
      break;
    case 2:
      if (byte_pos < byte_count) {
        sio_out = ((data[byte_pos] >> bit_pos()) & 1) != 0;
        advance_byte(false);
      }
      break;
    case 3:
      if (byte_pos < byte_count) {
        const uint8_t mask = static_cast<uint8_t>(1u << bit_pos());
        if (bit) {
          data[byte_pos] |= mask;
        } else {
          data[byte_pos] &= static_cast<uint8_t>(~mask);
        }
        advance_byte(true);
      }
      break;
    default: break;
  }
}

void GbaRtc::decode_command() {
  // Commands start with the fixed code 0110; a driver that shifts its bytes out
  // the other way round sends the whole command reversed.
  const bool fixed_first = (command >> 4) == 6;
  uint8_t cmd = command;
  // 0x65 starts with 6 and is used as it is: register 2, read. Sent reversed it arrives as 0xA6
  // and is mirrored back to 0x65.
  if (!fixed_first) {
    uint8_t reversed = 0;
    for (int i = 0; i < 8; ++i) reversed |= static_cast<uint8_t>(((cmd >> i) & 1) << (7 - i));
    cmd = reversed;
  }
  lsb_first = fixed_first;
  reg = (cmd >> 1) & 7;
  const bool reading = (cmd & 1) != 0;
  bit_index = 0;
  byte_pos = 0;
  std::memset(data, 0, sizeof(data));
  switch (reg) {
    case 0:
      byte_count = 0;
      // Register 0 carries no data bytes, so its reset acts at once, whether the read bit is set
      // or not.
      reset_clock();
      break;
    case 1: byte_count = 1; break;
    case 2: byte_count = 7; break;
    case 3: byte_count = 3; break;
    default: byte_count = 0; break;
  }
  // The whole reply is captured when the command ends, so the time cannot roll over between two
  // bytes of one transfer.
  if (reading) {
    if (reg == 3) load_time();
    if (reg == 2) load_datetime();
    if (reg == 1) data[0] = status;
    state = 2;
  } else {
    state = 3;
  }
  if (trace) {
    std::fprintf(stderr, "rtc: cmd reg=%u %s len=%zu %s\n", unsigned{reg},
                 reading ? "read" : "write", static_cast<size_t>(byte_count),
                 fixed_first ? "msb" : "lsb");
  }
}

namespace {

uint8_t hour_register(unsigned hour, bool mode24) {
  if (mode24) return to_bcd(hour);
  // Midnight and noon both show as 12, told apart by bit 7: hour 0 gives 0x12, 12 gives 0x92 and
  // 13 gives 0x81.
  unsigned h12 = hour % 12;
  if (h12 == 0) h12 = 12;
  return static_cast<uint8_t>(to_bcd(h12) | (hour >= 12 ? 0x80 : 0));
}

unsigned hour_from_register(uint8_t value, bool mode24) {
  const unsigned h = from_bcd(value & 0x3F);
  if (mode24) return min_u(h, 23);
  // 12 becomes 0 before the afternoon's 12 is added, so 0x92 is noon, not 24.
  return h % 12 + ((value & 0x80) ? 12 : 0);
}

}  // namespace

void GbaRtc::load_time() {
  const int64_t seconds = current_seconds();
  int64_t sod = seconds % kSecondsPerDay;
  if (sod < 0) sod += kSecondsPerDay;
  data[0] = hour_register(static_cast<unsigned>(sod / 3600), (status & 0x40) != 0);
  data[1] = to_bcd(static_cast<unsigned>(sod / 60 % 60));
  data[2] = to_bcd(static_cast<unsigned>(sod % 60));
}

void GbaRtc::load_datetime() {
  const Civil c = civil_from_seconds(current_seconds());
  // Only two year digits are sent; commit_write adds 2000 to the two it receives.
  int32_t year = c.year % 100;
  if (year < 0) year += 100;
  data[0] = to_bcd(static_cast<unsigned>(year));
  data[1] = to_bcd(c.month);
  data[2] = to_bcd(c.day);
  data[3] = c.weekday;
  data[4] = hour_register(c.hour, (status & 0x40) != 0);
  data[5] = to_bcd(c.minute);
  data[6] = to_bcd(c.second);
}

void GbaRtc::commit_write() {
  const bool mode24 = (status & 0x40) != 0;
  Civil target;
  const uint8_t* time_bytes = nullptr;
  switch (reg) {
    case 1: status = data[0]; return;
    case 2: {
      target.year = 2000 + static_cast<int32_t>(from_bcd(data[0]));
      unsigned month = from_bcd(data[1]);
      month = month == 0 ? 1 : min_u(month, 12);
      unsigned day = from_bcd(data[2]);
      day = day == 0 ? 1 : min_u(day, 31);
      target.month = static_cast<uint8_t>(month);
      target.day = static_cast<uint8_t>(day);
      // The weekday does not enter the offset: linear_seconds ignores it and reads derive it from
      // the date.
      target.weekday = data[3] & 7;
      time_bytes = data + 4;
      break;
    }
    case 3:
      // A time-only write keeps the date the clock shows at this moment.
      target = civil_from_seconds(current_seconds());
      time_bytes = data;
      break;
    default: return;
  }
  target.hour = static_cast<uint8_t>(hour_from_register(time_bytes[0], mode24));
  target.minute = static_cast<uint8_t>(min_u(from_bcd(time_bytes[1]), 59));
  target.second = static_cast<uint8_t>(min_u(from_bcd(time_bytes[2]), 59));
  set_offset_from(target);
}

// ---------------------------------------------------------------------------
// Clock: snapshot

void GbaRtc::serialize(velantric::debug::SnapshotWriter& w) const {
  w.byte(enabled ? 1 : 0);
  w.byte(last_sck ? 1 : 0);
  w.byte(last_cs ? 1 : 0);
  w.byte(sio_out ? 1 : 0);
  w.byte(static_cast<uint8_t>(state & 0xFF));
  w.byte(command);
  w.byte(bit_index);
  w.u64(byte_pos);
  w.u64(byte_count);
  w.bytes(data, sizeof(data));
  w.byte(reg);
  w.byte(lsb_first ? 1 : 0);
  w.byte(status);
  // The resolved time is saved instead of its parts; deserialize rebuilds base_seconds from it.
  w.u64(static_cast<uint64_t>(current_seconds()));
  w.byte(seeded ? 1 : 0);
}

bool GbaRtc::deserialize(velantric::debug::SnapshotReader& r) {
  const bool s_enabled = r.byte() != 0;
  const bool s_sck = r.byte() != 0;
  const bool s_cs = r.byte() != 0;
  const bool s_sio = r.byte() != 0;
  const uint8_t s_state = r.byte();
  const uint8_t s_command = r.byte();
  const uint8_t s_bit_index = r.byte();
  const uint64_t s_byte_pos = r.u64();
  const uint64_t s_byte_count = r.u64();
  uint8_t s_data[7];
  r.bytes(s_data, sizeof(s_data));
  const uint8_t s_reg = r.byte();
  const bool s_lsb = r.byte() != 0;
  const uint8_t s_status = r.byte();
  const int64_t s_seconds = static_cast<int64_t>(r.u64());
  const bool s_seeded = r.byte() != 0;
  if (!r.ok) return false;

  enabled = s_enabled;
  last_sck = s_sck;
  last_cs = s_cs;
  sio_out = s_sio;
  // A state from elsewhere must never steer the engine outside its range.
  state = s_state <= 3 ? s_state : 0;
  command = s_command;
  bit_index = s_bit_index & 7;
  // 7 is a valid end position after a full transfer; clock_bit compares it with byte_count before
  // indexing the 7 bytes of data.
  byte_pos = s_byte_pos >= 8 ? 7 : s_byte_pos;
  byte_count = s_byte_count > 7 ? 7 : s_byte_count;
  std::memcpy(data, s_data, sizeof(data));
  reg = s_reg;
  lsb_first = s_lsb;
  status = s_status;
  seeded = s_seeded;
  // The emulated source keeps counting from its current cycle count, so the
  // cycles already counted are taken out of the base to resume at the saved time.
  base_seconds =
      emulated ? wrap_sub(s_seconds, static_cast<int64_t>(emulated_cycles >> 24)) : s_seconds;
  seed_steady = rtc_host_clock().steady_seconds();
  // The saved seconds already contain the game's offset; keeping the old one would add it twice.
  offset = 0;
  return true;
}

}  // namespace gba
