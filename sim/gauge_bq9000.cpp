#include "sim/gauge_bq9000.h"

#include <algorithm>
#include <utility>

namespace {

// Boot ROM commands of the bq9000 (the bench's own copies on purpose: see gauge_model.h).
constexpr uint8_t kCmdProgramAddress = 0x00;  // write: code, address low, address high
constexpr uint8_t kCmdProgramRead = 0x03;     // read: 32, then the 32 bytes at the address
constexpr uint8_t kCmdDataAddress = 0x09;     // write: code, address low, address high
constexpr uint8_t kCmdDataRead = 0x0C;        // read: 32, then the 32 bytes at the address
constexpr uint8_t kCmdRowWrite = 0x0F;        // write: code, 0x22, address low, high, 32 bytes
constexpr uint8_t kCmdErase = 0x11;           // write: code, confirmation word low, high
constexpr uint8_t kRowWriteCount = 0x22;
constexpr uint16_t kDataFlashLast = 0x5FE0;
constexpr uint16_t kProgramFlashLast = 0xDFE0;

uint16_t AddressOf(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool InDataFlash(uint16_t address) {
  return address >= kDataFlashBase && address <= kDataFlashLast;
}

std::vector<uint8_t> RowAnswer(const std::vector<uint8_t>& flash, size_t offset) {
  // Sized once and filled: GCC 12's -Warray-bounds misreads an insert after a one-byte start.
  std::vector<uint8_t> answer(1 + kFlashRowSize);
  answer[0] = static_cast<uint8_t>(kFlashRowSize);
  std::copy_n(flash.begin() + static_cast<std::ptrdiff_t>(offset), kFlashRowSize,
              answer.begin() + 1);
  return answer;
}

}  // namespace

GaugeBq9000::GaugeBq9000(GaugeRunMode mode, PackValues values, GaugeFaults faults,
                         std::vector<uint8_t> dataFlash, std::vector<uint8_t> programFlash)
    : GaugeModel(GaugeFamily::Bq9000, mode, std::move(values), std::move(faults),
                 std::move(dataFlash), std::move(programFlash)) {}

bool GaugeBq9000::BootRomWrite(const std::vector<uint8_t>& bytes) {
  switch (bytes[0]) {
    case kCmdDataAddress:
      if (bytes.size() != 3) return true;
      if (!InDataFlash(AddressOf(bytes, 1))) return false;
      dataAddress_ = AddressOf(bytes, 1);
      return true;
    case kCmdProgramAddress:
      if (bytes.size() != 3) return true;
      if (AddressOf(bytes, 1) > kProgramFlashLast) return false;
      programAddress_ = AddressOf(bytes, 1);
      return true;
    case kCmdErase:
      if (bytes.size() == 3 && AddressOf(bytes, 1) == kEraseConfirmWord) EraseDataFlash();
      return true;
    case kCmdRowWrite:
      if (bytes.size() != 4 + kFlashRowSize || bytes[1] != kRowWriteCount) return true;
      if (!InDataFlash(AddressOf(bytes, 2))) return false;
      ProgramDataFlash(AddressOf(bytes, 2) - kDataFlashBase, bytes.data() + 4, kFlashRowSize);
      return true;
    default:
      return true;
  }
}

bool GaugeBq9000::BootRomRead(uint8_t command, std::vector<uint8_t>& answer) {
  if (command == kCmdDataRead) {
    const size_t offset = dataAddress_ - kDataFlashBase;
    if (RowReadFails(offset)) return false;
    answer = RowAnswer(dataFlash_, offset);
  } else if (command == kCmdProgramRead) {
    answer = RowAnswer(programFlash_, programAddress_);
  }
  return true;
}
