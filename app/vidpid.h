// Typing another USB VID/PID pair while no bridge is found.
#pragma once

// Reads one line "VVVV PPPP" into vendorId and productId; the whole line is consumed, its
// newline included, however long it is. Returns false at end of input, after saying so on
// the screen.
bool EnterVidPid();

// The pair a typed line (a C string, up to its first zero byte) gives: characters 0-3 and
// 5-8, anything that is not a hex digit counting as 0. Exposed for tests.
void ParseVidPid(const char* line, unsigned short* vendorId, unsigned short* productId);
