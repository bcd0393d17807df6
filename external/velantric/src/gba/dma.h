// Process-wide pieces of the DMA controller that live outside the register
// file: the copy observer the game layer installs and the name of the
// transfer back end.
#pragma once

extern "C" {
// Called after every immediate or blank-timed DMA run with the channel, the
// start source and destination and the number of bytes moved. Null when
// nobody watches.
using DmaObserverFn = void (*)(int channel, unsigned source, unsigned destination, unsigned bytes);
extern DmaObserverFn g_dma_observer;
}

namespace gba {

// The transfer back end: every unit goes through the bus's ordinary reads and
// writes, so save memory and I/O side effects happen as on the console.
const char* dma_ram_implementation();

}  // namespace gba
