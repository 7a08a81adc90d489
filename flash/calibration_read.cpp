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
    PrintIn(15, "%s\n", Dashes(49));
    PrintIn(11, "               BRENNOLT\n");
    PrintIn(14, "          DEVICE not in Calibration-mode\n");
    PrintIn(15, "%s\n", Dashes(49));
    return;
  }

  PrintIn(13, "%s\n", Dashes(49));
  PrintIn(11, "               BRENNOLT\n");
  PrintIn(15, "         READ EEPROM in Calibration-mode\n");
  PrintIn(13, "%s\n", Dashes(49));
  PrintIn(13, "%s\n", Dashes(52));
  PrintIn(11, "    NAME of file EEPROM(data) : ");
  PrintIn(15, "EEPROM-BACKUP.bin\n");
  PrintIn(13, "%s\n", Dashes(52));
  PrintIn(14, "             Reading EEPROM(data) ...\n");
  PrintIn(13, "%s\n", Dashes(52));

  ImageFile backup;
  if (!OpenImageFile(backup, "EEPROM-BACKUP.bin")) {
    PrintIn(12, "        Error opening file EEPROM-BACKUP.bin\n");
    return;
  }

  std::vector<uint8_t> image;
  FlashResult result = CalibrationReadEeprom(image, ReadOptions{}, [&](int rowsDone, int) {
    if (!WriteImageRow(backup, &image[static_cast<size_t>(rowsDone - 1) * kRowSize], kRowSize)) {
      return false;
    }
    PrintIn(14, ".");
    fflush(con::Out());
    return true;
  });
  // A row that did not arrive whole is not saved: the earlier backup stays.
  if (result.outcome == FlashOutcome::TransferFailed ||
      result.outcome == FlashOutcome::WrongLength) {
    PrintIn(12, " Error Read EEPROM(data)...\n");
    PrintIn(12, "      Read error at row %d: EEPROM-BACKUP.bin not changed\n", result.row);
    SetColour(14);
    DiscardImageFile(backup);
    return;
  }

  bool saved = CommitImageFile(backup);
  Print("\n");
  PrintIn(13, "%s\n", Dashes(52));
  if (saved) {
    PrintIn(10, "           Reading EEPROM(data) = Done!\n");
  } else {
    PrintIn(12, "      Error writing file EEPROM-BACKUP.bin: EEPROM-BACKUP.bin not changed\n");
  }
  PrintIn(13, "%s\n\n", Dashes(52));
}
