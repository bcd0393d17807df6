/* The self-check record of a test cartridge (layout in kit.h). */
#include "kit.h"

volatile struct kit_record kit_record __attribute__((section(".kit_record")));

void kit_begin(void) {
  kit_record.cases_run = 0;
  kit_record.failures = 0;
  kit_record.first_failure = 0;
  kit_record.last_case = 0;
  kit_record.got = 0;
  kit_record.expected = 0;
  kit_record.state = KIT_STATE_RUNNING;
  /* Written last, so a reader that finds the magic word sees cleared counters; volatile keeps the
     compiler from reordering these stores. */
  kit_record.magic = KIT_RECORD_MAGIC;
}

void kit_check(uint32_t id, uint32_t got, uint32_t expected) {
  kit_record.cases_run++;
  kit_record.last_case = id;
  if (got != expected) {
    /* Tested before the increment below, so zero means this is the first failure. */
    if (kit_record.failures == 0) {
      kit_record.first_failure = id;
      kit_record.got = got;
      kit_record.expected = expected;
    }
    kit_record.failures++;
  }
}
