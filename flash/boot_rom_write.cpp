#include "flash/boot_rom_write.h"

#include <cstdio>
#include <vector>

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "core/session.h"
#include "flash/boot_rom_common.h"
#include "flash/operations.h"
#include "platform/files.h"
#include "smbus/link.h"

namespace {

constexpr const char* kImageName = "EEPROM-WR.bin";

// What the two Boot ROM kinds show differently; the procedure is the same.
struct WriteVariant {
  const char* banner;
  uint16_t forColour;   // "Для записи в EEPROM(DATA)"
  uint16_t needColour;  // "нужен файл: "
  long imageSize;
  const char* sizeMismatch;
  const char* eraseDone;
};

constexpr WriteVariant kVariant80xx = {
    // SARVIKON, not BRENNOLT, on purpose: the 80xx screens have always named it.
    .banner = "            SARVIKON\n\n",
    .forColour = kYellow,
    .needColour = kCyan,
    .imageSize = kDataFlashSize80xx,
    .sizeMismatch = "       File size does not match flash size\n\n",
    .eraseDone = "          Erasing EEPROM(data) - Done\n",
};

constexpr WriteVariant kVariant9000 = {
    .banner = "              BRENNOLT\n\n",
    .forColour = kCyan,
    .needColour = kYellow,
    .imageSize = kDataFlashSize9000,
    .sizeMismatch = "    Размер EEPROM-WR.bin не соответствует !!!\n\n",
    .eraseDone = "           Erasing EEPROM(data) - Done\n",
};

void PrintHeader(const WriteVariant& v) {
  PrintIn(kCyan, "%s\n", Dashes(49));
  PrintIn(kGreen, "%s", v.banner);
  PrintIn(kYellow, "               Write EEPROM(DATA)\n");
  PrintIn(kCyan, "%s\n", Dashes(49));
  PrintBootRomVersion();
  PrintIn(v.forColour, "            Для записи в EEPROM(DATA)\n\n");
  PrintIn(v.needColour, "            нужен файл: ");
  PrintIn(kPlain, "EEPROM-WR.bin\n");
  PrintIn(kCyan, "%s\n ", Dashes(49));
}

// Opens the image, checks its size and reads it whole, so that nothing is erased unless the
// complete image is at hand. False (with its message printed) when the gauge must not be
// touched.
bool LoadImage(const WriteVariant& v, std::vector<uint8_t>& image) {
  // Only a regular file is an image: a directory has no size to check, and a FIFO or a
  // device would hold the command waiting on its open or its read.
  FILE* file = files::OpenRegularFileForReading(kImageName);
  if (file == nullptr) {
    PrintIn(kRed, "         Error opening file ");
    PrintIn(kYellow, "EEPROM-WR.bin\n\n");
    PrintIn(kCyan, "%s\n\n", Dashes(49));
    SetColour(kRed);
    return false;
  }
  PrintIn(kCyan, "%s\n", Dashes(49));
  PrintIn(kMagenta, "        Opening present file");
  PrintIn(kYellow, " EEPROM-WR.bin\n");
  PrintIn(kCyan, "%s\n", Dashes(49));

  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  rewind(file);
  if (size != v.imageSize) {
    PrintIn(kRed, "%s", v.sizeMismatch);
    fclose(file);
    return false;
  }
  image.assign(static_cast<size_t>(v.imageSize), 0);
  size_t got = fread(image.data(), 1, image.size(), file);
  fclose(file);
  if (got != image.size()) {
    PrintIn(kRed, "         Error reading file EEPROM-WR.bin\n");
    return false;
  }
  return true;
}

// Mass erase; false when the Boot ROM did not take the command.
bool Erase(const WriteVariant& v) {
  if (session.gaugeMode == ModeBootRom9000) {
    PrintIn(kRed, "           Erasing eeprom(data) flash\n");
    PrintIn(kPlain, "                   Pause...\n");
  } else {
    PrintIn(kPlain, "     Flashing EEPROM(data) flash in BOOT-mod\n ");
    PrintIn(kRed, "           Erasing eeprom(data) flash\n\n");
  }
  // From the erase on, the pack holds no good image until the verify: nothing may stop us.
  if (!BootRomErase(EraseUse::BeforeWrite).Ok()) {
    PrintIn(kRed, "           Erasing EEPROM(data) - FAILED\n");
    return false;
  }
  PrintIn(kGreen, "%s", v.eraseDone);
  PrintIn(kYellow, "%s\n", Dashes(49));
  PrintIn(kPlain, "           Flashing EEPROM(data) flash\n");
  SetColour(kRed);
  return true;
}

// Writes every row, a dot each; false when any row write failed (the pass still writes the
// others).
bool WriteRows(const std::vector<uint8_t>& image) {
  return BootRomWriteRows(image,
                          [](int, int) {
                            Print(".");
                            fflush(con::Out());
                            return true;
                          })
      .Ok();
}

// Reads every row back and compares it with the image, a dot for each row that matched. A
// row whose read-back did not go through has not been verified and fails like a row that
// differs. True when every row matched.
bool Verify(const std::vector<uint8_t>& image) {
  FlashResult result =
      BootRomVerify(image, ReadOptions{.stopAtFirstDifference = true}, [](int, int) {
        SetColour(kGreen);
        Print(".");
        fflush(con::Out());
        return true;
      });
  if (!result.Ok()) {
    PrintIn(kYellow, "\n%s\n", Dashes(49));
    PrintIn(kRed, "         Block verify fail. Block #%d\n", result.row);
    PrintIn(kYellow, "%s\n\n", Dashes(49));
    return false;
  }
  Print("\n");
  PrintIn(kPlain, "%s\n", Dashes(49));
  PrintIn(kYellow, "      Verifying Flashing eeprom(data) =");
  PrintIn(kGreen, " OK!\n");
  PrintIn(kPlain, "%s\n\n", Dashes(49));
  return true;
}

// The data flash may now hold a partial image, and a firmware started from it may never
// answer again.
void WarnToStayInTheBootRom() {
  PrintIn(kRed, "      Do not leave the Boot ROM: write a good image first\n");
}

void WriteDataFlash(const WriteVariant& v) {
  ConfigureReads(true);

  if (session.gaugeMode == ModeNormal || session.gaugeMode == ModeCalibration) {
    PrintBootRomRefusal();
    return;
  }

  PrintHeader(v);
  SetColour(kRed);
  PauseScreen();
  Print("\n");

  std::vector<uint8_t> image;
  if (!LoadImage(v, image)) return;
  if (!Erase(v)) {
    WarnToStayInTheBootRom();
    return;
  }

  bool written = WriteRows(image);
  PrintIn(kPlain, "\n%s\n", Dashes(49));
  PrintIn(kYellow, "       Flashing EEPROM(data) flash - ");
  if (written) {
    PrintIn(kGreen, "Done!\n");
  } else {
    PrintIn(kRed, "FAILED!\n");
  }
  PrintIn(kYellow, "%s\n", Dashes(49));
  PrintIn(kPlain, "           RUN Verifying Eeprom(data)\n");

  bool verified = Verify(image);
  if (!written || !verified) WarnToStayInTheBootRom();
}

}  // namespace

void WriteDataFlash9000() {
  WriteDataFlash(kVariant9000);
}
void WriteDataFlash80xx() {
  WriteDataFlash(kVariant80xx);
}
