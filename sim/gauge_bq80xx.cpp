/*
 * Implements the Boot ROM of the bq8030 and bq8050 gauge models. BootRomWrite dispatches on the
 * first byte: it sets the read address, erases the data flash once the confirmation word arrives,
 * or programs one 32-byte row chosen by row number. BootRomRead answers the data read with a
 * length byte and the 32 bytes at dataAddress_. dataAddress_ starts at the flash base and changes
 * only on an accepted address write. A wrong transfer length is acknowledged and ignored, while an
 * address or row outside the flash is not acknowledged.
 */
#include "sim/gauge_bq80xx.h"

#include <utility>

namespace {

// Boot ROM commands of the bq8030 and bq8050 (the bench's own copies on purpose: see
// gauge_model.h).
constexpr uint8_t kCmdDataAddress = 0x09;  // write: code, address low, address high
constexpr uint8_t kCmdDataRead = 0x0C;     // read: 32, then the 32 bytes at the address
constexpr uint8_t kCmdRowWrite = 0x10;     // write: code, 0x21, row number, 32 bytes
constexpr uint8_t kCmdErase = 0x12;        // write: code, confirmation word low, high
constexpr uint8_t kRowWriteCount = 0x21;
constexpr uint16_t kDataFlashLast = 0x47E0;
// 2048 / 32 gives 64 rows, numbered 0 to 63.
constexpr size_t kRows = kBq80xxDataFlashSize / kFlashRowSize;

uint16_t AddressOf(const std::vector<uint8_t>& bytes, size_t at) {
  // Little-endian: the low byte comes first.
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

GaugeBq80xx::GaugeBq80xx(GaugeFamily family, GaugeRunMode mode, PackValues values,
                         GaugeFaults faults, std::vector<uint8_t> dataFlash)
    : GaugeModel(family, mode, std::move(values), std::move(faults), std::move(dataFlash), {}) {}

uint16_t GaugeBq80xx::BootRomVersion() const {
  return Family() == GaugeFamily::Bq8030 ? 0x0502 : 0x0504;
}

bool GaugeBq80xx::BootRomWrite(const std::vector<uint8_t>& bytes) {
  switch (bytes[0]) {
    case kCmdDataAddress: {
      if (bytes.size() != 3) return true;
      const uint16_t address = AddressOf(bytes, 1);
      // 0x47E0 is 0x4000 + 2048 - 32, so even the highest accepted address reads a whole row
      // inside the flash.
      if (address < kDataFlashBase || address > kDataFlashLast) return false;
      dataAddress_ = address;
      return true;
    }
    case kCmdErase:
      if (bytes.size() == 3 && AddressOf(bytes, 1) == kEraseConfirmWord) EraseDataFlash();
      return true;
    case kCmdRowWrite:
      if (bytes.size() != 3 + kFlashRowSize || bytes[1] != kRowWriteCount) return true;
      // Row 3, for example, programs offsets 96 to 127.
      if (bytes[2] >= kRows) return false;
      ProgramDataFlash(bytes[2] * kFlashRowSize, bytes.data() + 3, kFlashRowSize);
      return true;
    default:
      return true;
  }
}

bool GaugeBq80xx::BootRomRead(uint8_t command, std::vector<uint8_t>& answer) {
  if (command == kCmdDataRead) {
    // 0x4020 gives offset 32, which is row 1 for the read-fault check.
    const size_t offset = dataAddress_ - kDataFlashBase;
    if (RowReadFails(offset)) return false;
    answer.assign(1, static_cast<uint8_t>(kFlashRowSize));
    answer.insert(answer.end(), dataFlash_.begin() + static_cast<std::ptrdiff_t>(offset),
                  dataFlash_.begin() + static_cast<std::ptrdiff_t>(offset + kFlashRowSize));
  }
  return true;
}
