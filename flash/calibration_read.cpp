/*
 * Backs up a bq9000's data EEPROM, read in calibration mode, to EEPROM-BACKUP.bin. A fresh probe
 * confirms the mode before anything is printed or opened. The rows go through ImageFile, so an
 * earlier backup survives any failure. The progress callback of CalibrationReadEeprom writes each
 * row to the temporary file as soon as it arrives, and the file is committed only once every row
 * arrived whole.
 */
#include "flash/calibration_read.h"

#include <cstdio>
#include <vector>

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "flash/image_file.h"
#include "flash/operations.h"
#include "smbus/link.h"

void ReadCalibrationEeprom() {
  ConfigureReads(true);

  if (!ConfirmCalibrationMode()) {
    PrintIn(kPlain, "%s\n", Dashes(49));
    PrintIn(kCyan, "               BRENNOLT\n");
    PrintIn(kYellow, "          DEVICE not in Calibration-mode\n");
    PrintIn(kPlain, "%s\n", Dashes(49));
    return;
  }

  PrintIn(kMagenta, "%s\n", Dashes(49));
  PrintIn(kCyan, "               BRENNOLT\n");
  PrintIn(kPlain, "         READ EEPROM in Calibration-mode\n");
  PrintIn(kMagenta, "%s\n", Dashes(49));
  PrintIn(kMagenta, "%s\n", Dashes(52));
  PrintIn(kCyan, "    NAME of file EEPROM(data) : ");
  PrintIn(kPlain, "EEPROM-BACKUP.bin\n");
  PrintIn(kMagenta, "%s\n", Dashes(52));
  PrintIn(kYellow, "             Reading EEPROM(data) ...\n");
  PrintIn(kMagenta, "%s\n", Dashes(52));

  ImageFile backup;
  if (!OpenImageFile(backup, "EEPROM-BACKUP.bin")) {
    PrintIn(kRed, "        Error opening file EEPROM-BACKUP.bin\n");
    return;
  }

  std::vector<uint8_t> image;
  FlashResult result = CalibrationReadEeprom(image, ReadOptions{}, [&](int rowsDone, int) {
    // rowsDone counts the rows read so far, so the newest row sits at (rowsDone - 1) * kRowSize;
    // rowsDone 3 gives offset 64. Returning false ends the read with outcome Stopped.
    if (!WriteImageRow(backup, &image[static_cast<size_t>(rowsDone - 1) * kRowSize], kRowSize)) {
      return false;
    }
    PrintIn(kYellow, ".");
    fflush(con::Out());
    return true;
  });
  // A row that did not arrive whole is not saved: the earlier backup stays.
  if (result.outcome == FlashOutcome::TransferFailed ||
      result.outcome == FlashOutcome::WrongLength) {
    PrintIn(kRed, " Error Read EEPROM(data)...\n");
    PrintIn(kRed, "      Read error at row %d: EEPROM-BACKUP.bin not changed\n", result.row);
    SetColour(kYellow);
    DiscardImageFile(backup);
    return;
  }

  // A Stopped read after a failed file write also reaches this point: CommitImageFile sees
  // writeFailed, discards the file and reports the error below.
  bool saved = CommitImageFile(backup);
  Print("\n");
  PrintIn(kMagenta, "%s\n", Dashes(52));
  if (saved) {
    PrintIn(kGreen, "           Reading EEPROM(data) = Done!\n");
  } else {
    PrintIn(kRed, "      Error writing file EEPROM-BACKUP.bin: EEPROM-BACKUP.bin not changed\n");
  }
  PrintIn(kMagenta, "%s\n\n", Dashes(52));
}
