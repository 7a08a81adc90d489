/*
 * Walks a fixed table of report lines, reading each line from the gauge over SMBus through the
 * shared session buffers and decoding the raw answer into a number, a text or flag names.
 * ReadReport carries one ReportWalk through the lines in table order. So the BatteryMode line must
 * come before the capacities, since it sets their unit, and the cell-0 block line must come before
 * cells 1 to 3, since it fills the words they take. Each register read puts its command and length
 * in the session before SmbusRead and leaves the answer in session.readBuffer, where WordAt and
 * ReadText pick it up. CheckReportAllowed judges from the session's last detection whether the
 * walk may run at all.
 */
#include "gauge/sbs_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/colours.h"
#include "core/gauge_codes.h"
#include "core/le_words.h"
#include "core/session.h"
#include "platform/clock.h"
#include "smbus/link.h"

namespace {

using enum ReportRead;
using enum ReportDecode;

// BatteryMode's CAPACITY_MODE bit: capacities in 10 mWh, not mAh.
constexpr uint16_t kCapacityMode = 0x8000;

// A text's count byte is read alone first, then this pause.
constexpr uint32_t kTextCountPauseMs = 5;
// A text field's characters start after its count byte; the rest of readBuffer bounds them.
constexpr int kMaxTextChars = kTransferBufferSize - 1;

// The cell block answers a count byte and four bytes before the cell words, and two after.
constexpr int kCellBlockLength = 15;
// The count byte is at 0 and the four bytes at 1 to 4, so VCELL 4's word starts at byte 5 and the
// four words fill bytes 5 to 12. Bytes 13 and 14 are the two after them, which makes the 15 read.
constexpr int kCellBlockFirstWord = 5;

// clang-format off
constexpr ReportLine kLines[] = {
  // key                         label                            command              read       pause decode            unit   suffix  colours
  {nullptr,                      nullptr,                         kBatteryMode,        Word,      10,   CapacityMode,     nullptr, nullptr, 0, 0, 0},
  {"design_capacity",            " Design Capacity:            ", kDesignCapacity,     Word,      10,   Capacity,         nullptr, nullptr, kYellow, kPlain, 0},
  {"full_charge_capacity",       " Full Charge Capacity:...... ", kFullChargeCapacity, Word,      10,   Capacity,         nullptr, nullptr, kCyan, kYellow, 0},
  {"cycle_count",                " Cycle Count:                ", kCycleCount,         Word,      5,    Unsigned,         nullptr, "",      kMagenta, kMagenta, 0},
  {"manufacture_date",           " Manufacture Date:.......... ", kManufactureDate,    Word,      5,    Date,             nullptr, nullptr, kCyan, kCyan, 0},
  {"design_voltage",             " Design Voltage:             ", kDesignVoltage,      Word,      5,    Unsigned,         "mV",    " mV",   kYellow, kPlain, 0},
  {"manufacturer_name",          " Manufacturer Name:......... ", kManufacturerName,   Text,      10,   ReportDecode::String, nullptr, nullptr, kRed, kRed, 0},
  {"device_name",                " Device Name:                ", kDeviceName,         Text,      10,   ReportDecode::String, nullptr, nullptr, kCyan, kCyan, 0},
  {"device_chemistry",           " Device Chemistry:.......... ", kDeviceChemistry,    Text,      10,   ReportDecode::String, nullptr, nullptr, kMagenta, kPlain, 0},
  {"serial_number",              " Serial Number:              ", kSerialNumber,       Word,      5,    SerialHex,        nullptr, nullptr, kCyan, 0, 0},
  {"charging_voltage",           " Charging Voltage:.......... ", kChargingVoltage,    Word,      5,    Unsigned,         "mV",    " mV",   kYellow, kYellow, 0},
  {"charging_current",           " Charging Current:           ", kChargingCurrent,    Word,      5,    Unsigned,         "mA",    " mA",   kPlain, kPlain, 0},
  {"temperature",                " Temperature:............... ", kTemperature,        Word,      5,    Temperature,      "°C",    nullptr, kCyan, 0, 0},
  {"voltage",                    " Voltage:                    ", kVoltage,            Word,      5,    Unsigned,         "mV",    " mV",   kYellow, kYellow, 0},
  {"current",                    " Current:................... ", kCurrent,            Word,      5,    SignedCurrent,    "mA",    nullptr, kPlain, kPlain, 0},
  {"relative_state_of_charge",   " RelativeSOC                 ", kRelativeSoc,        Word,      5,    Percent,          "%",     nullptr, kCyan, 0, 0},
  {"absolute_state_of_charge",   " AbsoluteSOC................ ", kAbsoluteSoc,        Word,      5,    Percent,          "%",     nullptr, kCyan, 0, 0},
  {"remaining_capacity",         " Remaining Capacity:         ", kRemainingCapacity,  Word,      5,    Capacity,         nullptr, nullptr, kMagenta, kPlain, 0},
  // The cell voltages both ways the gauges offer them: one register per cell, then one block.
  {nullptr,                      nullptr,                         0,                   None,      0,    Rule,             nullptr, nullptr, kMagenta, 0, 0},
  {nullptr,                      " Вариант: ",                    0,                   None,      0,    Heading,          nullptr, "Read 0x3C, 0x3D, 0x3E, 0x3F\n", kYellow, kPlain, 0},
  {nullptr,                      nullptr,                         0,                   None,      0,    Rule,             nullptr, nullptr, kMagenta, 0, 0},
  {"cell4_voltage",              " VCELL 4:................... ", kCell4,              Word,      5,    Unsigned,         "mV",    " mV",   kCyan, kPlain, 0},
  {"cell3_voltage",              " VCELL 3:                    ", kCell4 + 1,          Word,      5,    Unsigned,         "mV",    " mV",   kCyan, kPlain, 0},
  {"cell2_voltage",              " VCELL 2:................... ", kCell4 + 2,          Word,      5,    Unsigned,         "mV",    " mV",   kCyan, kPlain, 0},
  {"cell1_voltage",              " VCELL 1:                    ", kCell4 + 3,          Word,      5,    Unsigned,         "mV",    " mV",   kCyan, kPlain, 0},
  {nullptr,                      nullptr,                         0,                   None,      0,    Rule,             nullptr, nullptr, kMagenta, 0, 0},
  {nullptr,                      "       Вариант: ",              0,                   None,      0,    Heading,          nullptr, "Read Block 0x23\n", kYellow, kPlain, 0},
  {nullptr,                      nullptr,                         0,                   None,      0,    Rule,             nullptr, nullptr, kMagenta, 0, 0},
  {"block_cell4_voltage",        " VCELL 4:................... ", kCellBlock,          CellBlock, 5,    Unsigned,         "mV",    " mV",   kCyan, kPlain, 0},
  {"block_cell3_voltage",        " VCELL 3:                    ", kCellBlock,          CellBlock, 0,    Unsigned,         "mV",    " mV",   kCyan, kPlain, 1},
  {"block_cell2_voltage",        " VCELL 2:................... ", kCellBlock,          CellBlock, 0,    Unsigned,         "mV",    " mV",   kCyan, kPlain, 2},
  {"block_cell1_voltage",        " VCELL 1:                    ", kCellBlock,          CellBlock, 0,    Unsigned,         "mV",    " mV",   kCyan, kPlain, 3},
  {nullptr,                      nullptr,                         0,                   None,      0,    Rule,             nullptr, nullptr, kMagenta, 0, 0},
  {"specification_info",         " Specification Info:........ ", kSpecificationInfo,  Word,      5,    SpecificationHex, nullptr, nullptr, kYellow, 0, 0},
  {nullptr,                      nullptr,                         0,                   None,      0,    Rule,             nullptr, nullptr, kMagenta, 0, 0},
  {"max_error",                  " Max Error:                  ", kMaxError,           Word,      5,    Unsigned,         "%",     " %",    kCyan, kPlain, 0},
  {nullptr,                      nullptr,                         0,                   None,      0,    Rule,             nullptr, nullptr, kMagenta, 0, 0},
  {"battery_status",             " Battery Status (0x16):..... ", kBatteryStatus,      Word,      5,    StatusFlags,      nullptr, nullptr, kPlain, kYellow, 0},
  {nullptr,                      nullptr,                         0,                   None,      0,    Rule,             nullptr, nullptr, kMagenta, 0, 0},
  {"battery_mode",               " BatteryMode (0x03):........ ", kBatteryMode,        Word,      3,    ModeFlags,        nullptr, nullptr, kCyan, kYellow, 0},
};
// clang-format on

struct Flag {
  uint16_t mask;
  const char* name;
};

// Highest bit first, as they are shown.
constexpr Flag kStatusFlags[] = {
    {0x8000, "OCA"}, {0x4000, "TCA"},  {0x1000, "OTA"}, {0x0800, "TDA"}, {0x0200, "RCA"},
    {0x0100, "RTA"}, {0x0080, "INIT"}, {0x0040, "DSG"}, {0x0020, "FC"},  {0x0010, "FD"},
    {0x0008, "EC3"}, {0x0004, "EC2"},  {0x0002, "EC1"}, {0x0001, "EC0"},
};

// BatteryMode's named bits, highest first, in the order the flags are listed.
constexpr Flag kModeFlags[] = {
    {0x8000, "CapM"}, {0x4000, "ChgM"}, {0x2000, "AM"},  {0x0200, "PB"},
    {0x0100, "CC"},   {0x0080, "CF"},   {0x0002, "PBS"}, {0x0001, "ICC"},
};

// The word that starts at byte `index` of the last read: index 0 for a word register, and 5, 7, 9
// and 11 for the cell block's words.
uint16_t WordAt(int index) {
  return LoadWord(&session.readBuffer[index]);
}

// One read of `length` bytes of `command`, then the report's own pause. False when the read
// failed; it has reported its failure, and readBuffer may hold an earlier read's bytes.
bool ReadRegister(uint8_t command, int32_t length, uint32_t pauseMs) {
  // SmbusRead is given only the sizes; the command byte reaches it through session.readCommand.
  session.readCommand[0] = command;
  session.targetAddressSize = 1;
  session.readLength = length;
  bool read = SmbusRead(session.targetAddressSize, session.readLength);
  // The pause is taken after a failed read as well, so the next transaction's timing does not
  // depend on this one's outcome.
  Sleep(pauseMs);
  return read;
}

// An SBS string: its count byte first, then the count byte again with the characters. The
// count comes from the gauge, so the second read and the characters taken stay inside
// readBuffer whatever it says. Both reads are made as always; the text counts only when both
// went through.
bool ReadText(const ReportLine& line, ReportValue& value) {
  bool countRead = ReadRegister(line.command, 1, kTextCountPauseMs);
  // The count is taken from readBuffer even when the count read failed. The text is then discarded
  // at the check below, and the min bounds the second read either way.
  int count = session.readBuffer[0];
  bool textRead =
      ReadRegister(line.command, std::min(count + 1, kTransferBufferSize), line.pauseMs);
  if (!countRead || !textRead) return false;
  // This keeps the characters taken within the bytes after index 0, even if the gauge claims more
  // than fit.
  int shown = std::min(count, kMaxTextChars);
  value.text.assign(reinterpret_cast<const char*>(&session.readBuffer[1]),
                    static_cast<size_t>(shown));
  return true;
}

// Appends the name of each bit set in value.word in table order, so the names come highest bit
// first.
void TakeFlags(const Flag* flags, size_t count, ReportValue& value) {
  for (size_t i = 0; i < count; ++i)
    if (value.word & flags[i].mask) value.flags.push_back(flags[i].name);
}

// The decoded number and unit of a word that was read.
void Decode(const ReportLine& line, const ReportWalk& walk, ReportValue& value) {
  // By default the number is the raw word and the unit is the table's; the cases below override
  // either.
  value.number = value.word;
  value.unit = line.unit;
  switch (line.decode) {
    case Capacity:
      // The unit stays Unknown when the BatteryMode line's read failed earlier in the walk.
      if (walk.unit == CapacityUnit::Unknown) {
        // A value in the wrong unit is a wrong value: without the unit it is not shown.
        value.read = false;
      } else if (walk.unit == CapacityUnit::TenMilliwattHours) {
        // For example, a word of 4400 with CAPACITY_MODE set becomes 44000 mWh.
        value.number = value.word * 10.0;
        value.unit = "mWh";
      } else {
        value.unit = "mAh";
      }
      break;
    case Date: {
      char date[16];
      // Bits 15 to 9 hold the year since 1980, bits 8 to 5 the month and bits 4 to 0 the day. For
      // example, 0x4A21 (18977) gives 37 + 1980 = 2017, month 1 and day 1, so "2017-01-01".
      std::snprintf(date, sizeof date, "%04u-%02u-%02u", (value.word >> 9) + 1980u,
                    (value.word >> 5) & 0x0Fu, value.word & 0x1Fu);
      value.text = date;
      break;
    }
    case Temperature:
      // The value is worked in hundredths before the one division, so the two decimals are exact.
      // For example, 2982 tenths of a kelvin gives (29820 - 27315) / 100 = 25.05 °C.
      value.number = (static_cast<int>(value.word) * 10 - 27315) / 100.0;
      break;
    case SignedCurrent:
      // The word is taken as two's complement, so 0xFF38 becomes -200 mA (negative).
      value.number = static_cast<int16_t>(value.word);
      break;
    case StatusFlags:
      TakeFlags(kStatusFlags, std::size(kStatusFlags), value);
      break;
    case ModeFlags:
      TakeFlags(kModeFlags, std::size(kModeFlags), value);
      break;
    // Unsigned, Percent, the hex lines, String and CapacityMode keep the raw word as their number.
    default:
      break;
  }
}

}  // namespace

std::span<const ReportLine> ReportLines() {
  // A view of the static table itself, valid for the whole program.
  return kLines;
}

const ReportLine* FindReportLine(const char* key) {
  // A linear search that skips lines with a null key. Because the first line (the CapacityMode
  // read) has no key, "battery_mode" finds the table's last line.
  for (const ReportLine& line : kLines)
    if (line.key != nullptr && std::strcmp(line.key, key) == 0) return &line;
  return nullptr;
}

ReportValue ReadReportLine(const ReportLine& line, ReportWalk& walk) {
  ReportValue value;
  switch (line.read) {
    case None:
      // Nothing is sent, and the value comes back unread.
      return value;
    case ReportRead::Text:
      // Text returns here, before the word handling below, so a text neither sets
      // session.wordValue nor is decoded.
      value.read = ReadText(line, value);
      return value;
    case Word:
      value.read = ReadRegister(line.command, 2, line.pauseMs);
      if (value.read) value.word = WordAt(0);
      break;
    case CellBlock:
      // Only the cell-0 line reads the block; the other cells reuse the walk's words. A cell 1 to
      // 3 line read without its cell-0 line first in the same walk sees blockRead false and comes
      // back unread.
      if (line.cell == 0) {
        walk.blockRead = ReadRegister(line.command, kCellBlockLength, line.pauseMs);
        for (int cell = 0; cell < 4; ++cell)
          walk.cellWords[cell] = walk.blockRead ? WordAt(kCellBlockFirstWord + 2 * cell) : 0;
      }
      value.read = walk.blockRead;
      if (value.read) value.word = walk.cellWords[line.cell];
      break;
  }
  // A failed read changes neither session.wordValue nor walk.unit. So a failed BatteryMode read
  // leaves the unit Unknown, and every capacity after it comes back unread.
  if (!value.read) return value;
  // The last word the report read, as the session has always kept it.
  session.wordValue = value.word;
  // Only the table's first line has this decode, so the unit is set once, before any capacity
  // line.
  if (line.decode == CapacityMode) {
    walk.unit = (value.word & kCapacityMode) != 0 ? CapacityUnit::TenMilliwattHours
                                                  : CapacityUnit::MilliampHours;
  }
  Decode(line, walk, value);
  return value;
}

void ReadReport(const std::function<void(const ReportLine&, const ReportValue&)>& onLine) {
  // A fresh walk for each report, so the unit and the cell block never carry over from an earlier
  // report.
  ReportWalk walk;
  for (const ReportLine& line : kLines) {
    ReportValue value = ReadReportLine(line, walk);
    // onLine is called for every line, including rules, headings and failed reads.
    if (onLine) onLine(line, value);
  }
}

ReportRefusal CheckReportAllowed() {
  // A gauge whose mode the last pass could not read may be in its Boot ROM as well.
  const bool mayBeInBootRom = session.gaugeMode == ModeBootRom9000 ||
                              session.gaugeMode == ModeBootRom80xx || session.gaugeNotRead != 0;
  // This test comes first, so a bq9000 Boot ROM behind a version-1 bridge gets WouldStartFirmware
  // rather than BootRom9000.
  if (mayBeInBootRom && session.bridgeVersion == 1) return ReportRefusal::WouldStartFirmware;
  // Behind any other bridge version, only the bq9000 Boot ROM is refused; a bq80xx Boot ROM is let
  // through.
  if (session.gaugeMode == ModeBootRom9000) return ReportRefusal::BootRom9000;
  return ReportRefusal::None;
}
