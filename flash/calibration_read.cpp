#include "flash/calibration_read.h"

#include <cstdio>

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "core/session.h"
#include "flash/boot_rom_common.h"
#include "flash/image_file.h"
#include "smbus/link.h"

namespace {}  // namespace

void ReadCalibrationEeprom() {
  session.forceReadResponse = 1;
  ConfigureLink();

  // Only an answer the gauge sent now counts: a failed read may leave 0x1111 from detection.
  bool probeRead = false;
  int probe = ReadWord(kCalibrationProbe, &probeRead);
  if (!probeRead || probe != kCalibrationAnswer) {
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

  session.forceReadResponse = 1;
  ConfigureLink();

  uint8_t block[kTransferBufferSize] = {};
  for (int row = 0; row < kCalibrationRows; row++) {
    bool read = false;
    int length = ReadDataFlashRow(row, block, sizeof block, &read);
    // A row that did not arrive whole is not saved: the earlier backup stays.
    if (!read || length != kRowSize) {
      PrintIn(12, " Error Read EEPROM(data)...\n");
      PrintIn(12, "      Read error at row %d: EEPROM-BACKUP.bin not changed\n", row);
      SetColour(14);
      DiscardImageFile(backup);
      return;
    }
    if (!WriteImageRow(backup, block, kRowSize)) break;
    PrintIn(14, ".");
    fflush(con::Out());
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
