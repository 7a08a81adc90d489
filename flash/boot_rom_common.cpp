/*
 * The Boot ROM screen pieces and the row read the flash commands share. The row read fills
 * session.writeBuffer and session.readCommand and leaves the row in session.readBuffer.
 */
#include "flash/boot_rom_common.h"

#include "core/gauge_codes.h"
#include "core/le_words.h"
#include "core/screen.h"
#include "core/session.h"
#include "platform/clock.h"
#include "smbus/link.h"

void PrintBootRomRefusal() {
  PrintIn(kPlain, "%s\n", Dashes(39));
  PrintIn(kRed, "       DEVICE not in BOOT-ROM mod\n\n");
  PrintIn(kYellow, "          or Unknown BOOT-ROM\n\n");
  PrintIn(kYellow, "      Please Enter to BOOT-ROM mod\n");
  PrintIn(kRed, "%s\n", Dashes(39));
}

void PrintBootRomVersion() {
  PrintIn(kRed, "            Device - in BootRom mode\n\n");
  // The high byte prints before the dot and the low byte after it, so 0x0A0B shows as 0A.0B.
  PrintIn(kYellow, "           TI Boot ROM version %02X.%02X\n",
          static_cast<unsigned>((session.bootRomVersion >> 8) & 0xFF),
          static_cast<unsigned>(session.bootRomVersion & 0xFF));
  PrintIn(kCyan, "%s\n", Dashes(49));
}

bool ReadBootRomRow(uint8_t addressCmd, uint8_t readCmd, uint16_t address, uint32_t pauseMs) {
  session.writeBuffer[0] = addressCmd;
  StoreWord(&session.writeBuffer[1], address);
  session.writeLength = 3;
  bool addressed = SmbusWrite(session.writeLength);
  if (pauseMs > 0) Sleep(pauseMs);
  session.readCommand[0] = readCmd;
  session.targetAddressSize = 1;
  session.readLength = kRowReadLength;
  bool read = SmbusRead(session.targetAddressSize, session.readLength);
  // The read is tried even after a failed address write; true only when both succeeded.
  return addressed && read;
}
