// The Boot ROM's flash operations: row reads of the data and program flash, erase, row
// writes, read-back verify and erase check, and the exit to the firmware.
#include <cstring>

#include "core/gauge_codes.h"
#include "core/le_words.h"
#include "core/session.h"
#include "flash/boot_rom_common.h"
#include "flash/operations.h"
#include "flash/row_reads.h"
#include "platform/clock.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"

namespace {

constexpr uint32_t kProgramFlashSize = kProgramFlashEnd + 1;

// What the two Boot ROM kinds do differently; the procedures are the same.
struct BootRomKind {
  uint32_t dataFlashSize;
  uint8_t eraseCommand;
  uint32_t erasePauseMs;     // after the erase that starts a write
  uint32_t rowWritePauseMs;  // after each row write
  uint32_t addressPauseMs;   // between a read-back's address write and its read
};

constexpr BootRomKind kBq9000 = {
    .dataFlashSize = kDataFlashSize9000,
    .eraseCommand = CmdDataFlashErase9000,
    .erasePauseMs = kErasePauseMs9000,
    .rowWritePauseMs = kRowWritePauseMs9000,
    .addressPauseMs = kReadBackAddressPauseMs9000,
};

constexpr BootRomKind kBq80xx = {
    .dataFlashSize = kDataFlashSize80xx,
    .eraseCommand = CmdDataFlashErase80xx,
    .erasePauseMs = kErasePauseMs80xx,
    .rowWritePauseMs = kRowWritePauseMs80xx,
    .addressPauseMs = kReadBackAddressPauseMs80xx,
};

bool InBootRom() {
  return session.gaugeMode == ModeBootRom9000 || session.gaugeMode == ModeBootRom80xx;
}

const BootRomKind& Kind() {
  return session.gaugeMode == ModeBootRom9000 ? kBq9000 : kBq80xx;
}

// One Boot ROM row read: address, then the count byte and the row.
RowRead ReadRowOnce(uint8_t addressCmd, uint8_t readCmd, uint16_t address, uint32_t pauseMs,
                    uint32_t afterMs, uint8_t* row) {
  bool read = ReadBootRomRow(addressCmd, readCmd, address, pauseMs);
  if (afterMs > 0) Sleep(afterMs);
  if (!read) return RowRead::TransferFailed;
  std::memcpy(row, &session.readBuffer[1], kRowSize);
  return RowRead::Ok;
}

// Reads every data-flash row back the way a verify does and sorts each into the lists with
// `differs`; with stopAtFirstDifference, ends at the first listed row.
FlashResult ReadBack(const ReadOptions& options, const RowProgress& progress,
                     const std::function<bool(int row, const uint8_t* bytes)>& differs) {
  OperationWatch watch;
  FlashResult result;
  const BootRomKind& kind = Kind();
  const int rows = static_cast<int>(kind.dataFlashSize / kRowSize);
  for (int row = 0; row < rows; row++) {
    uint8_t bytes[kRowSize] = {};
    int length = 0;
    FlashOutcome outcome = ReadRowChecked(
        options,
        [&](uint8_t* into, int&) {
          return ReadRowOnce(CmdDataFlashAddress, CmdDataFlashRead, DataFlashRowAddress(row),
                             kind.addressPauseMs, kReadBackPauseMs, into);
        },
        bytes, length);
    // A row whose read-back did not go through has not been verified: it fails like a row
    // that differs, never passes on stale buffer contents.
    bool listed = false;
    if (outcome != FlashOutcome::Done) {
      result.unreadRows.push_back(row);
      listed = true;
    } else if (differs(row, bytes)) {
      result.differingRows.push_back(row);
      listed = true;
    }
    if (listed && options.stopAtFirstDifference) {
      result.row = row;
      break;
    }
    if (!Continue(progress, row, rows, result)) break;
  }
  return watch.Finish(result);
}

// One write that changes the gauge; from it on, the program's end waits for the command.
bool HeldWrite() {
  hold::Begin();
  return SmbusWrite(session.writeLength);
}

}  // namespace

FlashResult BootRomReadDataFlash(std::vector<uint8_t>& image, const ReadOptions& options,
                                 const RowProgress& progress) {
  if (!InBootRom()) return FlashResult{.outcome = FlashOutcome::NotInBootRom};
  const int rows = static_cast<int>(session.dataFlashSize / kRowSize);
  return ReadRows(image, rows, options, progress, [](int row, uint8_t* bytes, int&) {
    return ReadRowOnce(CmdDataFlashAddress, CmdDataFlashRead, DataFlashRowAddress(row), 0, 0,
                       bytes);
  });
}

FlashResult BootRomReadProgramFlash(std::vector<uint8_t>& image, const ReadOptions& options,
                                    const RowProgress& progress) {
  if (!InBootRom() || session.programFlashReadable != 1) {
    return FlashResult{.outcome = FlashOutcome::NotInBootRom};
  }
  const int rows = static_cast<int>(kProgramFlashSize / kRowSize);
  return ReadRows(image, rows, options, progress, [](int row, uint8_t* bytes, int&) {
    return ReadRowOnce(CmdProgramFlashAddress, CmdProgramFlashRead,
                       static_cast<uint16_t>(row * kRowSize), 0, kProgramRowPauseMs, bytes);
  });
}

bool ConfirmBq9000BootRom(int& version) {
  bool read = false;
  version = ReadWord(kVersionCommand, &read);
  if (!read) version = 0;
  return read && version == kBootRomVersion9000;
}

FlashResult BootRomErase(EraseUse use) {
  OperationWatch watch;
  FlashResult result;
  const bool alone = use == EraseUse::Alone;
  // The erase on its own rests on the version the gauge has just sent (ConfirmBq9000BootRom),
  // not on the last detection.
  if (!alone && !InBootRom()) {
    result.outcome = FlashOutcome::NotInBootRom;
    return result;
  }
  const BootRomKind& kind = alone ? kBq9000 : Kind();
  session.writeBuffer[0] = kind.eraseCommand;
  StoreWord(&session.writeBuffer[1], kEraseConfirmWord);
  session.writeLength = 3;
  bool erased = HeldWrite();
  // The erase on its own is the word write's pause and then the Boot ROM's; the write's own
  // erase waits once, longer.
  if (alone) {
    Sleep(kWordPauseMs);
    Sleep(kEraseAlonePauseMs9000);
  } else {
    Sleep(kind.erasePauseMs);
  }
  if (!erased) result.outcome = FlashOutcome::TransferFailed;
  return watch.Finish(result);
}

FlashResult BootRomWriteRows(const std::vector<uint8_t>& image, const RowProgress& progress) {
  OperationWatch watch;
  FlashResult result;
  if (!InBootRom()) return FlashResult{.outcome = FlashOutcome::NotInBootRom};
  const BootRomKind& kind = Kind();
  if (image.size() != kind.dataFlashSize) {
    return FlashResult{.outcome = FlashOutcome::WrongImageSize};
  }
  const bool bq9000 = session.gaugeMode == ModeBootRom9000;
  const int rows = static_cast<int>(image.size()) / kRowSize;
  for (int row = 0; row < rows; row++) {
    const uint8_t* data = &image[static_cast<size_t>(row) * kRowSize];
    // bq9000: the row's flash address; bq80xx: its number.
    if (bq9000) {
      session.writeBuffer[0] = CmdDataFlashWrite9000;
      session.writeBuffer[1] = kRowWriteCount9000;
      StoreWord(&session.writeBuffer[2], DataFlashRowAddress(row));
      std::memcpy(&session.writeBuffer[4], data, kRowSize);
      session.writeLength = 4 + kRowSize;
    } else {
      session.writeBuffer[0] = CmdDataFlashWrite80xx;
      session.writeBuffer[1] = kRowWriteCount80xx;
      session.writeBuffer[2] = static_cast<uint8_t>(row);
      std::memcpy(&session.writeBuffer[3], data, kRowSize);
      session.writeLength = 3 + kRowSize;
    }
    if (!HeldWrite()) result.failedRows.push_back(row);
    Sleep(kind.rowWritePauseMs);
    if (!Continue(progress, row, rows, result)) break;
  }
  if (!result.failedRows.empty() && result.outcome == FlashOutcome::Done) {
    result.outcome = FlashOutcome::TransferFailed;
    result.row = result.failedRows.front();
  }
  return watch.Finish(result);
}

FlashResult BootRomVerify(const std::vector<uint8_t>& image, const ReadOptions& options,
                          const RowProgress& progress) {
  if (!InBootRom()) return FlashResult{.outcome = FlashOutcome::NotInBootRom};
  if (image.size() != Kind().dataFlashSize) {
    return FlashResult{.outcome = FlashOutcome::WrongImageSize};
  }
  return ReadBack(options, progress, [&](int row, const uint8_t* bytes) {
    return std::memcmp(bytes, &image[static_cast<size_t>(row) * kRowSize], kRowSize) != 0;
  });
}

FlashResult BootRomEraseCheck(const ReadOptions& options, const RowProgress& progress) {
  if (!InBootRom()) return FlashResult{.outcome = FlashOutcome::NotInBootRom};
  return ReadBack(options, progress, [](int, const uint8_t* bytes) {
    for (int i = 0; i < kRowSize; ++i)
      if (bytes[i] != 0xFF) return true;
    return false;
  });
}

FlashResult BootRomExit() {
  OperationWatch watch;
  FlashResult result;
  // The send-byte form: the command code alone, no data word.
  session.writeBuffer[0] = CmdExitBootRom;
  session.writeLength = 1;
  bool sent = HeldWrite();
  Sleep(kExitBootRomPauseMs);
  if (!sent) result.outcome = FlashOutcome::TransferFailed;
  return watch.Finish(result);
}
