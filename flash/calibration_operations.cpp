// The calibration-mode flash operations: the probe that confirms the mode, and the data
// EEPROM read row by row.
#include <cstring>

#include "core/gauge_codes.h"
#include "core/session.h"
#include "flash/operations.h"
#include "flash/row_reads.h"
#include "smbus/link.h"

bool ConfirmCalibrationMode() {
  // Only an answer the gauge sent now counts: a failed read may leave 0x1111 from detection.
  bool read = false;
  int probe = ReadWord(kCalibrationProbe, &read);
  return read && probe == kCalibrationAnswer;
}

FlashResult CalibrationReadEeprom(std::vector<uint8_t>& image, const ReadOptions& options,
                                  const RowProgress& progress) {
  ConfigureReads(true);
  // A row that did not arrive whole is not taken.
  return ReadRows(image, kCalibrationRows, options, progress,
                  [](int row, uint8_t* bytes, int& length) {
                    uint8_t block[kTransferBufferSize] = {};
                    bool read = false;
                    length = ReadDataFlashRow(row, block, sizeof block, &read);
                    if (!read) return RowRead::TransferFailed;
                    if (length != kRowSize) return RowRead::WrongLength;
                    std::memcpy(bytes, block, kRowSize);
                    return RowRead::Ok;
                  });
}
