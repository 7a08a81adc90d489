// A battery pack's gas gauge at SMBus address 0x16, as the simulated CP2112 sees it: the
// firmware's Smart Battery registers, calibration mode with its EEPROM row access, and a
// Boot ROM whose command set each family supplies. One data flash serves every mode.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/smbus_target.h"

class LivePack;

enum class GaugeFamily { Bq9000, Bq8030, Bq8050 };
enum class GaugeRunMode { Firmware, BootRom, Calibration };

const char* FamilyName(GaugeFamily family);  // "bq9000", "bq8030", "bq8050"

// The bench's own reading of the gauge's codes, here and in gauge_model.cpp, gauge_bq9000.cpp
// and gauge_bq80xx.cpp. They repeat the program's core/gauge_codes.h on purpose and must not
// include it: written apart, a wrong code on either side shows up as a failing session instead
// of agreeing with itself.
constexpr uint8_t kGaugeAddress = 0x16;
constexpr size_t kFlashRowSize = 32;
constexpr uint16_t kDataFlashBase = 0x4000;
constexpr uint16_t kEraseConfirmWord = 0x6C35;

// Faults the bench can put into a gauge (rows of the data flash, 0..255).
struct GaugeFaults {
  std::bitset<256> badRows;         // a write never leaves the row as written (one bit)
  std::bitset<256> readFailRows;    // Boot ROM row reads are not acknowledged
  std::map<int, int> calRowLength;  // calibration-mode row -> block length answered
};

// The fixed readings of a pack, as the firmware answers them.
struct PackValues {
  std::map<uint8_t, uint16_t> words;     // word registers
  std::map<uint8_t, std::string> texts;  // SBS strings (0x20, 0x21, 0x22)
  std::vector<uint8_t> cellBlock;        // answer of 0x23: length byte, then the block
};

class GaugeModel : public SmbusTarget {
 public:
  GaugeModel(GaugeFamily family, GaugeRunMode mode, PackValues values, GaugeFaults faults,
             std::vector<uint8_t> dataFlash, std::vector<uint8_t> programFlash);

  bool Write(uint8_t address, const std::vector<uint8_t>& bytes) override;
  bool WriteRead(uint8_t address, const std::vector<uint8_t>& target, size_t length,
                 std::vector<uint8_t>& out) override;
  bool Read(uint8_t address, size_t length, std::vector<uint8_t>& out) override;

  GaugeFamily Family() const { return family_; }
  GaugeRunMode Mode() const { return mode_; }
  const std::vector<uint8_t>& DataFlash() const { return dataFlash_; }
  const std::vector<uint8_t>& ProgramFlash() const { return programFlash_; }
  // Goes up by one with every change of the data flash (erase or row write).
  uint64_t DataFlashGeneration() const { return dataFlashGeneration_; }
  // Firmware restarts ordered by the reset command (0x49 with its word).
  uint64_t Resets() const { return resets_; }
  // A pack under load (not owned; nullptr: the readings stay fixed). The firmware's readings
  // then follow the bench's clock.
  void AttachLoad(LivePack* pack) { livePack_ = pack; }

 protected:
  // The Boot ROM's version word (read as 0x0D) and its flash commands; the version, the mode
  // probe and the exit are answered here. BootRomWrite returns false for a transfer the Boot
  // ROM does not acknowledge; BootRomRead fills the answer of a read command (left empty:
  // zeros) and returns false when the read is not acknowledged.
  virtual uint16_t BootRomVersion() const = 0;
  virtual bool BootRomWrite(const std::vector<uint8_t>& bytes) = 0;
  virtual bool BootRomRead(uint8_t command, std::vector<uint8_t>& answer) = 0;

  // Flash primitives shared by the Boot ROMs: they behave like flash and honour the faults.
  void EraseDataFlash();
  // Programs bytes at a data-flash offset: a write only clears bits.
  void ProgramDataFlash(size_t offset, const uint8_t* bytes, size_t count);
  bool RowReadFails(size_t offset) const;

  std::vector<uint8_t> dataFlash_;
  std::vector<uint8_t> programFlash_;

 private:
  bool FirmwareWrite(const std::vector<uint8_t>& bytes);
  void FirmwareRead(uint8_t command, std::vector<uint8_t>& answer) const;

  GaugeFamily family_;
  GaugeRunMode mode_;
  PackValues values_;
  GaugeFaults faults_;
  uint64_t dataFlashGeneration_ = 0;
  uint64_t resets_ = 0;
  uint16_t calibrationAddress_ = kDataFlashBase;
  std::optional<uint8_t> command_;  // the last command byte sent, kept across a stop
  LivePack* livePack_ = nullptr;
};

// Little-endian word as two bytes.
std::vector<uint8_t> WordBytes(uint16_t word);
// The first length bytes of an answer, zeros beyond it.
void FitAnswer(const std::vector<uint8_t>& answer, size_t length, std::vector<uint8_t>& out);
