#include "flash/boot_rom_read.h"

#include <cstdio>
#include <vector>

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "core/session.h"
#include "flash/boot_rom_common.h"
#include "flash/image_file.h"
#include "flash/operations.h"
#include "smbus/link.h"

namespace {

void PrintHeader() {
  PrintIn(kMagenta, "%s\n\n", Dashes(49));
  if (session.gaugeMode == ModeBootRom9000) {
    PrintIn(kGreen, "              BRENNOLT\n\n");
  } else {
    // The 80xx screens name SARVIKON, not BRENNOLT, on purpose: they always have.
    PrintIn(kGreen, "             SARVIKON\n\n");
  }
  PrintIn(kPlain, "          Read EEPROM and PROGRAM flash\n\n");
  PrintIn(kMagenta, "%s\n", Dashes(49));
  PrintBootRomVersion();
  PrintIn(kPlain, "%s\n", Dashes(52));
  PrintIn(kCyan, " NAME of file to save Eeprom(data) flash: ");
  PrintIn(kPlain, "EEPROM.bin\n");
  PrintIn(kPlain, "%s\n", Dashes(52));
  PrintIn(kYellow, "           Reading Eeprom(data) flash\n");
  PrintIn(kPlain, "%s\n", Dashes(52));
}

// What a run of one image ended with.
enum class ImageRun { Done, ReadFailed, WriteFailed };

// Reads one flash into its image file with read; onRow writes each row to the file as it
// arrives and shows its dot. A file that cannot take a row ends the reading there.
ImageRun ReadToFile(ImageFile& file, int& failedRow, bool (*onRow)(ImageFile&, const uint8_t*),
                    FlashResult (*read)(std::vector<uint8_t>&, const ReadOptions&,
                                        const RowProgress&)) {
  std::vector<uint8_t> image;
  FlashResult result = read(image, ReadOptions{}, [&](int rowsDone, int) {
    return onRow(file, &image[static_cast<size_t>(rowsDone - 1) * kRowSize]);
  });
  if (result.outcome == FlashOutcome::TransferFailed) {
    failedRow = result.row;
    return ImageRun::ReadFailed;
  }
  return CommitImageFile(file) ? ImageRun::Done : ImageRun::WriteFailed;
}

// A data-flash row: its dot goes to standard error. The colour goes to standard output and
// the dot to standard error: the colour must be out first, or a buffered escape sequence
// lands after (or around) the dot on a terminal.
bool DataFlashRow(ImageFile& file, const uint8_t* row) {
  if (!WriteImageRow(file, row, kRowSize)) return false;
  SetColour(kYellow);
  fflush(con::Out());
  fputc('.', con::Err());
  fflush(con::Err());
  return true;
}

// A program-flash row: its dot goes to standard output.
bool ProgramFlashRow(ImageFile& file, const uint8_t* row) {
  SetColour(kYellow);
  if (!WriteImageRow(file, row, kRowSize)) return false;
  Print(".");
  fflush(con::Out());
  return true;
}

// The closing lines of one image: its Done line, or in its place what failed; a failed
// run has kept the earlier file.
void PrintRunEnd(ImageRun run, ImageFile& image, int failedRow, const char* doneLine,
                 bool closingRule) {
  if (run == ImageRun::ReadFailed) {
    DiscardImageFile(image);
    PrintIn(kRed, "      Read error at row %d: %s not changed\n", failedRow, image.name.c_str());
    return;
  }
  Print("\n");
  PrintIn(kPlain, "%s\n", Dashes(52));
  if (run == ImageRun::Done) {
    PrintIn(kGreen, "%s", doneLine);
  } else {
    PrintIn(kRed, "      Error writing file %s: %s not changed\n", image.name.c_str(),
            image.name.c_str());
  }
  if (closingRule) PrintIn(kPlain, "%s\n", Dashes(52));
}

// The yes/no question for the program flash; end of input counts as "n".
bool WantProgramFlash() {
  for (;;) {
    PrintIn(kYellow, "       Want to read ");
    PrintIn(kPlain, "PROGRAM.bin");
    PrintIn(kYellow, " Y-Yes N-No: ");
    SetColour(kPlain);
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
  ConfigureReads(true);

  if (session.gaugeMode == ModeNormal || session.gaugeMode == ModeCalibration) {
    PrintBootRomRefusal();
    return;
  }

  PrintHeader();

  ImageFile eeprom;
  if (!OpenImageFile(eeprom, "EEPROM.bin")) {
    PrintIn(kRed, "      Error opening file EEPROM.bin\n");
    if (session.programFlashReadable != 1) return;
  } else {
    int failedRow = 0;
    ImageRun run = ReadToFile(eeprom, failedRow, DataFlashRow, BootRomReadDataFlash);
    PrintRunEnd(run, eeprom, failedRow, "           Reading EEPROM(data) = Done!\n", true);
    // A row that could not be read ends the command; a file that could not be written does
    // not, as a file that could not be created does not.
    if (run == ImageRun::ReadFailed || session.programFlashReadable != 1) return;
  }

  if (!WantProgramFlash()) return;

  PrintIn(kPlain, "%s\n", Dashes(52));
  PrintIn(kCyan, "   NAME of file to save Program flash: ");
  PrintIn(kPlain, "PROGRAM.bin\n");
  Print("%s\n", Dashes(52));
  PrintIn(kYellow, "              Reading Program flash\n");
  PrintIn(kPlain, "%s\n", Dashes(52));

  ImageFile program;
  if (!OpenImageFile(program, "PROGRAM.bin")) {
    PrintIn(kRed, "      Error opening file PROGRAM.bin\n");
    return;
  }
  int failedRow = 0;
  ImageRun run = ReadToFile(program, failedRow, ProgramFlashRow, BootRomReadProgramFlash);
  PrintRunEnd(run, program, failedRow, "           Reading Program flash = Done!\n", false);
}
