/*
 * Samples a smart battery's gauge over SMBus at a fixed interval, logs each sample and ends on a
 * stop condition, a duration, Ctrl+C, a lost bridge or a failed log write. ReadPackIdentity runs
 * once to fix the capacity unit, and ChooseReadCheck picks how every later word is confirmed.
 * RunMonitor then repeats ReadMonitorSample, which goes through ReadCheckedWord and ReadWordOnce
 * into the shared session buffers, and feeds each sample to the integrator, the run figures, the
 * CSV and JSONL outputs and the live view. The MonitorReport it returns is what
 * PrintMonitorSummary and MonitorSummaryJson turn into the closing summary and its exit code.
 */
#include "gauge/monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "core/session.h"
#include "core/status_report.h"
#include "gauge/sbs_report.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signal_hold.h"
#include "platform/wall_clock.h"
#include "smbus/link.h"

namespace {

// BatteryMode's CAPACITY_MODE bit: capacities in 10 mWh.
constexpr uint16_t kCapacityMode = 0x8000;
// BatteryStatus bits the monitor acts on.
constexpr uint16_t kFullyCharged = 0x0020;
constexpr uint16_t kFullyDischarged = 0x0010;
// A wait for the next sample looks for Ctrl+C this often.
constexpr uint32_t kWaitSliceMs = 100;
// The live view highlights a cell spread above this.
constexpr int kSpreadWarningMv = 50;
// DrawLiveView prints exactly this many newlines, and the redraw rewinds by this count, so adding
// or removing a printed line must change it or each redraw drifts down the console.
constexpr int kLiveViewLines = 12;

struct StatusFlag {
  uint16_t mask;
  const char* name;
};
// Listed from the highest bit down, so names come out in that order; status bits without an entry
// here print no name.
constexpr StatusFlag kStatusFlags[] = {
    {0x8000, "OVER_CHARGED_ALARM"},
    {0x4000, "TERMINATE_CHARGE_ALARM"},
    {0x1000, "OVER_TEMP_ALARM"},
    {0x0800, "TERMINATE_DISCHARGE_ALARM"},
    {0x0200, "REMAINING_CAPACITY_ALARM"},
    {0x0100, "REMAINING_TIME_ALARM"},
    {0x0080, "INITIALIZED"},
    {0x0040, "DISCHARGING"},
    {0x0020, "FULLY_CHARGED"},
    {0x0010, "FULLY_DISCHARGED"},
};

// Joins the set flags with single spaces and appends the low nibble as an error code when it is
// not zero; for example 0x00C1 gives "INITIALIZED DISCHARGING ERROR_CODE=1", and 0 gives an empty
// string.
std::string StatusFlags(uint16_t status) {
  std::string names;
  for (const StatusFlag& flag : kStatusFlags) {
    if (status & flag.mask) names += (names.empty() ? "" : " ") + std::string(flag.name);
  }
  if (status & 0x000F) {
    char code[24];
    std::snprintf(code, sizeof code, "%sERROR_CODE=%u", names.empty() ? "" : " ",
                  static_cast<unsigned>(status & 0x000F));
    names += code;
  }
  return names;
}

// AverageCurrent: the report does not show it, so it is the monitor's own line of the same
// kind as the report's current.
constexpr ReportLine kAverageCurrentLine = {
    .key = "average_current",
    .label = " Average Current:........... ",
    .command = kAverageCurrent,
    .read = ReportRead::Word,
    .pauseMs = 0,
    .decode = ReportDecode::SignedCurrent,
    .unit = "mA",
    .suffix = nullptr,
    .labelColour = 15,
    .valueColour = 15,
    .cell = 0,
};

// One line of the report's table, read as the report reads it but without the screen's pause
// after it: SBS registers need none, and a sample must stay short.
ReportValue ReadLine(const ReportLine& line, ReportWalk& walk) {
  // A copy, so the shared table entry keeps its pause for the report screen.
  ReportLine unpaused = line;
  unpaused.pauseMs = 0;
  return ReadReportLine(unpaused, walk);
}

ReportValue ReadKey(const char* key, ReportWalk& walk) {
  const ReportLine* line = FindReportLine(key);
  // A key the table does not hold yields a default ReportValue instead of a read.
  return line != nullptr ? ReadLine(*line, walk) : ReportValue{};
}

// Drops the decoded text and keeps only the raw word, and only when the read succeeded.
std::optional<uint16_t> WordOf(const ReportValue& value) {
  if (!value.read) return std::nullopt;
  return value.word;
}

// SMBus packet error code: CRC-8 (x^8 + x^2 + x + 1) over every byte of the transfer.
uint8_t Crc8(uint8_t crc, uint8_t byte) {
  // MSB-first shift with polynomial 0x07 and no final xor; fed one byte at a time, starting from 0
  // for a new transfer.
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) {
    crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// One read of a word register, with its packet error code when pec. nullopt when the read
// failed; *checked says whether the code matched (always true without pec).
std::optional<uint16_t> ReadWordOnce(uint8_t command, bool pec, bool* checked) {
  // Uses the session's shared command and read buffers, so any later bus read overwrites
  // readBuffer; the word must be taken from it before another read.
  session.readCommand[0] = command;
  session.targetAddressSize = 1;
  session.readLength = pec ? 3 : 2;
  if (!SmbusRead(session.targetAddressSize, session.readLength)) return std::nullopt;
  const uint8_t* b = session.readBuffer;
  if (pec) {
    const uint8_t address = session.gaugeAddress;
    // The code covers the write address byte, the command, the address with bit 0 set for the
    // read, then the two data bytes, and the gauge's own code arrives as the third byte; the code
    // therefore expects gaugeAddress in its shifted write form.
    const uint8_t code = Crc8(Crc8(Crc8(Crc8(Crc8(0, address), command), address | 1), b[0]), b[1]);
    *checked = code == b[2];
  } else {
    *checked = true;
  }
  // SMBus words arrive low byte first: bytes 0x34 then 0x12 give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// The bridge is gone when the library itself failed with one of these: every later call fails
// the same way.
bool BridgeGone() {
  // lastStatus is whatever the most recent library call left, so this must be asked right after
  // the failed read and before any other bridge call.
  return session.lastStatus == HID_SMBUS_DEVICE_IO_FAILED ||
         session.lastStatus == HID_SMBUS_DEVICE_NOT_FOUND ||
         session.lastStatus == HID_SMBUS_INVALID_DEVICE_OBJECT ||
         session.lastStatus == HID_SMBUS_INVALID_HANDLE;
}

std::string Clock(double seconds) {
  // Negative times show as 0:00:00, and hours are not wrapped at 24: 3725.4 s rounds to 3725 and
  // prints as 1:02:05.
  const long total = std::lround(std::max(seconds, 0.0));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[48];
  // A value that would round to zero at this precision is set to exact 0 so it never prints as
  // "-0.0"; with one decimal, -0.04 prints as 0.0.
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

bool Met(const MonitorStop& stop, const MonitorSample& s) {
  // A stop whose field failed to read in this sample is not met; it is tried again on the next
  // sample.
  switch (stop.kind) {
    case MonitorStop::Kind::Discharged:
      return s.batteryStatus && (*s.batteryStatus & kFullyDischarged);
    case MonitorStop::Kind::Charged:
      return s.batteryStatus && (*s.batteryStatus & kFullyCharged);
    case MonitorStop::Kind::VoltageBelow:
      return s.voltageMv && *s.voltageMv < stop.value;
    case MonitorStop::Kind::CellBelow: {
      const std::optional<int> low = s.LowestCellMv();
      return low && *low < stop.value;
    }
    case MonitorStop::Kind::RsocAtMost:
      return s.rsocPct && *s.rsocPct <= stop.value;
  }
  return false;
}

// A capacity in the gauge's unit, as text with its unit: mAh, or mWh for the 10 mWh unit.
std::string Capacity(double value, CapacityUnit unit, int decimals = 0) {
  // Any other unit, Unknown included, prints as mAh.
  if (unit == CapacityUnit::TenMilliwattHours) return Fixed(value * 10, decimals) + " mWh";
  return Fixed(value, decimals) + " mAh";
}

std::string Capacity(const std::optional<int>& value, CapacityUnit unit) {
  return value ? Capacity(*value, unit) : std::string("----");
}

std::string Optional(const std::optional<int>& value, const char* unit) {
  return value ? std::to_string(*value) + unit : std::string("----");
}

// The live view: about twelve lines, redrawn in place after every sample.
void DrawLiveView(const MonitorSample& s, const MonitorReport& r, bool redraw) {
  // The first draw prints fresh lines; every later draw moves the cursor back over the previous
  // twelve and overwrites them.
  if (redraw) con::RewindLines(kLiveViewLines);
  PrintIn(13, "%s\n", Dashes(64));
  PrintIn(10, " BRENNOLT monitor ");
  PrintIn(15, " %s\n", r.identity.Describe().c_str());
  PrintIn(13, "%s\n", Dashes(64));
  PrintIn(11, " Elapsed      ");
  PrintIn(15, "%s   every %s s\n", Clock(s.elapsedS).c_str(),
          Fixed(r.intervalMs / 1000.0, 3).c_str());
  PrintIn(11, " Voltage      ");
  PrintIn(14, "%s", s.voltageMv ? (Fixed(*s.voltageMv / 1000.0, 3) + " V").c_str() : "----");
  PrintIn(11, "   Current ");
  PrintIn(14, "%s", Optional(s.currentMa, " mA").c_str());
  PrintIn(11, "   average ");
  PrintIn(15, "%s\n", Optional(s.averageCurrentMa, " mA").c_str());
  PrintIn(11, " Temperature  ");
  PrintIn(15, "%s\n", s.temperatureC ? (Fixed(*s.temperatureC, 2) + " C").c_str() : "----");
  PrintIn(11, " Charge       ");
  if (s.rsocPct) {
    // Twenty slots of 5 percent each, the precision arguments taking that many characters from the
    // two fixed strings: 67 percent gives 13 '#' and 7 '.', and readings outside 0 to 100 are
    // clamped first.
    const int filled = std::clamp(*s.rsocPct, 0, 100) / 5;
    PrintIn(10, "[%.*s%.*s]", filled, "####################", 20 - filled, "....................");
    PrintIn(15, " %3d %%", *s.rsocPct);
  } else {
    PrintIn(12, "----");
  }
  PrintIn(11, "   remaining ");
  PrintIn(15, "%s", Capacity(s.remaining, r.unit).c_str());
  PrintIn(11, " of ");
  PrintIn(15, "%s\n", Capacity(s.fullCharge, r.unit).c_str());
  PrintIn(11, " Cells        ");
  for (const auto& cell : s.cellMv) PrintIn(15, "%s  ", Optional(cell, "").c_str());
  const std::optional<int> spread = s.CellSpreadMv();
  PrintIn(11, "mV   spread ");
  if (spread) {
    // Red (12) when the spread crosses the warning level, otherwise white like the other values.
    PrintIn(*spread > kSpreadWarningMv ? 12 : 15, "%d mV\n", *spread);
  } else {
    PrintIn(12, "----\n");
  }
  PrintIn(11, " Status       ");
  if (s.batteryStatus) {
    PrintIn(14, "%04X ", static_cast<unsigned>(*s.batteryStatus));
    PrintIn(12, "%s\n", StatusFlags(*s.batteryStatus).c_str());
  } else {
    PrintIn(12, "----\n");
  }
  PrintIn(11, " Moved        ");
  PrintIn(15, "%s mAh   %s mWh\n", Fixed(s.chargeMah, 1).c_str(), Fixed(s.energyMwh, 0).c_str());
  PrintIn(11, " Samples      ");
  // Failed and missed counts turn red as soon as either is above zero.
  PrintIn(15, "%llu taken, ", static_cast<unsigned long long>(r.taken));
  PrintIn(r.failed > 0 ? 12 : 15, "%llu failed, ", static_cast<unsigned long long>(r.failed));
  PrintIn(r.missed > 0 ? 12 : 15, "%llu missed", static_cast<unsigned long long>(r.missed));
  PrintIn(15, "     Ctrl+C ends\n");
  PrintIn(13, "%s\n", Dashes(64));
  SetColour(15);
  std::fflush(con::Out());
}

}  // namespace

// Accepts "discharged", "charged" or a prefix followed only by digits, for example "voltage<3300"
// (VoltageBelow, 3300) or "rsoc<=20"; a sign, a space, "rsoc<20" or a number above the form's
// maximum gives nullopt. The text is kept so the end reason can quote it.
std::optional<MonitorStop> ParseMonitorStop(const std::string& text) {
  MonitorStop stop;
  stop.text = text;
  if (text == "discharged") {
    stop.kind = MonitorStop::Kind::Discharged;
    return stop;
  }
  if (text == "charged") {
    stop.kind = MonitorStop::Kind::Charged;
    return stop;
  }
  struct Form {
    const char* prefix;
    MonitorStop::Kind kind;
    int max;
  };
  const Form forms[] = {{"voltage<", MonitorStop::Kind::VoltageBelow, 65535},
                        {"cell<", MonitorStop::Kind::CellBelow, 65535},
                        {"rsoc<=", MonitorStop::Kind::RsocAtMost, 100}};
  for (const Form& form : forms) {
    const size_t length = std::strlen(form.prefix);
    if (text.compare(0, length, form.prefix) != 0) continue;
    const std::string number = text.substr(length);
    // At most five digits, so atoi cannot overflow before the range check; leading zeros are
    // accepted.
    if (number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    stop.kind = form.kind;
    stop.value = std::atoi(number.c_str());
    if (stop.value > form.max) return std::nullopt;
    return stop;
  }
  return std::nullopt;
}

namespace {

// A positive decimal number of at most 9 digits before the point and 3 after it.
std::optional<double> Decimal(const std::string& text) {
  // The 13-character cap is 9 digits, a point and 3 decimals. Signs, exponents, "." alone and a
  // trailing point like "5." are refused, while a leading point is accepted: ".5" gives 0.5.
  if (text.empty() || text.size() > 13) return std::nullopt;
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (whole.find_first_not_of("0123456789") != std::string::npos ||
      fraction.find_first_not_of("0123456789") != std::string::npos || fraction.size() > 3 ||
      (point != std::string::npos && fraction.empty())) {
    return std::nullopt;
  }
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

// A bare number is seconds; a trailing s, m or h picks the scale. "1.5h" gives 5400000 ms,
// "0.001s" gives 1 ms, and "5ms" fails because "5m" is left for Decimal. Zero and anything above
// 366 days is refused.
std::optional<uint64_t> ParseMonitorDuration(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double scale = 1000;
  std::string number = text;
  switch (text.back()) {
    case 's':
      number.pop_back();
      break;
    case 'm':
      scale = 60'000;
      number.pop_back();
      break;
    case 'h':
      scale = 3'600'000;
      number.pop_back();
      break;
    default:
      break;
  }
  const std::optional<double> value = Decimal(number);
  if (!value || *value <= 0) return std::nullopt;
  const double ms = std::round(*value * scale);
  if (ms < 1 || ms > 366.0 * 24 * 3'600'000) return std::nullopt;
  return static_cast<uint64_t>(ms);
}

// Seconds only, with no unit suffix; rounded to whole milliseconds and kept between
// kMonitorMinIntervalMs and 24 hours.
std::optional<uint32_t> ParseMonitorInterval(const std::string& text) {
  const std::optional<double> seconds = Decimal(text);
  if (!seconds) return std::nullopt;
  const double ms = std::round(*seconds * 1000);
  if (ms < kMonitorMinIntervalMs || ms > 24 * 3'600'000.0) return std::nullopt;
  return static_cast<uint32_t>(ms);
}

// Joins the name parts that are present and non-empty with spaces, then appends the serial in hex
// and the date; a pack with none of them reads "pack not identified".
std::string PackIdentity::Describe() const {
  std::string text;
  auto add = [&text](const std::string& part) {
    if (!part.empty()) text += (text.empty() ? "" : " ") + part;
  };
  add(manufacturer.value_or(""));
  add(device.value_or(""));
  add(chemistry.value_or(""));
  char part[48];
  if (serialNumber) {
    std::snprintf(part, sizeof part, ", serial %04X", static_cast<unsigned>(*serialNumber));
    text += part;
  }
  if (manufactureDate) {
    const unsigned date = *manufactureDate;
    // ManufactureDate packs the year since 1980 in bits 9 and up, the month in bits 5 to 8 and the
    // day in bits 0 to 4; the fields are printed as they stand, unchecked.
    std::snprintf(part, sizeof part, ", made %04u-%02u-%02u", (date >> 9) + 1980,
                  (date >> 5) & 0x0F, date & 0x1F);
    text += part;
  }
  if (text.empty()) text = "pack not identified";
  return text;
}

// Without a BatteryMode word the unit is Unknown, and the monitor then leaves the remaining and
// full capacities empty.
CapacityUnit PackIdentity::Unit() const {
  if (!batteryMode) return CapacityUnit::Unknown;
  return (*batteryMode & kCapacityMode) ? CapacityUnit::TenMilliwattHours
                                        : CapacityUnit::MilliampHours;
}

// Each field is read once through the report's table; a field whose read fails stays empty instead
// of ending the identification.
PackIdentity ReadPackIdentity() {
  PackIdentity identity;
  ReportWalk walk;
  auto text = [&walk](const char* key) -> std::optional<std::string> {
    const ReportValue value = ReadKey(key, walk);
    if (!value.read) return std::nullopt;
    return value.text;
  };
  // BatteryMode first: it says the unit of DesignCapacity.
  identity.batteryMode = WordOf(ReadKey("battery_mode", walk));
  // Set on the shared walk before the later reads, which decode their words with this unit.
  if (identity.batteryMode) walk.unit = identity.Unit();
  identity.manufacturer = text("manufacturer_name");
  identity.device = text("device_name");
  identity.chemistry = text("device_chemistry");
  identity.serialNumber = WordOf(ReadKey("serial_number", walk));
  identity.manufactureDate = WordOf(ReadKey("manufacture_date", walk));
  if (const auto design = WordOf(ReadKey("design_capacity", walk))) {
    identity.designCapacity = *design;
  }
  if (const auto cycles = WordOf(ReadKey("cycle_count", walk))) identity.cycleCount = *cycles;
  return identity;
}

// Fills the sample's fields and returns false when any read failed; lost tells the caller the
// bridge itself is gone. Fields whose read failed or was skipped stay empty.
bool ReadMonitorSample(MonitorSample& s, CapacityUnit unit, ReadCheck check, bool& lost) {
  bool all = true;
  lost = false;
  // Each line of the table in turn (all words); once the bridge is gone the rest are not
  // tried. A bit the bus turned over is caught by the packet error code, or by reading until
  // two reads agree; a value not confirmed is a failed read.
  auto read = [&](const ReportLine* line) -> std::optional<uint16_t> {
    // After the bridge is lost every remaining line is skipped without a call, so a lost bridge
    // costs one failed read per sample and not one per line.
    if (lost || line == nullptr) return std::nullopt;
    const std::optional<uint16_t> value = ReadCheckedWord(line->command, check);
    if (!value) {
      all = false;
      lost = BridgeGone();
    }
    return value;
  };
  auto key = [&read](const char* name) { return read(FindReportLine(name)); };
  auto asInt = [](const std::optional<uint16_t>& word) -> std::optional<int> {
    if (!word) return std::nullopt;
    return static_cast<int>(*word);
  };
  auto asSigned = [](const std::optional<uint16_t>& word) -> std::optional<int> {
    if (!word) return std::nullopt;
    // Current is two's complement: 0xFF38 gives -200 mA.
    return static_cast<int>(static_cast<int16_t>(*word));
  };
  if (const auto raw = key("temperature")) {
    // The gauge reports 0.1 K: a raw 2982 becomes (29820 - 27315) / 100 = 25.05 C.
    s.temperatureC = (static_cast<int>(*raw) * 10 - 27315) / 100.0;
  }
  s.voltageMv = asInt(key("voltage"));
  s.currentMa = asSigned(key("current"));
  s.averageCurrentMa = asSigned(read(&kAverageCurrentLine));
  s.rsocPct = asInt(key("relative_state_of_charge"));
  // In the gauge's own unit, as the log's columns name it; none when the unit is unknown.
  const bool capacityKnown = unit != CapacityUnit::Unknown;
  // Read even when the unit is unknown, so a failure there still marks the sample as not whole.
  const auto remaining = asInt(key("remaining_capacity"));
  const auto fullCharge = asInt(key("full_charge_capacity"));
  if (capacityKnown) {
    s.remaining = remaining;
    s.fullCharge = fullCharge;
  }
  s.batteryStatus = key("battery_status");
  static const char* const kCells[kMonitorCells] = {"cell1_voltage", "cell2_voltage",
                                                    "cell3_voltage", "cell4_voltage"};
  for (int cell = 0; cell < kMonitorCells; ++cell) s.cellMv[cell] = asInt(key(kCells[cell]));
  return all;
}

// nullopt means unconfirmed or failed; with PEC a word comes back only when its code matched, and
// without PEC only when two consecutive reads agree.
std::optional<uint16_t> ReadCheckedWord(uint8_t command, ReadCheck check) {
  bool checked = false;
  if (check == ReadCheck::Pec) {
    // A second try for a code that did not match: the fault was on the way, not in the gauge.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::optional<uint16_t> value = ReadWordOnce(command, true, &checked);
      // A failure that is not a lost bridge gets the second try like a code mismatch.
      if (!value && BridgeGone()) return std::nullopt;
      if (value && checked) return value;
    }
    return std::nullopt;
  }
  // Until two reads in a row agree, at most four reads.
  std::optional<uint16_t> previous;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::optional<uint16_t> value = ReadWordOnce(command, false, &checked);
    if (!value && BridgeGone()) return std::nullopt;
    if (value && previous && *value == *previous) return value;
    // A failed read also resets previous, so agreement must come from two consecutive good reads:
    // A, B, B returns B on the third read, A, failed, A, A returns A on the fourth, and A, B, A, B
    // gives nullopt.
    previous = value;
  }
  return std::nullopt;
}

// Probes Voltage with PEC up to three times; one read whose code matches is enough to choose PEC
// for the whole run, and a lost bridge stops the probing early.
ReadCheck ChooseReadCheck() {
  bool checked = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (ReadWordOnce(kVoltage, true, &checked) && checked) return ReadCheck::Pec;
    if (BridgeGone()) break;
  }
  return ReadCheck::TwoReadsAgree;
}

// Monitoring ends that are not errors succeed only when at least one sample was whole: 10 taken
// with 10 failed gives 1.
int MonitorReport::ExitCode() const {
  switch (end) {
    case MonitorEnd::BridgeLost:
    case MonitorEnd::LogFailed:
      return 1;
    case MonitorEnd::IntervalTooShort:
      return 2;
    default:
      return taken > failed ? 0 : 1;
  }
}

namespace {

// While the monitor samples, a failed read is an empty field and a count, not a message: the
// sink keeps nothing but what the session keeps anyway (the last failure).
void CountOnly(const BridgeError&, void*) {}

}  // namespace

// Installs a silent error sink for the run and restores the caller's sink before returning, so
// every exit from the loop must reach the end through break, not return.
MonitorReport RunMonitor(const MonitorOptions& options, const PackIdentity& identity,
                         MonitorOutputs& outputs) {
  const ErrorSink before = session.errorSink;
  session.errorSink = ErrorSink{CountOnly, nullptr};
  MonitorReport report;
  report.identity = identity;
  report.unit = identity.Unit();
  report.intervalMs = options.intervalMs;
  report.check = options.check;

  ChargeIntegrator integrator;
  std::optional<double> chargeAtFull;  // charge (or energy) count at the last charged sample
  std::optional<int> fullChargeAtFull;
  bool wasFull = false;
  bool drawn = false;
  std::string error;

  hold::Begin();
  const uint64_t startMs = clk::NowMs();
  const int64_t wallStartMs = wall::NowMs();
  // Sample n is due at startMs + n * intervalMs, measured from the start, so a slow sample never
  // shifts later samples.
  uint64_t tick = 0;
  for (;;) {
    // One sample, started on its tick.
    const uint64_t sampleStartMs = clk::NowMs();
    MonitorSample sample;
    sample.elapsedS = static_cast<double>(sampleStartMs - startMs) / 1000.0;
    sample.unixMs = wallStartMs + static_cast<int64_t>(sampleStartMs - startMs);
    bool lost = false;
    const bool whole = ReadMonitorSample(sample, report.unit, options.check, lost);
    // The integrator sees the sample before the figures, logs and view read its charge and energy.
    integrator.Add(sample);
    ++report.taken;
    if (!whole) ++report.failed;
    const uint64_t costMs = clk::NowMs() - sampleStartMs;
    if (report.taken == 1) report.firstSampleMs = costMs;
    report.longestSampleMs = std::max(report.longestSampleMs, costMs);
    report.figures.Add(sample);

    // What came out between charged and discharged.
    const double count =
        report.unit == CapacityUnit::MilliampHours ? sample.chargeMah : sample.energyMwh / 10;
    // The pack is full from the first sample of its last run of FULLY_CHARGED on: a gauge
    // keeps the flag for a while after the discharge started.
    const bool full = sample.batteryStatus && (*sample.batteryStatus & kFullyCharged);
    // Only the first sample of a run of FULLY_CHARGED sets the reference and clears an earlier
    // measurement, so each full charge starts a new measurement.
    if (full && !wasFull) {
      chargeAtFull = count;
      fullChargeAtFull = sample.fullCharge;
      report.measuredCapacity.reset();
    }
    if (full) {
      if (!fullChargeAtFull) fullChargeAtFull = sample.fullCharge;
    } else if (chargeAtFull && !report.measuredCapacity && sample.batteryStatus &&
               (*sample.batteryStatus & kFullyDischarged)) {
      // Set only once per full charge: if the count stood at 50 at the first full sample and at
      // -2950 when FULLY_DISCHARGED first appears, the measured capacity is 3000.
      report.measuredCapacity = *chargeAtFull - count;
      report.fullChargeAtStart = fullChargeAtFull;
    }
    // A sample whose status read failed leaves wasFull as it was, so one failed read inside a run
    // of FULLY_CHARGED does not restart the measurement.
    if (sample.batteryStatus) wasFull = full;

    bool written = true;
    if (outputs.csv != nullptr && outputs.csv->IsOpen()) {
      written = outputs.csv->Write(CsvRow(sample), error);
      if (!written) error = "log " + outputs.csv->Name() + ": " + error;
    }
    // The JSONL line is skipped once the CSV write failed, so error names only the first log that
    // failed.
    if (written && outputs.jsonl != nullptr && outputs.jsonl->IsOpen()) {
      written = outputs.jsonl->Write(JsonLine(sample, report.unit), error);
      if (!written) error = "log " + outputs.jsonl->Name() + ": " + error;
    }
    if (outputs.keep != nullptr) outputs.keep->push_back(sample);
    if (options.liveView) {
      DrawLiveView(sample, report, drawn);
      drawn = true;
    }

    // The sample is kept and drawn before these checks, so the last sample is never lost from
    // memory or the view, whichever end comes first.
    if (!written) {
      report.end = MonitorEnd::LogFailed;
      report.why = error;
      break;
    }
    if (lost) {
      report.end = MonitorEnd::BridgeLost;
      report.why = "the bridge was lost: " + DescribeBridgeError(session.lastError);
      break;
    }
    // Judged only on a first sample that read fully, since failed reads can return faster or
    // slower than a normal sample.
    if (report.taken == 1 && whole && report.firstSampleMs > options.intervalMs) {
      report.end = MonitorEnd::IntervalTooShort;
      report.why = "the interval of " + Fixed(options.intervalMs / 1000.0, 3) +
                   " s is shorter than one sample takes (" + std::to_string(report.firstSampleMs) +
                   " ms)";
      break;
    }
    const MonitorStop* met = nullptr;
    for (const MonitorStop& stop : options.until) {
      // When several stops are met together, the last one in the list is the one reported.
      if (Met(stop, sample)) met = &stop;
    }
    if (met != nullptr) {
      report.end = MonitorEnd::Condition;
      report.why = "--until " + met->text + " met";
      break;
    }
    if (hold::Pending() != 0) {
      report.end = MonitorEnd::Interrupted;
      report.why = "interrupted (Ctrl+C)";
      break;
    }

    // The next tick that can still start on time; those already past are missed.
    ++tick;
    const uint64_t now = clk::NowMs();
    // Ticks already past are counted as missed: with a 1000 ms interval and a sample that ended at
    // 2500 ms, ticks 1 and 2 are missed and the next sample starts at 3000 ms.
    while (startMs + tick * options.intervalMs < now) {
      ++report.missed;
      ++tick;
    }
    const uint64_t nextMs = startMs + tick * options.intervalMs;
    // A run of 10 s every 1 s samples at 0 through 9 s and ends at 10 s without a sample there;
    // every 3 s it samples at 0, 3, 6 and 9 s and then waits out the last second.
    if (options.durationMs && tick * options.intervalMs >= *options.durationMs) {
      // The run lasts exactly its duration: the time after the last sample is waited out.
      const uint64_t endMs = startMs + *options.durationMs;
      while (clk::NowMs() < endMs && hold::Pending() == 0) {
        Sleep(static_cast<uint32_t>(std::min<uint64_t>(endMs - clk::NowMs(), kWaitSliceMs)));
      }
      report.end = hold::Pending() != 0 ? MonitorEnd::Interrupted : MonitorEnd::Duration;
      report.why = hold::Pending() != 0 ? "interrupted (Ctrl+C)" : "duration reached";
      break;
    }
    bool interrupted = false;
    // Waits in slices of at most kWaitSliceMs so Ctrl+C is noticed within one slice.
    while (clk::NowMs() < nextMs) {
      if (hold::Pending() != 0) {
        interrupted = true;
        break;
      }
      Sleep(static_cast<uint32_t>(std::min<uint64_t>(nextMs - clk::NowMs(), kWaitSliceMs)));
    }
    if (interrupted) {
      report.end = MonitorEnd::Interrupted;
      report.why = "interrupted (Ctrl+C)";
      break;
    }
  }
  // Measured from the start to after the last wait, so a run cut short by the duration reports the
  // full duration.
  report.figures.durationS = static_cast<double>(clk::NowMs() - startMs) / 1000.0;
  // A request to end that came meanwhile has done its work: the monitor stopped cleanly.
  hold::End();
  session.errorSink = before;
  return report;
}

// Lines whose figures were never read are left out; the percentages are printed only when their
// reference capacity is above zero, which also keeps them from dividing by zero.
void PrintMonitorSummary(const MonitorReport& r, FILE* out) {
  const RunFigures& f = r.figures;
  std::fprintf(out, "Stopped:          %s\n", r.why.c_str());
  std::fprintf(out, "Pack:             %s", r.identity.Describe().c_str());
  if (r.identity.cycleCount) std::fprintf(out, ", %d cycles", *r.identity.cycleCount);
  if (r.identity.designCapacity) {
    std::fprintf(out, ", design %s", Capacity(*r.identity.designCapacity, r.unit).c_str());
  }
  std::fprintf(out, "\n");
  std::fprintf(out, "Duration:         %s\n", Clock(f.durationS).c_str());
  std::fprintf(out, "Samples:          %llu taken, %llu failed, %llu missed (every %s s)\n",
               static_cast<unsigned long long>(r.taken), static_cast<unsigned long long>(r.failed),
               static_cast<unsigned long long>(r.missed), Fixed(r.intervalMs / 1000.0, 3).c_str());
  std::fprintf(out, "Reads checked:    %s\n",
               r.check == ReadCheck::Pec ? "by the gauge's packet error code (PEC)"
                                         : "by reading until two reads agree (no PEC)");
  std::fprintf(out, "Charge moved:     %s mAh\n", Fixed(f.chargeMah, 1).c_str());
  std::fprintf(out, "Energy moved:     %s mWh\n", Fixed(f.energyMwh, 0).c_str());
  if (f.firstRsocPct && f.lastRsocPct) {
    std::fprintf(out, "State of charge:  %d %% at the start, %d %% at the end\n", *f.firstRsocPct,
                 *f.lastRsocPct);
  }
  if (f.lowestVoltageMv && f.highestVoltageMv) {
    std::fprintf(out, "Pack voltage:     %s V lowest, %s V highest\n",
                 Fixed(*f.lowestVoltageMv / 1000.0, 3).c_str(),
                 Fixed(*f.highestVoltageMv / 1000.0, 3).c_str());
  }
  if (f.lowestCellMv) {
    std::fprintf(out, "Lowest cell:      %d mV at %s\n", *f.lowestCellMv,
                 Clock(f.lowestCellAtS).c_str());
  }
  if (f.largestSpreadMv) {
    std::fprintf(out, "Largest spread:   %d mV at %s\n", *f.largestSpreadMv,
                 Clock(f.largestSpreadAtS).c_str());
  }
  if (f.lowestTemperatureC && f.highestTemperatureC) {
    std::fprintf(out, "Temperature:      %s C to %s C\n", Fixed(*f.lowestTemperatureC, 2).c_str(),
                 Fixed(*f.highestTemperatureC, 2).c_str());
  }
  if (r.measuredCapacity) {
    std::fprintf(out, "Capacity:         %s measured from charged to discharged",
                 Capacity(*r.measuredCapacity, r.unit).c_str());
    if (r.fullChargeAtStart && *r.fullChargeAtStart > 0) {
      std::fprintf(out, ", %s %% of FullChargeCapacity (%s)",
                   Fixed(*r.measuredCapacity * 100 / *r.fullChargeAtStart, 1).c_str(),
                   Capacity(*r.fullChargeAtStart, r.unit).c_str());
    }
    if (r.identity.designCapacity && *r.identity.designCapacity > 0) {
      std::fprintf(out, ", %s %% of DesignCapacity (%s)",
                   Fixed(*r.measuredCapacity * 100 / *r.identity.designCapacity, 1).c_str(),
                   Capacity(*r.identity.designCapacity, r.unit).c_str());
    }
    std::fprintf(out, "\n");
  }
  std::fflush(out);
}

// Gives the same summary as PrintMonitorSummary in machine form, with null wherever the text
// output would leave a line or value out.
nlohmann::ordered_json MonitorSummaryJson(const MonitorReport& r) {
  using Json = nlohmann::ordered_json;
  const RunFigures& f = r.figures;
  // An empty optional becomes JSON null; a present one becomes its value.
  auto value = [](const auto& optional) -> Json {
    if (!optional) return nullptr;
    return *optional;
  };
  // Rounds to the given decimals for output: 12.3456 with 2 gives 12.35.
  auto rounded = [](double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
  };
  // Gauge texts are Latin-1: every byte kept as its character, so the output stays UTF-8.
  auto latin1 = [](const std::optional<std::string>& text) -> Json {
    if (!text) return nullptr;
    std::string utf8;
    for (unsigned char c : *text) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        // Each byte from 0x80 up becomes its two-byte UTF-8 form: 0xE9 becomes 0xC3 0xA9.
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return utf8;
  };
  // Indexed by the MonitorEnd value itself, so this list must follow the enumerators' order
  // starting at 0.
  static const char* const kEnds[] = {"interrupted", "duration",   "condition",
                                      "bridge_lost", "log_failed", "interval_too_short"};
  // The capacity keys carry the unit in their names, so a reader can tell mAh from 10 mWh values.
  const std::string suffix = CapacityUnitSuffix(r.unit);
  Json json;
  json["stopped"] = kEnds[static_cast<int>(r.end)];
  json["reason"] = r.why;
  Json pack;
  pack["manufacturer"] = latin1(r.identity.manufacturer);
  pack["device"] = latin1(r.identity.device);
  pack["chemistry"] = latin1(r.identity.chemistry);
  pack["serial_number"] = value(r.identity.serialNumber);
  pack["manufacture_date"] = nullptr;
  if (r.identity.manufactureDate) {
    const unsigned date = *r.identity.manufactureDate;
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", (date >> 9) + 1980, (date >> 5) & 0x0F,
                  date & 0x1F);
    pack["manufacture_date"] = text;
  }
  // The identity's raw word in the gauge's unit, unlike the text summary, which prints mWh for the
  // 10 mWh unit.
  pack["design_capacity_" + suffix] = value(r.identity.designCapacity);
  pack["cycle_count"] = value(r.identity.cycleCount);
  pack["battery_mode"] = value(r.identity.batteryMode);
  json["pack"] = pack;
  json["interval_s"] = r.intervalMs / 1000.0;
  json["duration_s"] = rounded(f.durationS, 3);
  json["samples"] = {{"taken", r.taken}, {"failed", r.failed}, {"missed", r.missed}};
  json["sample_ms_max"] = r.longestSampleMs;
  json["reads_checked_by"] = r.check == ReadCheck::Pec ? "pec" : "two_reads";
  json["charge_mah"] = rounded(f.chargeMah, 3);
  json["energy_mwh"] = rounded(f.energyMwh, 3);
  json["rsoc_start_pct"] = value(f.firstRsocPct);
  json["rsoc_end_pct"] = value(f.lastRsocPct);
  json["voltage_min_mv"] = value(f.lowestVoltageMv);
  json["voltage_max_mv"] = value(f.highestVoltageMv);
  json["cell_min_mv"] = value(f.lowestCellMv);
  json["cell_min_at_s"] = f.lowestCellMv ? Json(rounded(f.lowestCellAtS, 3)) : Json(nullptr);
  json["cell_spread_max_mv"] = value(f.largestSpreadMv);
  json["cell_spread_max_at_s"] =
      f.largestSpreadMv ? Json(rounded(f.largestSpreadAtS, 3)) : Json(nullptr);
  json["temperature_min_c"] =
      f.lowestTemperatureC ? Json(rounded(*f.lowestTemperatureC, 2)) : Json(nullptr);
  json["temperature_max_c"] =
      f.highestTemperatureC ? Json(rounded(*f.highestTemperatureC, 2)) : Json(nullptr);
  // null unless a full charge followed by a full discharge was seen during the run.
  json["capacity"] = nullptr;
  if (r.measuredCapacity) {
    Json capacity;
    capacity["measured_" + suffix] = rounded(*r.measuredCapacity, 1);
    capacity["full_charge_" + suffix] = value(r.fullChargeAtStart);
    capacity["design_" + suffix] = value(r.identity.designCapacity);
    capacity["of_full_charge_pct"] =
        r.fullChargeAtStart && *r.fullChargeAtStart > 0
            ? Json(rounded(*r.measuredCapacity * 100 / *r.fullChargeAtStart, 1))
            : Json(nullptr);
    capacity["of_design_pct"] =
        r.identity.designCapacity && *r.identity.designCapacity > 0
            ? Json(rounded(*r.measuredCapacity * 100 / *r.identity.designCapacity, 1))
            : Json(nullptr);
    json["capacity"] = capacity;
  }
  return json;
}
