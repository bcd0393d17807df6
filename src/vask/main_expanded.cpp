/*
 * Starts the shared program main as the expanded edition.
 */
#include "vask_entry.h"

int main(int argc, char** argv) {
  return vask::program_main(vask::Edition::kExpanded, argc, argv);
}
