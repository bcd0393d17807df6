// UDP port probes and endpoint texts for the netplay pages: whether a host
// could listen on a UDP port here, a free port near a preferred one, a
// joining guest's local bind address, and the port of a "host:port" text.
// Each probe binds a socket and closes it at once; nothing is sent. UI
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// 1 when a UDP socket can be bound to 0.0.0.0 on `port` (1..65535), else 0.
int launcher_udp_port_available(uint32_t port);
// The first bindable port of start, start + 1, ... (at most `count`, never
// past 65535), or -1. A count below 1 means 32, a start outside 1..65535
// means 7777.
int launcher_udp_find_free_port(int start, int count);
// Writes "0.0.0.0:<port>" with the first free port of 7778..7809: 0, or -1
// when none is free or the buffer is null or under 16 bytes.
int launcher_udp_prepare_guest_bind(char* buffer, size_t size);

// The port after the last ":" of an endpoint text; 7777 when it has none or
// it is outside 1..65535.
int launcher_endpoint_port(const char* text);
// Rewrites `buffer` as its host part (0.0.0.0 when empty), ":" and `port`:
// 0, or -1 when refused (buffer unchanged) or cut short.
int launcher_endpoint_set_port(char* buffer, size_t size, int port);

}  // extern "C"
