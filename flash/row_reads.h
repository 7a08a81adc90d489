// Reading one flash row once or until two reads agree, and what the flash operations share:
// the result they start from and how they end it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "flash/operations.h"

// What one read of a row brought.
enum class RowRead {
  Ok,
  TransferFailed,
  WrongLength,  // the row's length byte was not the row size
};

// Reads one row into row (kRowSize bytes) with once, which reads it a single time into the
// bytes it is given and sets length to the length byte it saw. Without options.trusted one
// read decides. With it, reads until two successful reads agree, at most
// kTrustedReadAttempts; the outcome is Done, or TransferFailed / WrongLength when the last
// failed read was of that kind and fewer than two succeeded, or ReadsDisagreed. length
// receives the last length byte seen.
FlashOutcome ReadRowChecked(const ReadOptions& options,
                            const std::function<RowRead(uint8_t* row, int& length)>& once,
                            uint8_t* row, int& length);

// Reads rows rows into image (resized to fit) with ReadRowChecked over once(row, bytes,
// length), calling progress after each; ends at the first row that fails, with its outcome,
// row and last length byte.
FlashResult ReadRows(std::vector<uint8_t>& image, int rows, const ReadOptions& options,
                     const RowProgress& progress,
                     const std::function<RowRead(int row, uint8_t* bytes, int& length)>& once);

// An operation's result before it starts: remembers how many failures had been reported.
struct OperationWatch {
  OperationWatch();
  // Fills result.error and anyError from the failures reported since the start.
  FlashResult& Finish(FlashResult& result) const;

 private:
  uint32_t errorsAtStart;
};

// Calls progress (when given) and turns its refusal into the Stopped outcome. True to go on.
bool Continue(const RowProgress& progress, int row, int rows, FlashResult& result);
