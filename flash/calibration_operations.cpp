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
  OperationWatch watch;
  FlashResult result;
  image.assign(static_cast<size_t>(kCalibrationRows) * kRowSize, 0);
  for (int row = 0; row < kCalibrationRows; row++) {
    auto once = [row](uint8_t* bytes, int& length) {
      uint8_t block[kTransferBufferSize] = {};
      bool read = false;
      length = ReadDataFlashRow(row, block, sizeof block, &read);
      if (!read) return RowRead::TransferFailed;
      if (length != kRowSize) return RowRead::WrongLength;
      std::memcpy(bytes, block, kRowSize);
      return RowRead::Ok;
    };
    // A row that did not arrive whole is not taken.
    FlashOutcome outcome =
        ReadRowChecked(options, once, &image[static_cast<size_t>(row) * kRowSize], result.length);
    if (outcome != FlashOutcome::Done) {
      result.outcome = outcome;
      result.row = row;
      break;
    }
    if (!Continue(progress, row, kCalibrationRows, result)) break;
  }
  return watch.Finish(result);
}
