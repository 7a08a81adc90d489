// The battery report's lines as one table: what each line reads from the gauge (command,
// read kind, pause), how its value is decoded (unit, flags, text) and how the menu's report
// shows it (label, colours). The report screen, the command line's report and the monitor
// read the gauge through it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

enum class ReportRead : uint8_t {
  None,       // a rule or a heading of the screen: nothing is read
  Word,       // a 16-bit word, little-endian
  Text,       // an SBS string: its count byte, then the count byte and the characters
  CellBlock,  // one word of the cell block; the block is read at its first word (cell 0)
};

enum class ReportDecode : uint8_t {
  Rule,          // the screen's short rule
  Heading,       // the screen's two-piece heading: label, then suffix
  CapacityMode,  // BatteryMode, read once first: the unit of every capacity (not shown)
  Capacity,      // mAh, or 10 mWh when BatteryMode's CAPACITY_MODE bit is set
  Unsigned,      // a plain number followed by suffix on the screen
  Date,          // ManufactureDate: day, month and year since 1980 in bit fields
  String,        // the gauge's characters
  SerialHex,     // a number shown in hex
  Temperature,   // tenths of a kelvin, shown in degrees Celsius with two decimals
  SignedCurrent,
  Percent,
  SpecificationHex,
  StatusFlags,  // BatteryStatus: the word in hex and the names of its bits set
  ModeFlags,    // BatteryMode: likewise
};

struct ReportLine {
  const char* key;    // the value's name as data, snake_case; nullptr for what is not a value
  const char* label;  // the screen's label; for a heading its first piece
  uint8_t command;
  ReportRead read;
  uint32_t pauseMs;  // after the read (a text: after its second read)
  ReportDecode decode;
  const char* unit;    // the value's unit as data; capacities take theirs from BatteryMode
  const char* suffix;  // Unsigned: after the number on the screen; Heading: its second piece
  uint16_t labelColour;
  uint16_t valueColour;  // 0: the value goes on in the label's colour
  int cell;              // CellBlock: which word, 0 for VCELL 4 to 3 for VCELL 1
};

// The unit of the capacities, from BatteryMode at the start of the report.
enum class CapacityUnit : uint8_t { Unknown, MilliampHours, TenMilliwattHours };

// One line's value as read.
struct ReportValue {
  // The read went through (a capacity: and its unit is known). When not, nothing below holds
  // the gauge's answer.
  bool read = false;
  uint16_t word = 0;               // the raw word (words and cell voltages)
  double number = 0;               // the decoded number in `unit` (not for texts and dates)
  const char* unit = nullptr;      // the unit of `number`; capacities: "mAh" or "mWh"
  std::string text;                // String: the gauge's bytes as sent; Date: "YYYY-MM-DD"
  std::vector<const char*> flags;  // flag words: the names of the bits set, highest first
};

// What the walk keeps from line to line: the capacity unit and the cell block.
struct ReportWalk {
  CapacityUnit unit = CapacityUnit::Unknown;
  bool blockRead = false;
  uint16_t cellWords[4] = {};
};

// Every line of the report, in the screen's order.
std::span<const ReportLine> ReportLines();

// The line with that key, or nullptr.
const ReportLine* FindReportLine(const char* key);

// Reads one line as the report reads it (its transactions and pauses) and decodes it; a
// CapacityMode line sets walk.unit, a CellBlock line with cell 0 reads the block into walk.
// Lines that read nothing return a value that is not read.
ReportValue ReadReportLine(const ReportLine& line, ReportWalk& walk);

// Reads the whole report, line by line; onLine, when given, runs after each line's read with
// its value (the screen prints the line there, after the read's failures).
void ReadReport(const std::function<void(const ReportLine&, const ReportValue&)>& onLine);

// Why the report must not run now, if it must not.
enum class ReportRefusal : uint8_t {
  None,
  BootRom9000,  // a bq9000 Boot ROM answers none of the report's registers
  // Behind a version-1 bridge every read's command reaches the gauge as a write of its own,
  // and a Boot ROM takes the Temperature read's 0x08 as its exit command: a gauge in a Boot
  // ROM, or one whose mode the last detection could not read.
  WouldStartFirmware,
};
ReportRefusal CheckReportAllowed();
