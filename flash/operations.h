// The flash operations on the gauge, one implementation for every front end: Boot ROM reads
// of the data and program flash, erase, row writes, verify, erase check, exit, and the
// calibration-mode EEPROM read. They work on memory images (row r at offset 32 * r), report
// each transaction's failure through the session's error reporter, tell their progress
// through a callback, and return what happened. Printing and files are the front ends'.
//
// The reads use forced read responses: call ConfigureReads(true) before them, as the screens
// do once at their start.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/status_report.h"

// How each row is read.
struct ReadOptions {
  // Off: one read per row (the menu). On: a row counts only when two of its reads agree, and
  // it is read up to kTrustedReadAttempts times; a read whose transactions failed counts as
  // one of them. There is no checksum on the bus, so one read may bring flipped bits.
  bool trusted = false;
  // Verify: end at the first row that differs or could not be read back (the menu's W).
  bool stopAtFirstDifference = false;
};
constexpr int kTrustedReadAttempts = 4;

enum class FlashOutcome {
  Done,            // every row went through; a verify or erase check may still list rows
  NotInBootRom,    // the gauge's mode does not allow the operation; nothing was sent
  WrongImageSize,  // the image does not fit the gauge's data flash; nothing was sent
  TransferFailed,  // the transactions of `row` failed (-1: the erase or exit command itself)
  ReadsDisagreed,  // trusted reads: no two reads of `row` agreed
  WrongLength,     // calibration mode: `row` answered the block length `length`, not 32
  Stopped,         // the progress callback asked to stop after `row`
};

struct FlashResult {
  FlashOutcome outcome = FlashOutcome::Done;
  int row = -1;
  int length = 0;
  BridgeError error{};  // the last failure reported during the operation, if any
  bool anyError = false;
  std::vector<int> failedRows{};     // row writes that did not go through
  std::vector<int> differingRows{};  // verify: rows unlike the image; erase check: not all 0xFF
  std::vector<int> unreadRows{};     // verify, erase check: rows that could not be read back

  // Done, and nothing listed.
  bool Ok() const {
    return outcome == FlashOutcome::Done && failedRows.empty() && differingRows.empty() &&
           unreadRows.empty();
  }
};

// Called after each row with the rows handled so far and their total (a verify that stops
// at its first difference does not call it for that row). Returning false stops the
// operation there: outcome Stopped, row the last row handled. May be empty.
using RowProgress = std::function<bool(int rowsDone, int rowsTotal)>;

// --- Boot ROM (gaugeMode ModeBootRom9000 or ModeBootRom80xx, as detection set it).

// The data flash (session.dataFlashSize bytes) into image, resized to fit; the rows read so
// far are in place when the progress callback runs.
FlashResult BootRomReadDataFlash(std::vector<uint8_t>& image, const ReadOptions& options,
                                 const RowProgress& progress = {});

// A bq9000's program flash (57344 bytes) into image; refused unless
// session.programFlashReadable is 1. 5 ms after every row.
FlashResult BootRomReadProgramFlash(std::vector<uint8_t>& image, const ReadOptions& options,
                                    const RowProgress& progress = {});

// Reads the Boot ROM's version now (command 0x0D) into version: true only when the read went
// through and the gauge is a bq9000 in its Boot ROM. 0 in version when the read failed.
bool ConfirmBq9000BootRom(int& version);

// Mass erase of the data flash, with its pause. From this write on the program's end is held
// until the front end's hold::CommandScope ends (nothing may stop a half-written pack).
//   Alone: the bq9000 erase on its own (key C); call it only after ConfirmBq9000BootRom
//   said yes.
//   BeforeWrite: the erase that a write starts with, for the gauge's Boot ROM kind.
enum class EraseUse { Alone, BeforeWrite };
FlashResult BootRomErase(EraseUse use);

// Writes every row of image (the whole data flash) with the Boot ROM kind's pause after each.
// A failed row does not stop the pass: failedRows lists them, outcome TransferFailed with row
// the first. Holds the program's end, as the erase does.
FlashResult BootRomWriteRows(const std::vector<uint8_t>& image, const RowProgress& progress = {});

// Reads every row back and compares it with image: differingRows, unreadRows. With
// stopAtFirstDifference it ends at the first such row (listed, and in `row`).
FlashResult BootRomVerify(const std::vector<uint8_t>& image, const ReadOptions& options,
                          const RowProgress& progress = {});

// Reads every row back: differingRows lists the rows not all 0xFF, unreadRows those that
// could not be read.
FlashResult BootRomEraseCheck(const ReadOptions& options, const RowProgress& progress = {});

// Leaves the Boot ROM: the exit command alone, then the firmware's start-up pause. Holds the
// program's end, as the erase does.
FlashResult BootRomExit();

// --- Calibration mode.

// Reads the calibration probe (0x72) now: true only when the read went through and the gauge
// answered that it is in calibration mode.
bool ConfirmCalibrationMode();

// The data EEPROM (256 rows of 32 bytes) into image through the calibration-mode row access.
// Configures the link for forced reads first.
FlashResult CalibrationReadEeprom(std::vector<uint8_t>& image, const ReadOptions& options,
                                  const RowProgress& progress = {});
