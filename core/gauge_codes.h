// The gauge's command codes and the Boot ROM's constants. Every code the program sends to the
// gauge or recognises in its answers is named here, once.
//
// The simulated packs (sim/gauge_model.*, sim/gauge_bq9000.cpp, sim/gauge_bq80xx.cpp) keep
// their own copies on purpose: they are a second, independent reading of the gauge, so a
// wrong code here shows up against them instead of agreeing with itself.
#pragma once

#include <cstdint>

// --- A running firmware: Smart Battery commands (word reads unless marked as blocks).
constexpr uint8_t kBatteryMode = 0x03;
constexpr uint8_t kTemperature = 0x08;
constexpr uint8_t kVoltage = 0x09;
constexpr uint8_t kCurrent = 0x0A;
constexpr uint8_t kAverageCurrent = 0x0B;
constexpr uint8_t kMaxError = 0x0C;
// RelativeStateOfCharge; a Boot ROM answers the same read with its version (kVersionCommand).
constexpr uint8_t kRelativeSoc = 0x0D;
constexpr uint8_t kAbsoluteSoc = 0x0E;
constexpr uint8_t kRemainingCapacity = 0x0F;
constexpr uint8_t kFullChargeCapacity = 0x10;
constexpr uint8_t kChargingCurrent = 0x14;
constexpr uint8_t kChargingVoltage = 0x15;
constexpr uint8_t kBatteryStatus = 0x16;
constexpr uint8_t kCycleCount = 0x17;
constexpr uint8_t kDesignCapacity = 0x18;
constexpr uint8_t kDesignVoltage = 0x19;
constexpr uint8_t kSpecificationInfo = 0x1A;
constexpr uint8_t kManufactureDate = 0x1B;
constexpr uint8_t kSerialNumber = 0x1C;
constexpr uint8_t kManufacturerName = 0x20;  // block
constexpr uint8_t kDeviceName = 0x21;        // block
constexpr uint8_t kDeviceChemistry = 0x22;   // block
constexpr uint8_t kCellBlock = 0x23;         // block: the four cell voltages
constexpr uint8_t kCell4 = 0x3C;  // 0x3C..0x3F: the gauge numbers its cells from the top down

// The bq9000 firmware's reset: kResetWord written to kResetCommand.
constexpr uint8_t kResetCommand = 0x49;
constexpr uint16_t kResetWord = 0x0502;

// --- Calibration mode: the probe that tells it apart, and its row access to the data flash.
constexpr uint8_t kCalibrationProbe = 0x72;  // word read; kCalibrationAnswer in this mode
constexpr uint16_t kCalibrationAnswer = 0x1111;
constexpr uint8_t kRowAddressCommand = 0x40;  // word write: data-flash address of the next row
constexpr uint8_t kRowReadCommand = 0x43;     // block read: the row at that address
constexpr int kCalibrationRows = 256;         // the 8 KiB of data flash, row by row

// --- The TI Boot ROM.
constexpr uint8_t kVersionCommand = kRelativeSoc;  // word read: the Boot ROM's version
constexpr uint16_t kBootRomVersion9000 = 0x9002;
// The bq8030 and bq8050 Boot ROMs answer one of these versions.
constexpr bool IsBootRomVersion80xx(int version) {
  return version == 0x0502 || version == 0x0301 || version == 0x0504;
}

enum BootRomCommand : uint8_t {
  CmdProgramFlashAddress = 0x00,  // + address low, high: program-flash address of the next read
  CmdProgramFlashRead = 0x03,     // read: count byte, then 32 bytes from that address
  CmdExitBootRom = 0x08,          // sent alone: leave the Boot ROM, start the firmware
  CmdDataFlashAddress = 0x09,     // + address low, high: data-flash address of the next read
  CmdDataFlashRead = 0x0C,        // read: count byte, then 32 bytes from that address
  CmdDataFlashWrite9000 = 0x0F,   // + kRowWriteCount9000, address low, high, 32 bytes
  CmdDataFlashWrite80xx = 0x10,   // + kRowWriteCount80xx, row number, 32 bytes
  CmdDataFlashErase9000 = 0x11,   // + kEraseConfirmWord
  CmdDataFlashErase80xx = 0x12,   // + kEraseConfirmWord
};

// The byte count a row write carries after its command code: the row's place, then its bytes.
constexpr uint8_t kRowWriteCount9000 = 0x22;  // address low, high, 32 bytes
constexpr uint8_t kRowWriteCount80xx = 0x21;  // row number, 32 bytes

// The Boot ROM erases only when this word follows the erase code (low byte first).
constexpr uint16_t kEraseConfirmWord = 0x6C35;

// The program flash is read from address 0 up to here.
constexpr uint32_t kProgramFlashEnd = 0xDFFF;

// --- The data flash: rows of 32 bytes from 0x4000 on; image files keep row r at offset 32 * r.
constexpr int kRowSize = 32;
constexpr uint16_t kDataFlashBase = 0x4000;
constexpr uint32_t kDataFlashSize9000 = 8192;
constexpr uint32_t kDataFlashSize80xx = 2048;
// A Boot ROM row read answers a count byte and the 32 bytes of the row.
constexpr int kRowReadLength = 1 + kRowSize;

// --- The pauses the gauge needs after its commands, in milliseconds.
// Word commands: after a word read or write, and after the two reads of a block.
constexpr uint32_t kWordPauseMs = 1;
constexpr uint32_t kBlockLengthPauseMs = 1;
constexpr uint32_t kBlockPauseMs = 2;
// Detection: after the manufacturer name's length byte, before the name itself.
constexpr uint32_t kNameLengthPauseMs = 20;
// The firmware restarts after kResetCommand, and starts after CmdExitBootRom, in this time.
constexpr uint32_t kResetPauseMs = 2000;
constexpr uint32_t kExitBootRomPauseMs = 2000;
// The bq9000 erase on its own (key C), after its word write's pause.
constexpr uint32_t kEraseAlonePauseMs9000 = 4000;
// The erase that starts a write, and after each row written, by Boot ROM kind.
constexpr uint32_t kErasePauseMs9000 = 5000;
constexpr uint32_t kErasePauseMs80xx = 1000;
constexpr uint32_t kRowWritePauseMs9000 = 20;
constexpr uint32_t kRowWritePauseMs80xx = 50;
// A read-back (verify, erase check): between its address write and its read, and after it.
constexpr uint32_t kReadBackAddressPauseMs9000 = 5;
constexpr uint32_t kReadBackAddressPauseMs80xx = 10;
constexpr uint32_t kReadBackPauseMs = 5;
// After each row of the program flash.
constexpr uint32_t kProgramRowPauseMs = 5;

constexpr uint16_t DataFlashRowAddress(int row) {
  return static_cast<uint16_t>(kDataFlashBase + kRowSize * row);
}
