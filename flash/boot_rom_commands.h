// The TI Boot ROM's command codes and the data-flash geometry the flash commands share.
#pragma once

#include <cstdint>

enum BootRomCommand : uint8_t {
  CmdProgramFlashAddress = 0x00,  // + address low, high: program-flash address of the next read
  CmdProgramFlashRead = 0x03,     // read: count byte, then 32 bytes from that address
  CmdExitBootRom = 0x08,          // sent alone: leave the Boot ROM, start the firmware
  CmdDataFlashAddress = 0x09,     // + address low, high: data-flash address of the next read
  CmdDataFlashRead = 0x0C,        // read: count byte, then 32 bytes from that address
  CmdDataFlashWrite9000 = 0x0F,   // + 0x22, address low, high, 32 bytes
  CmdDataFlashWrite80xx = 0x10,   // + 0x21, row number, 32 bytes
  CmdDataFlashErase9000 = 0x11,   // + eraseConfirmWord
  CmdDataFlashErase80xx = 0x12,   // + eraseConfirmWord
};

// The Boot ROM erases only when this word follows the erase code (low byte first).
constexpr uint16_t eraseConfirmWord = 0x6C35;

// Data flash: rows of 32 bytes from 0x4000 on; image files keep row r at offset 32 * r.
constexpr int kRowSize = 32;
constexpr uint16_t kDataFlashBase = 0x4000;
// A Boot ROM row read answers a count byte and the 32 bytes of the row.
constexpr int kRowReadLength = 1 + kRowSize;

constexpr uint16_t DataFlashRowAddress(int row) {
  return static_cast<uint16_t>(kDataFlashBase + kRowSize * row);
}
