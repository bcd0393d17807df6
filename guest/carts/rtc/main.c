/* rtc: reads the cartridge clock through the general-purpose port at
 * 0x080000C4 (data), 0x080000C6 (direction) and 0x080000C8 (control).
 *
 * The clock is a three-wire serial chip: pin 0 SCK, pin 1 SIO, pin 2 CS.
 * A command byte starts with the fixed code 0110, then the register number
 * (3 bits) and the read bit; data bytes follow least significant bit first.
 * The cartridge switches the clock to 24-hour mode, reads the status back,
 * then the date and time, and keeps the raw BCD bytes after the record at
 * 0x03000020 (year, month, day, weekday, hour, minute, second, status) so
 * the host can compare them with the clock it fixed. */
#include <stdint.h>

#include "kit.h"

#define GPIO_DATA (*(volatile uint16_t*)0x080000C4)
#define GPIO_DIR (*(volatile uint16_t*)0x080000C6)
#define GPIO_CNT (*(volatile uint16_t*)0x080000C8)
#define RTC_OUT ((volatile uint8_t*)0x03000020)

enum { kSck = 1, kSio = 2, kCs = 4 };
enum { kRegStatus = 1, kRegDateTime = 2, kRegTime = 3 };

/* The string the machine looks for to attach the clock to the port. */
__attribute__((used)) static const char kClockId[] = "SIIRTC_V001";

static void delay(void) {
  for (volatile int i = 0; i < 4; ++i) {
  }
}

static void start(void) {
  GPIO_DATA = kSck;         /* CS low, SCK high */
  delay();
  GPIO_DATA = kSck | kCs;   /* CS rising starts a command */
  delay();
}

static void stop(void) {
  GPIO_DATA = kSck;
  delay();
}

/* Sends the bits of `value` from bit `count - 1` down to bit 0. */
static void send_msb_first(unsigned value, int count) {
  GPIO_DIR = kSck | kSio | kCs;
  for (int i = count - 1; i >= 0; --i) {
    const unsigned bit = (value >> i) & 1 ? kSio : 0;
    GPIO_DATA = kCs | bit;        /* SCK low, data set up */
    delay();
    GPIO_DATA = kCs | kSck | bit; /* rising edge samples it */
    delay();
  }
}

static void send_byte_lsb_first(unsigned value) {
  GPIO_DIR = kSck | kSio | kCs;
  for (int i = 0; i < 8; ++i) {
    const unsigned bit = (value >> i) & 1 ? kSio : 0;
    GPIO_DATA = kCs | bit;
    delay();
    GPIO_DATA = kCs | kSck | bit;
    delay();
  }
}

static unsigned receive_byte(void) {
  GPIO_DIR = kSck | kCs; /* SIO is an input while the chip talks */
  unsigned value = 0;
  for (int i = 0; i < 8; ++i) {
    GPIO_DATA = kCs;
    delay();
    GPIO_DATA = kCs | kSck;
    delay();
    if (GPIO_DATA & kSio) value |= 1u << i;
  }
  return value;
}

static unsigned command(unsigned reg, unsigned read) {
  return 0x60 | reg << 1 | read;
}

int main(void) {
  kit_begin();
  GPIO_CNT = 1; /* the port reads back */
  KIT_CHECK(1, GPIO_CNT & 1, 1);

  /* Status: 24-hour mode. */
  start();
  send_msb_first(command(kRegStatus, 0), 8);
  send_byte_lsb_first(0x40);
  stop();

  start();
  send_msb_first(command(kRegStatus, 1), 8);
  const unsigned status = receive_byte();
  stop();
  KIT_CHECK(2, status & 0x40, 0x40);

  start();
  send_msb_first(command(kRegDateTime, 1), 8);
  uint8_t datetime[7];
  for (int i = 0; i < 7; ++i) datetime[i] = (uint8_t)receive_byte();
  stop();

  start();
  send_msb_first(command(kRegTime, 1), 8);
  uint8_t time[3];
  for (int i = 0; i < 3; ++i) time[i] = (uint8_t)receive_byte();
  stop();

  for (int i = 0; i < 7; ++i) RTC_OUT[i] = datetime[i];
  RTC_OUT[7] = (uint8_t)status;

  /* Plausible BCD: month 1-12, day 1-31, weekday 0-6, 24-hour clock. */
  KIT_TRUE(3, datetime[1] >= 0x01 && datetime[1] <= 0x12);
  KIT_TRUE(4, datetime[2] >= 0x01 && datetime[2] <= 0x31);
  KIT_TRUE(5, datetime[3] <= 6);
  KIT_TRUE(6, datetime[4] <= 0x23);
  /* The time register repeats the time part (the clock is fixed or has not
   * moved past the hour in between). */
  KIT_CHECK(7, time[0], datetime[4]);
  KIT_CHECK(8, time[1], datetime[5]);
  kit_finish();
}
