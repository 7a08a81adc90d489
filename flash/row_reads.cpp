/*
 * Holds the machinery shared by the row-by-row flash reads. ReadRows walks the rows, and
 * ReadRowChecked settles each one with a single read or with two reads that agree. Continue turns
 * a refusal from the progress callback into a stop. OperationWatch counts the session's errors at
 * the start and fills the result's error fields from the failures reported since then.
 */
#include "flash/row_reads.h"

#include <cstring>

#include "core/gauge_codes.h"
#include "core/session.h"

FlashOutcome ReadRowChecked(const ReadOptions& options,
                            const std::function<RowRead(uint8_t* row, int& length)>& once,
                            uint8_t* row, int& length) {
  if (!options.trusted) {
    switch (once(row, length)) {
      case RowRead::Ok:
        return FlashOutcome::Done;
      case RowRead::WrongLength:
        return FlashOutcome::WrongLength;
      case RowRead::TransferFailed:
        break;
    }
    return FlashOutcome::TransferFailed;
  }

  // Every successful read is kept, so a third or fourth read may agree with any earlier one.
  uint8_t reads[kTrustedReadAttempts][kRowSize] = {};
  int good = 0;
  RowRead lastFailure = RowRead::Ok;
  for (int attempt = 0; attempt < kTrustedReadAttempts; ++attempt) {
    // A failed read leaves good unchanged, so the next attempt reuses its slot; reads A, fail, B,
    // A succeed at the fourth attempt, because the last A matches reads[0].
    RowRead read = once(reads[good], length);
    if (read != RowRead::Ok) {
      lastFailure = read;
      continue;
    }
    for (int earlier = 0; earlier < good; ++earlier) {
      if (std::memcmp(reads[earlier], reads[good], kRowSize) == 0) {
        std::memcpy(row, reads[good], kRowSize);
        return FlashOutcome::Done;
      }
    }
    ++good;
  }
  // Two or more good reads that never matched are a disagreement; with fewer, the kind of the last
  // failed read decides the outcome.
  if (good >= 2) return FlashOutcome::ReadsDisagreed;
  return lastFailure == RowRead::WrongLength ? FlashOutcome::WrongLength
                                             : FlashOutcome::TransferFailed;
}

FlashResult ReadRows(std::vector<uint8_t>& image, int rows, const ReadOptions& options,
                     const RowProgress& progress,
                     const std::function<RowRead(int row, uint8_t* bytes, int& length)>& once) {
  OperationWatch watch;
  FlashResult result;
  // The image is zero-filled to full size first, so after an early stop the rows past the failing
  // one stay zero, and each row is already in place when progress runs.
  image.assign(static_cast<size_t>(rows) * kRowSize, 0);
  for (int row = 0; row < rows; row++) {
    FlashOutcome outcome = ReadRowChecked(
        options, [&](uint8_t* bytes, int& length) { return once(row, bytes, length); },
        &image[static_cast<size_t>(row) * kRowSize], result.length);
    if (outcome != FlashOutcome::Done) {
      result.outcome = outcome;
      result.row = row;
      break;
    }
    if (!Continue(progress, row, rows, result)) break;
  }
  // Finish runs on every way out of the loop, a break included, so anyError reflects every failure
  // this read reported.
  return watch.Finish(result);
}

OperationWatch::OperationWatch() : errorsAtStart(session.errorCount) {}

FlashResult& OperationWatch::Finish(FlashResult& result) const {
  result.anyError = session.errorCount != errorsAtStart;
  if (result.anyError) result.error = session.lastError;
  return result;
}

bool Continue(const RowProgress& progress, int row, int rows, FlashResult& result) {
  // progress receives row + 1, the number of rows handled; on a refusal, row records the last row
  // handled.
  if (!progress || progress(row + 1, rows)) return true;
  result.outcome = FlashOutcome::Stopped;
  result.row = row;
  return false;
}
