// The SMBus link over the bridge: configuration, the read and write transactions, and the
// gauge command helpers built on them. All of them work on the transfer fields of
// GaugeSession and report every failure where it happens (core/status_report.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Re-applies the bridge's SMBus settings as the bridge reports them, with auto-read-respond
// derived from forceReadResponse (1 -> off, anything else -> on).
void ConfigureLink();

// How the bridge hands back read data: forced reads (forceReadResponse 1) or automatic read
// responses (0), configured at once through ConfigureLink.
void ConfigureReads(bool forced);

// Sends the settings fields of GaugeSession to the bridge as they stand (start-up and
// ConfigureLink). False, with the failure printed, when the bridge did not take them.
bool ApplyLinkSettings();

// One read of readLength bytes of gauge command readCommand[0] into readBuffer. Returns true
// when every byte arrived; false after a library failure or a transfer the bridge reports
// as failed. A readLength above readBuffer's 99 bytes is cut to 99; one below 1 is refused
// before the bridge with the request's 0x05 report. Bytes beyond readLength are dropped.
bool SmbusRead(uint8_t targetAddressSize, int32_t readLength);

// One write of the first writeLength bytes of writeBuffer. Returns true only when the
// bridge took the write and its transfer status says complete (S0 = 2); S0 = 3 prints the
// bus-error block. A writeLength above writeBuffer's 99 bytes is refused, never cut.
bool SmbusWrite(uint8_t writeLength);

// Gauge commands. `ok`, when given, is set to whether every transaction went through.
int ReadWord(int cmd, bool* ok = nullptr);
bool WriteWord(int cmd, int value);
// Block read of cmd: copies the block's bytes and the byte after them into dest (room for
// destSize bytes; never more are written). A length byte above 97 is served as 97. Returns
// the length byte as the gauge sent it.
int ReadBlock(int cmd, uint8_t* dest, size_t destSize, bool* ok = nullptr);
// Calibration-mode row read: address 0x4000 + 32 * row to command 0x40, block read of 0x43.
int ReadDataFlashRow(int row, uint8_t* dest, size_t destSize, bool* ok = nullptr);
