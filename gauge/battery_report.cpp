#include "gauge/battery_report.h"

#include <cstdint>

#include "core/screen.h"
#include "gauge/sbs_report.h"

namespace {

// A line whose read failed: its label, and in place of the value a mark that shows no
// number, since the bytes in readBuffer are not the gauge's answer.
void NotReadLine(const ReportLine& line) {
  PrintIn(line.labelColour, "%s", line.label);
  PrintIn(kRed, "----\n");
}

// Kelvin tenths to Celsius with two decimals. Every value is a whole number of hundredths,
// so integer arithmetic gives the exact digits and the decimal point never follows a locale.
void PrintTemperature(uint16_t raw) {
  int hundredths = static_cast<int>(raw) * 10 - 27315;
  const char* sign = hundredths < 0 ? "-" : "";
  int magnitude = hundredths < 0 ? -hundredths : hundredths;
  Print("%s%d.%02d C\n", sign, magnitude / 100, magnitude % 100);
}

// A flag word: its hex in the value's colour, then the names of the bits set in red.
void PrintFlags(const ReportValue& value) {
  Print("%04X Hex\n", static_cast<unsigned>(value.word));
  SetColour(kRed);
  for (const char* name : value.flags) Print(" %s", name);
  Print("\n");
}

void PrintLine(const ReportLine& line, const ReportValue& value) {
  switch (line.decode) {
    case ReportDecode::Rule:
      PrintIn(line.labelColour, "%s\n", Dashes(38));
      return;
    case ReportDecode::Heading:
      PrintIn(line.labelColour, "%s", line.label);
      PrintIn(line.valueColour, "%s", line.suffix);
      return;
    case ReportDecode::CapacityMode:
      return;
    default:
      break;
  }
  if (!value.read) return NotReadLine(line);

  PrintIn(line.labelColour, "%s", line.label);
  if (line.valueColour != 0) SetColour(line.valueColour);
  const unsigned word = value.word;
  switch (line.decode) {
    case ReportDecode::Capacity:
      // The gauge counts 10 mWh; the screen shows the count and a written-out zero.
      if (value.unit[1] == 'W') {
        Print("%u0 mWh\n", word);
      } else {
        Print("%u mAh\n", word);
      }
      break;
    case ReportDecode::Unsigned:
      Print("%u%s\n", word, line.suffix);
      break;
    case ReportDecode::Date:
      Print("%u.%02u.%02u\n", (word >> 9) + 1980, (word >> 5) & 0x0F, word & 0x1F);
      break;
    case ReportDecode::String:
      for (char c : value.text) Print("%c", c);
      Print("\n");
      break;
    case ReportDecode::SerialHex:
      Print("%04X Hex\n", word);
      break;
    case ReportDecode::Temperature:
      PrintTemperature(value.word);
      break;
    case ReportDecode::SignedCurrent:
      Print("%d mA\n", static_cast<int>(static_cast<int16_t>(value.word)));
      break;
    case ReportDecode::Percent:
      Print("%u %%\n", word);
      break;
    case ReportDecode::SpecificationHex:
      Print("%04x Hex\n", word);
      break;
    case ReportDecode::StatusFlags:
    case ReportDecode::ModeFlags:
      PrintFlags(value);
      break;
    default:
      break;
  }
}

}  // namespace

void ReadBatteryInfo() {
  const ReportRefusal refusal = CheckReportAllowed();
  if (refusal != ReportRefusal::None) {
    PrintIn(kPlain, "%s\n", Dashes(39));
    PrintIn(kRed, "         DEVICE in BOOT-ROM mod\n\n");
    PrintIn(kYellow, "     Please EXIT from BOOT-ROM mod\n");
    PrintIn(kPlain, "%s\n", Dashes(39));
    if (refusal == ReportRefusal::WouldStartFirmware) {
      PrintIn(kRed, "      CP2112 version 1: this report would start the gauge's firmware\n");
    }
    SetColour(kCyan);
    return;
  }

  PrintIn(kMagenta, "%s\n", Dashes(39));
  PrintIn(kGreen, "          BRENNOLT\n");
  PrintIn(kPlain, "            READ Battery Info\n");
  PrintIn(kMagenta, "%s\n", Dashes(39));

  // The unit of every capacity line is fixed by the report's first read, once, for the whole
  // screen. Without it a capacity has no unit, and a number in the wrong one is a wrong
  // number: those lines show the mark of a failed read.
  ReadReport(PrintLine);

  PrintIn(kMagenta, "%s\n\n", Dashes(38));
}
