#include "gauge/battery_report.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "core/session.h"
#include "platform/clock.h"
#include "smbus/link.h"

namespace {

// BatteryMode's CAPACITY_MODE bit: capacities in 10 mWh, not mAh.
constexpr uint16_t kCapacityMode = 0x8000;

// A text field's characters start after its count byte; the rest of readBuffer bounds them.
constexpr int kMaxTextChars = kTransferBufferSize - 1;

// The cell block answers a count byte and four bytes before the cell words, and two after.
constexpr int kCellBlockLength = 15;
constexpr int kCellBlockFirstWord = 5;

const char* const kCellLabels[4] = {
    " VCELL 4:................... ",
    " VCELL 3:                    ",
    " VCELL 2:................... ",
    " VCELL 1:                    ",
};

struct Flag {
  uint16_t mask;
  const char* text;
};

// Highest bit first, as they are printed.
constexpr Flag kStatusFlags[] = {
    {0x8000, " OCA"}, {0x4000, " TCA"},  {0x1000, " OTA"}, {0x0800, " TDA"}, {0x0200, " RCA"},
    {0x0100, " RTA"}, {0x0080, " INIT"}, {0x0040, " DSG"}, {0x0020, " FC"},  {0x0010, " FD"},
    {0x0008, " EC3"}, {0x0004, " EC2"},  {0x0002, " EC1"}, {0x0001, " EC0"},
};

constexpr Flag kModeFlags[] = {
    {0x8000, " CapM"}, {0x4000, " ChgM"}, {0x2000, " AM"},  {0x0200, " PB"},
    {0x0100, " CC"},   {0x0080, " CF"},   {0x0002, " PBS"}, {0x0001, " ICC"},
};

uint16_t WordAt(int index) {
  return static_cast<uint16_t>(session.readBuffer[index] | (session.readBuffer[index + 1] << 8));
}

// One read of `length` bytes of `command`, then the report's own pause. False when the read
// failed; it has printed its error lines, and readBuffer may hold an earlier read's bytes.
bool ReadRegister(uint8_t command, int32_t length, uint32_t pauseMs) {
  session.readCommand[0] = command;
  session.targetAddressSize = 1;
  session.readLength = length;
  bool read = SmbusRead(session.targetAddressSize, session.readLength);
  Sleep(pauseMs);
  return read;
}

bool ReadReportWord(uint8_t command, uint32_t pauseMs, uint16_t& value) {
  if (!ReadRegister(command, 2, pauseMs)) return false;
  value = WordAt(0);
  session.wordValue = value;
  return true;
}

// A line whose read failed: its label, and in place of the value a mark that shows no
// number, since the bytes in readBuffer are not the gauge's answer.
void NotReadRow(uint16_t labelColour, const char* label) {
  PrintIn(labelColour, "%s", label);
  PrintIn(12, "----\n");
}

// The capacities' unit, as BatteryMode gave it at the start of the report.
enum class Unit { MilliampHours, TenMilliwattHours, Unknown };

void PrintCapacity(uint16_t value, Unit unit) {
  if (unit == Unit::TenMilliwattHours) {
    Print("%u0 mWh\n", static_cast<unsigned>(value));
  } else {
    Print("%u mAh\n", static_cast<unsigned>(value));
  }
}

// The register is read as always; a value without its unit is not shown.
void CapacityRow(const char* label, uint16_t labelColour, uint16_t valueColour, uint8_t command,
                 uint32_t pauseMs, Unit unit) {
  uint16_t value = 0;
  const bool read = ReadReportWord(command, pauseMs, value);
  if (!read || unit == Unit::Unknown) return NotReadRow(labelColour, label);
  PrintIn(labelColour, "%s", label);
  SetColour(valueColour);
  PrintCapacity(value, unit);
}

// A row whose value is a plain unsigned number followed by its unit.
void UnsignedRow(const char* label, uint16_t labelColour, uint16_t valueColour, uint8_t command,
                 uint32_t pauseMs, const char* unit) {
  uint16_t value = 0;
  if (!ReadReportWord(command, pauseMs, value)) return NotReadRow(labelColour, label);
  PrintIn(labelColour, "%s", label);
  PrintIn(valueColour, "%u%s\n", static_cast<unsigned>(value), unit);
}

// An SBS string: its count byte first, then the count byte again with the characters. The
// count comes from the gauge, so the second read and the characters printed stay inside
// readBuffer whatever it says. Both reads are made as always; the text shows only when both
// went through.
void TextRow(const char* label, uint16_t labelColour, uint16_t valueColour, uint8_t command) {
  bool countRead = ReadRegister(command, 1, 5);
  int count = session.readBuffer[0];
  bool textRead = ReadRegister(command, std::min(count + 1, kTransferBufferSize), 10);
  if (!countRead || !textRead) return NotReadRow(labelColour, label);
  PrintIn(labelColour, "%s", label);
  SetColour(valueColour);
  int shown = std::min(count, kMaxTextChars);
  for (int i = 1; i <= shown; ++i) Print("%c", session.readBuffer[i]);
  Print("\n");
}

void FlagList(uint16_t value, const Flag* flags, size_t count) {
  SetColour(12);
  for (size_t i = 0; i < count; ++i) {
    if (value & flags[i].mask) Print("%s", flags[i].text);
  }
  Print("\n");
}

// Kelvin tenths to Celsius with two decimals. Every value is a whole number of hundredths,
// so integer arithmetic gives the exact digits and the decimal point never follows a locale.
void PrintTemperature(uint16_t raw) {
  int hundredths = static_cast<int>(raw) * 10 - 27315;
  const char* sign = hundredths < 0 ? "-" : "";
  int magnitude = hundredths < 0 ? -hundredths : hundredths;
  Print(" Temperature:............... %s%d.%02d C\n", sign, magnitude / 100, magnitude % 100);
}

void ShortRule() {
  PrintIn(13, "%s\n", Dashes(38));
}

}  // namespace

void ReadBatteryInfo() {
  // Behind a version-1 bridge every read's command reaches the gauge as a write of its own,
  // and a Boot ROM takes the Temperature read's 0x08 as its exit command.
  // A gauge whose mode the last pass could not read may be in its Boot ROM as well.
  const bool mayBeInBootRom = session.gaugeMode == ModeBootRom9000 ||
                              session.gaugeMode == ModeBootRom80xx || session.gaugeNotRead != 0;
  const bool wouldExitBootRom = mayBeInBootRom && session.bridgeVersion == 1;
  if (session.gaugeMode == ModeBootRom9000 || wouldExitBootRom) {
    PrintIn(15, "%s\n", Dashes(39));
    PrintIn(12, "         DEVICE in BOOT-ROM mod\n\n");
    PrintIn(14, "     Please EXIT from BOOT-ROM mod\n");
    PrintIn(15, "%s\n", Dashes(39));
    if (wouldExitBootRom) {
      PrintIn(12, "      CP2112 version 1: this report would start the gauge's firmware\n");
    }
    SetColour(11);
    return;
  }

  PrintIn(13, "%s\n", Dashes(39));
  PrintIn(10, "          BRENNOLT\n");
  PrintIn(15, "            READ Battery Info\n");
  PrintIn(13, "%s\n", Dashes(39));

  // The unit of every capacity line is fixed here, once, for the whole screen. Without it a
  // capacity has no unit, and a number in the wrong one is a wrong number: those lines show
  // the mark of a failed read.
  uint16_t modeAtStart = 0;
  const bool unitKnown = ReadReportWord(kBatteryMode, 10, modeAtStart);
  const Unit capacityUnit = !unitKnown                           ? Unit::Unknown
                            : (modeAtStart & kCapacityMode) != 0 ? Unit::TenMilliwattHours
                                                                 : Unit::MilliampHours;

  CapacityRow(" Design Capacity:            ", 14, 15, kDesignCapacity, 10, capacityUnit);
  CapacityRow(" Full Charge Capacity:...... ", 11, 14, kFullChargeCapacity, 10, capacityUnit);
  UnsignedRow(" Cycle Count:                ", 13, 13, kCycleCount, 5, "");

  uint16_t date = 0;
  if (ReadReportWord(kManufactureDate, 5, date)) {
    PrintIn(11, " Manufacture Date:.......... ");
    PrintIn(11, "%u.%02u.%02u\n", static_cast<unsigned>((date >> 9) + 1980),
            static_cast<unsigned>((date >> 5) & 0x0F), static_cast<unsigned>(date & 0x1F));
  } else {
    NotReadRow(11, " Manufacture Date:.......... ");
  }

  UnsignedRow(" Design Voltage:             ", 14, 15, kDesignVoltage, 5, " mV");

  TextRow(" Manufacturer Name:......... ", 12, 12, kManufacturerName);
  TextRow(" Device Name:                ", 11, 11, kDeviceName);
  TextRow(" Device Chemistry:.......... ", 13, 15, kDeviceChemistry);

  uint16_t serial = 0;
  if (ReadReportWord(kSerialNumber, 5, serial)) {
    PrintIn(11, " Serial Number:              %04X Hex\n", static_cast<unsigned>(serial));
  } else {
    NotReadRow(11, " Serial Number:              ");
  }

  UnsignedRow(" Charging Voltage:.......... ", 14, 14, kChargingVoltage, 5, " mV");
  UnsignedRow(" Charging Current:           ", 15, 15, kChargingCurrent, 5, " mA");

  uint16_t temperature = 0;
  if (ReadReportWord(kTemperature, 5, temperature)) {
    SetColour(11);
    PrintTemperature(temperature);
  } else {
    NotReadRow(11, " Temperature:............... ");
  }

  UnsignedRow(" Voltage:                    ", 14, 14, kVoltage, 5, " mV");

  uint16_t current = 0;
  if (ReadReportWord(kCurrent, 5, current)) {
    PrintIn(15, " Current:................... ");
    PrintIn(15, "%d mA\n", static_cast<int>(static_cast<int16_t>(current)));
  } else {
    NotReadRow(15, " Current:................... ");
  }

  uint16_t relative = 0;
  if (ReadReportWord(kRelativeSoc, 5, relative)) {
    PrintIn(11, " RelativeSOC                 %u %%\n", static_cast<unsigned>(relative));
  } else {
    NotReadRow(11, " RelativeSOC                 ");
  }
  uint16_t absolute = 0;
  if (ReadReportWord(kAbsoluteSoc, 5, absolute)) {
    PrintIn(11, " AbsoluteSOC................ %u %%\n", static_cast<unsigned>(absolute));
  } else {
    NotReadRow(11, " AbsoluteSOC................ ");
  }

  CapacityRow(" Remaining Capacity:         ", 13, 15, kRemainingCapacity, 5, capacityUnit);

  // The cell voltages both ways the gauges offer them: one register per cell, then one block.
  ShortRule();
  PrintIn(14, " Вариант: ");
  PrintIn(15, "Read 0x3C, 0x3D, 0x3E, 0x3F\n");
  ShortRule();
  for (int cell = 0; cell < 4; ++cell) {
    UnsignedRow(kCellLabels[cell], 11, 15, static_cast<uint8_t>(kCell4 + cell), 5, " mV");
  }

  ShortRule();
  PrintIn(14, "       Вариант: ");
  PrintIn(15, "Read Block 0x23\n");
  ShortRule();
  bool blockRead = ReadRegister(kCellBlock, kCellBlockLength, 5);
  for (int cell = 0; cell < 4; ++cell) {
    if (!blockRead) {
      NotReadRow(11, kCellLabels[cell]);
      continue;
    }
    uint16_t millivolts = WordAt(kCellBlockFirstWord + 2 * cell);
    session.wordValue = millivolts;
    PrintIn(11, "%s", kCellLabels[cell]);
    PrintIn(15, "%u mV\n", static_cast<unsigned>(millivolts));
  }
  ShortRule();

  uint16_t specification = 0;
  if (ReadReportWord(kSpecificationInfo, 5, specification)) {
    PrintIn(14, " Specification Info:........ %04x Hex\n", static_cast<unsigned>(specification));
  } else {
    NotReadRow(14, " Specification Info:........ ");
  }
  ShortRule();

  UnsignedRow(" Max Error:                  ", 11, 15, kMaxError, 5, " %");
  ShortRule();

  // A flag word that was not read has no flags either: the mark stands for the hex and the
  // list.
  uint16_t status = 0;
  if (ReadReportWord(kBatteryStatus, 5, status)) {
    PrintIn(15, " Battery Status (0x16):..... ");
    PrintIn(14, "%04X Hex\n", static_cast<unsigned>(status));
    FlagList(status, kStatusFlags, std::size(kStatusFlags));
  } else {
    NotReadRow(15, " Battery Status (0x16):..... ");
  }
  ShortRule();

  uint16_t mode = 0;
  if (ReadReportWord(kBatteryMode, 3, mode)) {
    PrintIn(11, " BatteryMode (0x03):........ ");
    PrintIn(14, "%04X Hex\n", static_cast<unsigned>(mode));
    FlagList(mode, kModeFlags, std::size(kModeFlags));
  } else {
    NotReadRow(11, " BatteryMode (0x03):........ ");
  }

  PrintIn(13, "%s\n\n", Dashes(38));
}
