#include "flash/boot_rom_write.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "core/session.h"
#include "flash/boot_rom_common.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"

namespace {

constexpr const char* kImageName = "EEPROM-WR.bin";
constexpr uint32_t kReadBackPauseMs = 5;

// What the two Boot ROM kinds do differently; the procedure is the same.
struct WriteVariant {
  bool bq9000;
  const char* banner;
  uint16_t forColour;   // "Для записи в EEPROM(DATA)"
  uint16_t needColour;  // "нужен файл: "
  long imageSize;
  const char* sizeMismatch;
  uint8_t eraseCommand;
  uint32_t erasePauseMs;
  const char* eraseDone;
  uint32_t rowWritePauseMs;
  uint32_t addressPauseMs;  // between the read-back's address write and its read
};

constexpr WriteVariant kVariant80xx = {
    false,
    "            SARVIKON\n\n",
    14,
    11,
    kDataFlashSize80xx,
    "       File size does not match flash size\n\n",
    CmdDataFlashErase80xx,
    1000,
    "          Erasing EEPROM(data) - Done\n",
    50,
    10,
};

constexpr WriteVariant kVariant9000 = {
    true,
    "              BRENNOLT\n\n",
    11,
    14,
    kDataFlashSize9000,
    "    Размер EEPROM-WR.bin не соответствует !!!\n\n",
    CmdDataFlashErase9000,
    5000,
    "           Erasing EEPROM(data) - Done\n",
    20,
    5,
};

void PrintHeader(const WriteVariant& v) {
  PrintIn(11, "%s\n", Dashes(49));
  PrintIn(10, "%s", v.banner);
  PrintIn(14, "               Write EEPROM(DATA)\n");
  PrintIn(11, "%s\n", Dashes(49));
  PrintBootRomVersion();
  PrintIn(v.forColour, "            Для записи в EEPROM(DATA)\n\n");
  PrintIn(v.needColour, "            нужен файл: ");
  PrintIn(15, "EEPROM-WR.bin\n");
  PrintIn(11, "%s\n ", Dashes(49));
}

// Opens the image, checks its size and reads it whole, so that nothing is erased unless the
// complete image is at hand. False (with its message printed) when the gauge must not be
// touched.
bool LoadImage(const WriteVariant& v, std::vector<uint8_t>& image) {
  // Only a regular file is an image: a directory has no size to check, and a FIFO or a
  // device would hold the command waiting on its open or its read.
  FILE* file = files::OpenRegularFileForReading(kImageName);
  if (file == nullptr) {
    PrintIn(12, "         Error opening file ");
    PrintIn(14, "EEPROM-WR.bin\n\n");
    PrintIn(11, "%s\n\n", Dashes(49));
    SetColour(12);
    return false;
  }
  PrintIn(11, "%s\n", Dashes(49));
  PrintIn(13, "        Opening present file");
  PrintIn(14, " EEPROM-WR.bin\n");
  PrintIn(11, "%s\n", Dashes(49));

  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  rewind(file);
  if (size != v.imageSize) {
    PrintIn(12, "%s", v.sizeMismatch);
    fclose(file);
    return false;
  }
  image.assign(static_cast<size_t>(v.imageSize), 0);
  size_t got = fread(image.data(), 1, image.size(), file);
  fclose(file);
  if (got != image.size()) {
    PrintIn(12, "         Error reading file EEPROM-WR.bin\n");
    return false;
  }
  return true;
}

// Mass erase; false when the Boot ROM did not take the command.
bool Erase(const WriteVariant& v) {
  if (v.bq9000) {
    PrintIn(12, "           Erasing eeprom(data) flash\n");
    PrintIn(15, "                   Pause...\n");
  } else {
    PrintIn(15, "     Flashing EEPROM(data) flash in BOOT-mod\n ");
    PrintIn(12, "           Erasing eeprom(data) flash\n\n");
  }
  session.writeBuffer[0] = v.eraseCommand;
  session.writeBuffer[1] = static_cast<uint8_t>(kEraseConfirmWord & 0xFF);
  session.writeBuffer[2] = static_cast<uint8_t>(kEraseConfirmWord >> 8);
  session.writeLength = 3;
  // From the erase on, the pack holds no good image until the verify: nothing may stop us.
  hold::Begin();
  bool erased = SmbusWrite(session.writeLength);
  Sleep(v.erasePauseMs);
  if (!erased) {
    PrintIn(12, "           Erasing EEPROM(data) - FAILED\n");
    return false;
  }
  PrintIn(10, "%s", v.eraseDone);
  PrintIn(14, "%s\n", Dashes(49));
  PrintIn(15, "           Flashing EEPROM(data) flash\n");
  SetColour(12);
  return true;
}

// Writes every row; false when any row write failed (the pass still writes the others).
bool WriteRows(const WriteVariant& v, const std::vector<uint8_t>& image) {
  bool allWritten = true;
  int rows = static_cast<int>(image.size()) / kRowSize;
  for (int row = 0; row < rows; row++) {
    const uint8_t* data = &image[static_cast<size_t>(row) * kRowSize];
    if (v.bq9000) {
      uint16_t address = DataFlashRowAddress(row);
      session.writeBuffer[0] = CmdDataFlashWrite9000;
      session.writeBuffer[1] = kRowWriteCount9000;
      session.writeBuffer[2] = static_cast<uint8_t>(address & 0xFF);
      session.writeBuffer[3] = static_cast<uint8_t>(address >> 8);
      memcpy(&session.writeBuffer[4], data, kRowSize);
      session.writeLength = 4 + kRowSize;
    } else {
      session.writeBuffer[0] = CmdDataFlashWrite80xx;
      session.writeBuffer[1] = kRowWriteCount80xx;
      session.writeBuffer[2] = static_cast<uint8_t>(row);
      memcpy(&session.writeBuffer[3], data, kRowSize);
      session.writeLength = 3 + kRowSize;
    }
    if (!SmbusWrite(session.writeLength)) allWritten = false;
    Sleep(v.rowWritePauseMs);
    Print(".");
    fflush(con::Out());
  }
  return allWritten;
}

// Reads every row back and compares it with the image. A row whose read-back did not go
// through has not been verified and fails like a row that differs. True when every row
// matched.
bool Verify(const WriteVariant& v, const std::vector<uint8_t>& image) {
  int rows = static_cast<int>(image.size()) / kRowSize;
  for (int row = 0; row < rows; row++) {
    bool read = ReadBootRomRow(CmdDataFlashAddress, CmdDataFlashRead, DataFlashRowAddress(row),
                               v.addressPauseMs);
    Sleep(kReadBackPauseMs);
    const uint8_t* expected = &image[static_cast<size_t>(row) * kRowSize];
    if (!read || memcmp(&session.readBuffer[1], expected, kRowSize) != 0) {
      PrintIn(14, "\n%s\n", Dashes(49));
      PrintIn(12, "         Block verify fail. Block #%d\n", row);
      PrintIn(14, "%s\n\n", Dashes(49));
      return false;
    }
    SetColour(10);
    Print(".");
    fflush(con::Out());
  }
  Print("\n");
  PrintIn(15, "%s\n", Dashes(49));
  PrintIn(14, "      Verifying Flashing eeprom(data) =");
  PrintIn(10, " OK!\n");
  PrintIn(15, "%s\n\n", Dashes(49));
  return true;
}

// The data flash may now hold a partial image, and a firmware started from it may never
// answer again.
void WarnToStayInTheBootRom() {
  PrintIn(12, "      Do not leave the Boot ROM: write a good image first\n");
}

void WriteDataFlash(const WriteVariant& v) {
  session.forceReadResponse = 1;
  ConfigureLink();

  if (session.gaugeMode == ModeNormal || session.gaugeMode == ModeCalibration) {
    PrintBootRomRefusal();
    return;
  }

  PrintHeader(v);
  SetColour(12);
  PauseScreen();
  Print("\n");

  std::vector<uint8_t> image;
  if (!LoadImage(v, image)) return;
  if (!Erase(v)) {
    WarnToStayInTheBootRom();
    return;
  }

  bool written = WriteRows(v, image);
  PrintIn(15, "\n%s\n", Dashes(49));
  PrintIn(14, "       Flashing EEPROM(data) flash - ");
  if (written) {
    PrintIn(10, "Done!\n");
  } else {
    PrintIn(12, "FAILED!\n");
  }
  PrintIn(14, "%s\n", Dashes(49));
  PrintIn(15, "           RUN Verifying Eeprom(data)\n");

  bool verified = Verify(v, image);
  if (!written || !verified) WarnToStayInTheBootRom();
}

}  // namespace

void WriteDataFlash9000() {
  WriteDataFlash(kVariant9000);
}
void WriteDataFlash80xx() {
  WriteDataFlash(kVariant80xx);
}
