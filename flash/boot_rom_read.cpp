#include "flash/boot_rom_read.h"

#include <cstdio>
#include <cstring>

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "core/session.h"
#include "flash/boot_rom_common.h"
#include "flash/image_file.h"
#include "platform/clock.h"
#include "smbus/link.h"

namespace {

constexpr uint32_t kProgramRowPauseMs = 5;

void PrintHeader() {
  PrintIn(13, "%s\n\n", Dashes(49));
  if (session.gaugeMode == ModeBootRom9000) {
    PrintIn(10, "              BRENNOLT\n\n");
  } else {
    PrintIn(10, "             SARVIKON\n\n");
  }
  PrintIn(15, "          Read EEPROM and PROGRAM flash\n\n");
  PrintIn(13, "%s\n", Dashes(49));
  PrintBootRomVersion();
  PrintIn(15, "%s\n", Dashes(52));
  PrintIn(11, " NAME of file to save Eeprom(data) flash: ");
  PrintIn(15, "EEPROM.bin\n");
  PrintIn(15, "%s\n", Dashes(52));
  PrintIn(14, "           Reading Eeprom(data) flash\n");
  PrintIn(15, "%s\n", Dashes(52));
}

// What a run of one image ended with.
enum class ImageRun { Done, ReadFailed, WriteFailed };

// The row the last read brought, without its count byte.
void TakeRow(uint8_t (&row)[98]) {
  memcpy(row, &session.readBuffer[1], kRowSize);
}

// Data flash into EEPROM.bin; the dots go to standard error.
ImageRun ReadDataFlash(ImageFile& image, int& failedRow) {
  uint8_t buffwr[98] = {};
  uint32_t rows = session.dataFlashSize / kRowSize;
  for (uint32_t row = 0; row < rows; row++) {
    if (!ReadBootRomRow(CmdDataFlashAddress, CmdDataFlashRead,
                        DataFlashRowAddress(static_cast<int>(row)), 0)) {
      failedRow = static_cast<int>(row);
      return ImageRun::ReadFailed;
    }
    TakeRow(buffwr);
    if (!WriteImageRow(image, buffwr, kRowSize)) break;
    // The colour goes to standard output and the dot to standard error: the colour must be
    // out first, or a buffered escape sequence lands after (or around) the dot on a terminal.
    SetColour(14);
    fflush(con::Out());
    fputc('.', con::Err());
    fflush(con::Err());
  }
  return CommitImageFile(image) ? ImageRun::Done : ImageRun::WriteFailed;
}

// Program flash into PROGRAM.bin; the dots go to standard output.
ImageRun ReadProgramFlash(ImageFile& image, int& failedRow) {
  uint8_t buffwr[98] = {};
  for (uint32_t address = 0; address < kProgramFlashEnd; address += kRowSize) {
    if (!ReadBootRomRow(CmdProgramFlashAddress, CmdProgramFlashRead, static_cast<uint16_t>(address),
                        0)) {
      failedRow = static_cast<int>(address / kRowSize);
      return ImageRun::ReadFailed;
    }
    Sleep(kProgramRowPauseMs);
    SetColour(14);
    TakeRow(buffwr);
    if (!WriteImageRow(image, buffwr, kRowSize)) break;
    Print(".");
    fflush(con::Out());
  }
  return CommitImageFile(image) ? ImageRun::Done : ImageRun::WriteFailed;
}

// The closing lines of one image: its Done line, or in its place what failed; a failed
// run has kept the earlier file.
void PrintRunEnd(ImageRun run, ImageFile& image, int failedRow, const char* doneLine,
                 bool closingRule) {
  if (run == ImageRun::ReadFailed) {
    DiscardImageFile(image);
    PrintIn(12, "      Read error at row %d: %s not changed\n", failedRow, image.name.c_str());
    return;
  }
  Print("\n");
  PrintIn(15, "%s\n", Dashes(52));
  if (run == ImageRun::Done) {
    PrintIn(10, "%s", doneLine);
  } else {
    PrintIn(12, "      Error writing file %s: %s not changed\n", image.name.c_str(),
            image.name.c_str());
  }
  if (closingRule) PrintIn(15, "%s\n", Dashes(52));
}

// The yes/no question for the program flash; end of input counts as "n".
bool WantProgramFlash() {
  for (;;) {
    PrintIn(14, "       Want to read ");
    PrintIn(15, "PROGRAM.bin");
    PrintIn(14, " Y-Yes N-No: ");
    SetColour(15);
    SkipPendingLine();
    int answer = con::GetChar();
    if (answer == 'n' || answer == EOF) {
      Print("\n");
      return false;
    }
    if (answer == 'y') {
      Print("\n");
      return true;
    }
  }
}

}  // namespace

void ReadFlashToFiles() {
  session.forceReadResponse = 1;
  ConfigureLink();

  if (session.gaugeMode == ModeNormal || session.gaugeMode == ModeCalibration) {
    PrintBootRomRefusal();
    return;
  }

  PrintHeader();

  ImageFile eeprom;
  if (!OpenImageFile(eeprom, "EEPROM.bin")) {
    PrintIn(12, "      Error opening file EEPROM.bin\n");
    if (session.programFlashReadable != 1) return;
  } else {
    int failedRow = 0;
    ImageRun run = ReadDataFlash(eeprom, failedRow);
    PrintRunEnd(run, eeprom, failedRow, "           Reading EEPROM(data) = Done!\n", true);
    // A row that could not be read ends the command; a file that could not be written does
    // not, as a file that could not be created does not.
    if (run == ImageRun::ReadFailed || session.programFlashReadable != 1) return;
  }

  if (!WantProgramFlash()) return;

  PrintIn(15, "%s\n", Dashes(52));
  PrintIn(11, "   NAME of file to save Program flash: ");
  PrintIn(15, "PROGRAM.bin\n");
  Print("%s\n", Dashes(52));
  PrintIn(14, "              Reading Program flash\n");
  PrintIn(15, "%s\n", Dashes(52));

  ImageFile program;
  if (!OpenImageFile(program, "PROGRAM.bin")) {
    PrintIn(12, "      Error opening file PROGRAM.bin\n");
    return;
  }
  int failedRow = 0;
  ImageRun run = ReadProgramFlash(program, failedRow);
  PrintRunEnd(run, program, failedRow, "           Reading Program flash = Done!\n", false);
}
