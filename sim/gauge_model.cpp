#include "sim/gauge_model.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "sim/pack_load.h"

namespace {

// Firmware and calibration-mode commands the model answers beyond the pack's registers (the
// bench's own copies on purpose: see gauge_model.h).
constexpr uint8_t kCmdVersion = 0x0D;        // Boot ROM: its version word
constexpr uint8_t kCmdExitBootRom = 0x08;    // Boot ROM: start the firmware
constexpr uint8_t kCmdModeProbe = 0x72;      // 0x1111 in calibration mode
constexpr uint8_t kCmdResetFirmware = 0x49;  // with 0x0502: restart the firmware
constexpr uint16_t kResetWord = 0x0502;
constexpr uint8_t kCmdCalAddress = 0x40;  // word: EEPROM address of the row to read
constexpr uint8_t kCmdCalRow = 0x43;      // block: the row at that address
constexpr uint16_t kCalibrationAnswer = 0x1111;

// SMBus packet error code: CRC-8 (x^8 + x^2 + x + 1) over every byte of the transfer.
uint8_t Crc8(uint8_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) {
    crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

uint16_t WordOf(const std::vector<uint8_t>& bytes) {
  return static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
}

}  // namespace

const char* FamilyName(GaugeFamily family) {
  switch (family) {
    case GaugeFamily::Bq9000:
      return "bq9000";
    case GaugeFamily::Bq8030:
      return "bq8030";
    case GaugeFamily::Bq8050:
      return "bq8050";
  }
  return "?";
}

std::vector<uint8_t> WordBytes(uint16_t word) {
  return {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
}

void FitAnswer(const std::vector<uint8_t>& answer, size_t length, std::vector<uint8_t>& out) {
  out.assign(length, 0);
  std::copy_n(answer.begin(), std::min(length, answer.size()), out.begin());
}

GaugeModel::GaugeModel(GaugeFamily family, GaugeRunMode mode, PackValues values, GaugeFaults faults,
                       std::vector<uint8_t> dataFlash, std::vector<uint8_t> programFlash)
    : dataFlash_(std::move(dataFlash)),
      programFlash_(std::move(programFlash)),
      family_(family),
      mode_(mode),
      values_(std::move(values)),
      faults_(std::move(faults)) {}

bool GaugeModel::Write(uint8_t address, const std::vector<uint8_t>& bytes) {
  if (address != kGaugeAddress) return false;
  if (bytes.empty()) return true;
  command_ = bytes[0];
  if (mode_ != GaugeRunMode::BootRom) return FirmwareWrite(bytes);
  if (bytes[0] == kCmdExitBootRom) {
    mode_ = GaugeRunMode::Firmware;
    return true;
  }
  return BootRomWrite(bytes);
}

bool GaugeModel::WriteRead(uint8_t address, const std::vector<uint8_t>& target, size_t length,
                           std::vector<uint8_t>& out) {
  if (address != kGaugeAddress) return false;
  std::vector<uint8_t> answer;
  if (!target.empty()) {
    command_ = target[0];
    if (mode_ == GaugeRunMode::BootRom) {
      if (target[0] == kCmdVersion) {
        answer = WordBytes(BootRomVersion());
      } else if (target[0] == kCmdModeProbe) {
        answer = WordBytes(0x0000);
      } else if (!BootRomRead(target[0], answer)) {
        return false;
      }
    } else {
      if (livePack_ != nullptr) livePack_->Refresh(clk::NowUs(), values_);
      FirmwareRead(target[0], answer);
      // The firmware speaks SBS 1.1 with PEC: a read one byte longer than the answer gets
      // the packet error code over address, command, read address and the answer.
      if (!answer.empty() && length == answer.size() + 1) {
        uint8_t pec = Crc8(Crc8(Crc8(0, address), target[0]), address | 1);
        for (uint8_t byte : answer) pec = Crc8(pec, byte);
        answer.push_back(pec);
      }
    }
  }
  FitAnswer(answer, length, out);
  return true;
}

bool GaugeModel::Read(uint8_t address, size_t length, std::vector<uint8_t>& out) {
  if (address != kGaugeAddress) return false;
  // The gauge keeps the last command it was sent across a stop, so a plain read answers it
  // (the second half of a write-read on a bridge without repeated start). With no command
  // yet it selects no register and clocks out zeros.
  if (command_) return WriteRead(address, {*command_}, length, out);
  out.assign(length, 0);
  return true;
}

bool GaugeModel::FirmwareWrite(const std::vector<uint8_t>& bytes) {
  if (bytes.size() == 3 && bytes[0] == kCmdResetFirmware && WordOf(bytes) == kResetWord) {
    mode_ = GaugeRunMode::Firmware;
    ++resets_;
  } else if (mode_ == GaugeRunMode::Calibration && bytes.size() == 3 &&
             bytes[0] == kCmdCalAddress) {
    calibrationAddress_ = WordOf(bytes);
  }
  return true;
}

void GaugeModel::FirmwareRead(uint8_t command, std::vector<uint8_t>& answer) const {
  const bool calibration = mode_ == GaugeRunMode::Calibration;
  if (command == kCmdModeProbe) {
    answer = WordBytes(calibration ? kCalibrationAnswer : 0x0000);
  } else if (calibration && command == kCmdCalRow) {
    const size_t offset = calibrationAddress_ - kDataFlashBase;
    if (calibrationAddress_ < kDataFlashBase || offset + kFlashRowSize > dataFlash_.size()) {
      answer = {0};
      return;
    }
    const int row = static_cast<int>(offset / kFlashRowSize);
    int length = static_cast<int>(kFlashRowSize);
    if (auto it = faults_.calRowLength.find(row); it != faults_.calRowLength.end()) {
      length = it->second;
    }
    answer.assign(1 + static_cast<size_t>(length), 0);
    answer[0] = static_cast<uint8_t>(length);
    std::copy_n(dataFlash_.begin() + static_cast<std::ptrdiff_t>(offset),
                std::min<size_t>(kFlashRowSize, static_cast<size_t>(length)), answer.begin() + 1);
  } else if (auto word = values_.words.find(command); word != values_.words.end()) {
    answer = WordBytes(word->second);
  } else if (auto text = values_.texts.find(command); text != values_.texts.end()) {
    answer.assign(1, static_cast<uint8_t>(text->second.size()));
    answer.insert(answer.end(), text->second.begin(), text->second.end());
  } else if (command == 0x23) {
    answer = values_.cellBlock;
  }
}

void GaugeModel::EraseDataFlash() {
  std::fill(dataFlash_.begin(), dataFlash_.end(), 0xFF);
  ++dataFlashGeneration_;
}

void GaugeModel::ProgramDataFlash(size_t offset, const uint8_t* bytes, size_t count) {
  if (offset >= dataFlash_.size()) return;
  count = std::min(count, dataFlash_.size() - offset);
  for (size_t i = 0; i < count; ++i) dataFlash_[offset + i] &= bytes[i];
  // A bad row never keeps what is written to it, whatever the bytes: the lowest bit its first
  // byte that is not 0xFF meant to clear stays set; a write of nothing but 0xFF clears bit 0
  // of its first byte (a cell stuck at 0).
  for (size_t start = 0; start < count;) {
    const size_t row = (offset + start) / kFlashRowSize;
    const size_t end = std::min(count, (row + 1) * kFlashRowSize - offset);
    if (row < 256 && faults_.badRows.test(row)) {
      size_t i = start;
      while (i < end && bytes[i] == 0xFF) ++i;
      if (i < end) {
        dataFlash_[offset + i] |= static_cast<uint8_t>(~bytes[i] & (bytes[i] + 1));
      } else {
        dataFlash_[offset + start] &= 0xFE;
      }
    }
    start = end;
  }
  ++dataFlashGeneration_;
}

bool GaugeModel::RowReadFails(size_t offset) const {
  const size_t row = offset / kFlashRowSize;
  return row < 256 && faults_.readFailRows.test(row);
}
