/*
 * Checks the battery report against the fake bridge and a simulated pack: the exact screen, the
 * thirty gauge reads with their pauses, the decoding of word and block registers, the limits on
 * text reads, when the report refuses to touch the gauge, and how it goes on after failed reads.
 * Each test installs a Pack into the fake, calls ReadBatteryInfo, and compares either the visible
 * output or the recorded bridge calls. ReadsMade folds each Sleep into the read before it, so
 * pauses can be compared per read. The parameterised suites share the BatteryReportTest fixture
 * and its Run helper.
 */
#include "gauge/battery_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/gauge/sbs_pack.h"
#include "tests/support/screen_test.h"

namespace {

using gauge_test::Pack;
using gauge_test::SbsString;
using gauge_test::Visible;
using ::testing::HasSubstr;

// 39 dashes frame the title and the refusal banner, and 38 dashes separate the report's sections.
// Both end with a newline.
const std::string kRule39 = std::string(39, '-') + "\n";
const std::string kRule38 = std::string(38, '-') + "\n";

// One read transaction of the report: command, length asked for, pause after it.
struct Read {
  int command;
  int length;
  // Total of all Sleep milliseconds recorded after this read and before the next one.
  int pauseMs;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of reads.
  bool operator==(const Read&) const = default;
};

// gtest uses this to print a Read in failure messages, with the command in hex.
void PrintTo(const Read& r, std::ostream* os) {
  *os << "{0x" << std::hex << r.command << std::dec << ", " << r.length << ", " << r.pauseMs
      << " ms}";
}

// The reads the bridge saw, each with the pauses that followed it.
std::vector<Read> ReadsMade() {
  std::vector<Read> reads;
  // Walks the fake's call log in order. A Sleep before any read has no read to attach to, so it is
  // dropped.
  for (const fake::Call& call : fake::Fake().calls) {
    if (call.name == "HidSmbus_AddressReadRequest") {
      // The command is the first byte of the call's data and the second argument is the number of
      // bytes asked for. The pause starts at zero and grows with the Sleeps that follow.
      reads.push_back({call.data.at(0), static_cast<int>(call.args.at(1)), 0});
    } else if (call.name == "Sleep" && !reads.empty()) {
      reads.back().pauseMs += static_cast<int>(call.args.at(0));
    }
  }
  return reads;
}

// The report's 30 reads in order: command, length, pause.
const std::vector<Read> kReportReads = {
    {0x03, 2, 10}, {0x18, 2, 10}, {0x10, 2, 10}, {0x17, 2, 5},   {0x1B, 2, 5}, {0x19, 2, 5},
    {0x20, 1, 5},  {0x20, 6, 10}, {0x21, 1, 5},  {0x21, 11, 10}, {0x22, 1, 5}, {0x22, 5, 10},
    {0x1C, 2, 5},  {0x15, 2, 5},  {0x14, 2, 5},  {0x08, 2, 5},   {0x09, 2, 5}, {0x0A, 2, 5},
    {0x0D, 2, 5},  {0x0E, 2, 5},  {0x0F, 2, 5},  {0x3C, 2, 5},   {0x3D, 2, 5}, {0x3E, 2, 5},
    {0x3F, 2, 5},  {0x23, 15, 5}, {0x1A, 2, 5},  {0x0C, 2, 5},   {0x16, 2, 5}, {0x03, 2, 3},
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching again from at + 1 also counts overlapping matches: "aaa" holds "aa" twice.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class BatteryReportTest : public ScreenTest {
 protected:
  // Installs the pack into the fake bridge before the report runs. The output is then reduced to
  // what Visible keeps, so expected strings carry only colour tags and text.
  std::string Run(const Pack& pack) {
    pack.Install();
    ReadBatteryInfo();
    return Visible(Output());
  }
};

TEST_F(BatteryReportTest, WholeScreenOfARealisticPack) {
  std::string expected = "<13>" + kRule39 +
                         "<10>          BRENNOLT\n"
                         "<15>            READ Battery Info\n"
                         "<13>" +
                         kRule39 +
                         "<14> Design Capacity:            <15>4400 mAh\n"
                         "<11> Full Charge Capacity:...... <14>4123 mAh\n"
                         "<13> Cycle Count:                <13>87\n"
                         "<11> Manufacture Date:.......... <11>2019.07.23\n"
                         "<14> Design Voltage:             <15>14400 mV\n"
                         "<12> Manufacturer Name:......... <12>SANYO\n"
                         "<11> Device Name:                <11>DELL J1KND\n"
                         "<13> Device Chemistry:.......... <15>LION\n"
                         "<11> Serial Number:              1A2B Hex\n"
                         "<14> Charging Voltage:.......... <14>16800 mV\n"
                         "<15> Charging Current:           <15>2000 mA\n"
                         "<11> Temperature:............... 25.05 C\n"
                         "<14> Voltage:                    <14>15890 mV\n"
                         "<15> Current:................... <15>-200 mA\n"
                         "<11> RelativeSOC                 87 %\n"
                         "<11> AbsoluteSOC................ 82 %\n"
                         "<13> Remaining Capacity:         <15>3587 mAh\n"
                         "<13>" +
                         kRule38 +
                         "<14> Вариант: <15>Read 0x3C, 0x3D, 0x3E, 0x3F\n"
                         "<13>" +
                         kRule38 +
                         "<11> VCELL 4:................... <15>3972 mV\n"
                         "<11> VCELL 3:                    <15>3975 mV\n"
                         "<11> VCELL 2:................... <15>3970 mV\n"
                         "<11> VCELL 1:                    <15>3973 mV\n"
                         "<13>" +
                         kRule38 +
                         "<14>       Вариант: <15>Read Block 0x23\n"
                         "<13>" +
                         kRule38 +
                         "<11> VCELL 4:................... <15>3972 mV\n"
                         "<11> VCELL 3:                    <15>3975 mV\n"
                         "<11> VCELL 2:................... <15>3970 mV\n"
                         "<11> VCELL 1:                    <15>3973 mV\n"
                         "<13>" +
                         kRule38 +
                         "<14> Specification Info:........ 0031 Hex\n"
                         "<13>" +
                         kRule38 +
                         "<11> Max Error:                  <15>2 %\n"
                         "<13>" +
                         kRule38 +
                         "<15> Battery Status (0x16):..... <14>00C0 Hex\n"
                         "<12> INIT DSG\n"
                         "<13>" +
                         kRule38 +
                         "<11> BatteryMode (0x03):........ <14>6001 Hex\n"
                         "<12> ChgM AM ICC\n"
                         "<13>" +
                         kRule38 + "\n";
  // The default Pack is the realistic pack whose values this screen shows, and the error stream
  // must stay empty.
  EXPECT_EQ(Run(Pack{}), expected);
  EXPECT_EQ(ErrOutput(), "");
}

TEST_F(BatteryReportTest, ReadsEveryRegisterInOrderWithItsPause) {
  Run(Pack{});
  EXPECT_EQ(ReadsMade(), kReportReads);
  // 178 is the sum of every pause in kReportReads: 45 in the first row, 45 in the second, 30 in
  // each of the next two, and 28 in the last, where the closing BatteryMode read adds only 3 ms.
  EXPECT_EQ(clk::SleptMs(), 178u);
  // The report only reads, so any write request makes this fail.
  EXPECT_EQ(fake::Fake().Count("HidSmbus_WriteRequest"), 0u);
  for (const fake::Call& call : fake::Fake().CallsNamed("HidSmbus_AddressReadRequest")) {
    EXPECT_EQ(call.args.at(0), 0x16);  // gauge address
    EXPECT_EQ(call.args.at(2), 1);     // one command byte
  }
}

// Word registers, their raw values, and the lines they must produce.
struct DecodeCase {
  const char* name;
  std::map<uint8_t, uint16_t> words;
  std::vector<std::string> lines;
  // When set, the second read of 0x03 answers this value, while the first read still answers the
  // pack's word.
  std::optional<uint16_t> modeAtTheEnd = {};  // BatteryMode's second answer, when it differs
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class ReportDecodeTest : public BatteryReportTest,
                         public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(ReportDecodeTest, PrintsTheDecodedValue) {
  Pack pack;
  // Only the listed registers are overridden; every other register keeps the default pack's value.
  for (const auto& [command, value] : GetParam().words) pack.words[command] = value;
  pack.Install();
  if (GetParam().modeAtTheEnd) {
    // Replaces the reply hook after Install. The lambda holds its own copy of the pack and a
    // mutable count of 0x03 reads. The first mode read answers from the pack, and the second
    // answers the scripted word, low byte first.
    fake::Fake().onRead = [pack, modeReads = 0, end = *GetParam().modeAtTheEnd](
                              uint8_t command, uint16_t length) mutable {
      if (command == 0x03 && ++modeReads == 2)
        return fake::GaugeReply{{static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8)}};
      return pack.Answer(command, length);
    };
  }
  ReadBatteryInfo();
  std::string screen = Visible(Output());
  // Each expected line only has to appear somewhere on the screen, so a case checks just the lines
  // it names.
  for (const std::string& line : GetParam().lines) EXPECT_THAT(screen, HasSubstr(line));
}

// Worked examples from these cases. With bit 15 of BatteryMode set, capacities are shown times ten
// in mWh, so 440 becomes 4400 mWh and 0 becomes "00 mWh". Temperature 2982 in tenths of a kelvin,
// minus 273.15, gives 25.05 C. Current 0xFF38 taken as signed gives -200 mA. Serial Number prints
// uppercase hex, while Specification Info prints lowercase.
const DecodeCase kDecodeCases[] = {
    {"CapacityInMilliampHours",
     {{0x03, 0x0000}, {0x18, 440}, {0x10, 430}, {0x0F, 12}},
     {"<14> Design Capacity:            <15>440 mAh\n",
      "<11> Full Charge Capacity:...... <14>430 mAh\n",
      "<13> Remaining Capacity:         <15>12 mAh\n"}},
    // The unit is chosen by the first BatteryMode read; the second one only lists flags.
    {"CapacityInTensOfMilliwattHours",
     {{0x03, 0x8000}, {0x18, 440}, {0x10, 430}, {0x0F, 0}},
     {"<14> Design Capacity:            <15>4400 mWh\n",
      "<11> Full Charge Capacity:...... <14>4300 mWh\n",
      "<13> Remaining Capacity:         <15>00 mWh\n",
      "<11> BatteryMode (0x03):........ <14>8000 Hex\n<12> CapM\n"}},
    // A gauge whose mode changes during the report: the unit still follows the first read,
    // while the BatteryMode line shows the second.
    {"UnitKeptWhenTheModeTurnsToCurrent",
     {{0x03, 0x8000}, {0x18, 440}, {0x10, 430}, {0x0F, 12}},
     {"<15>4400 mWh\n", "<14>4300 mWh\n", "<15>120 mWh\n",
      "<11> BatteryMode (0x03):........ <14>0000 Hex\n<12>\n"},
     0x0000},
    {"UnitKeptWhenTheModeTurnsToPower",
     {{0x03, 0x0000}, {0x18, 440}, {0x10, 430}, {0x0F, 12}},
     {"<15>440 mAh\n", "<14>430 mAh\n", "<15>12 mAh\n",
      "<11> BatteryMode (0x03):........ <14>8000 Hex\n<12> CapM\n"},
     0x8000},
    {"DateOfTheExample", {{0x1B, 0x4EF7}}, {"<11>2019.07.23\n"}},
    {"DateZero", {{0x1B, 0}}, {"<11>1980.00.00\n"}},
    {"DateAllOnes", {{0x1B, 0xFFFF}}, {"<11>2107.15.31\n"}},
    {"RoomTemperature", {{0x08, 2982}}, {"<11> Temperature:............... 25.05 C\n"}},
    {"ZeroKelvin", {{0x08, 0}}, {"<11> Temperature:............... -273.15 C\n"}},
    {"JustBelowFreezing", {{0x08, 2731}}, {"<11> Temperature:............... -0.05 C\n"}},
    {"JustAboveFreezing", {{0x08, 2732}}, {"<11> Temperature:............... 0.05 C\n"}},
    {"HottestWord", {{0x08, 0xFFFF}}, {"<11> Temperature:............... 6280.35 C\n"}},
    {"Discharging", {{0x0A, 0xFF38}}, {"<15> Current:................... <15>-200 mA\n"}},
    {"Charging", {{0x0A, 0x00C8}}, {"<15> Current:................... <15>200 mA\n"}},
    {"MostNegativeCurrent", {{0x0A, 0x8000}}, {"<15>-32768 mA\n"}},
    {"HexCase",
     {{0x1C, 0x00AB}, {0x1A, 0x00AB}},
     {"<11> Serial Number:              00AB Hex\n",
      "<14> Specification Info:........ 00ab Hex\n"}},
    {"UnsignedWords",
     {{0x17, 65535}, {0x0D, 100}, {0x0E, 0}, {0x0C, 100}},
     {"<13> Cycle Count:                <13>65535\n", "<11> RelativeSOC                 100 %\n",
      "<11> AbsoluteSOC................ 0 %\n", "<11> Max Error:                  <15>100 %\n"}},
    {"NoStatusFlag",
     {{0x16, 0x0000}},
     {"<15> Battery Status (0x16):..... <14>0000 Hex\n<12>\n<13>"}},
    // 0x2000 and 0x0400 have no name; the error code shows as its four bits.
    {"EveryStatusFlag",
     {{0x16, 0xFFFF}},
     {"<14>FFFF Hex\n<12> OCA TCA OTA TDA RCA RTA INIT DSG FC FD EC3 EC2 EC1 EC0\n"}},
    {"UnnamedStatusBits", {{0x16, 0x2400}}, {"<14>2400 Hex\n<12>\n"}},
    {"EveryModeFlag",
     {{0x03, 0xFFFF}},
     {"<11> BatteryMode (0x03):........ <14>FFFF Hex\n<12> CapM ChgM AM PB CC CF PBS ICC\n"}},
    {"UnnamedModeBits", {{0x03, 0x1C7C}}, {"<14>1C7C Hex\n<12>\n"}},
};

// Names each instance after its case, so a failing case is reported by name.
INSTANTIATE_TEST_SUITE_P(Decodes, ReportDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatteryReportTest, CellBlockIsDecodedFromItsOwnBytes) {
  Pack pack;
  // Count byte, four ignored bytes, VCELL 4..1 little-endian, two ignored bytes.
  pack.blocks[0x23] = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0x01, 0x10, 0x02,
                       0x20, 0x03, 0x30, 0x04, 0x40, 0xAA, 0x99};
  std::string screen = Run(pack);
  // Cuts the screen at the block variant's heading, so the word variant's earlier VCELL lines
  // cannot satisfy the match.
  std::string block = screen.substr(screen.find("Read Block 0x23"));
  EXPECT_THAT(block, HasSubstr("<11> VCELL 4:................... <15>4097 mV\n"
                               "<11> VCELL 3:                    <15>8194 mV\n"
                               "<11> VCELL 2:................... <15>12291 mV\n"
                               "<11> VCELL 1:                    <15>16388 mV\n"));
}

// Text fields whose count byte the gauge sets: the second read never asks for more than
// readBuffer holds, and only characters the read stored are printed.
struct TextCase {
  const char* name;
  std::vector<uint8_t> answer;
  // Length of the second 0x21 read: one more than the count byte, capped at 99.
  int secondReadLength;
  std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class ReportTextTest : public BatteryReportTest, public ::testing::WithParamInterface<TextCase> {};

// Builds a count byte followed by chars letters cycling A to Z. The count and the number of
// letters differ when a case claims more than it sends.
std::vector<uint8_t> CountedPattern(uint8_t count, size_t chars) {
  std::vector<uint8_t> bytes{count};
  for (size_t i = 0; i < chars; ++i) bytes.push_back(static_cast<uint8_t>('A' + i % 26));
  return bytes;
}

std::string Pattern(size_t chars) {
  std::string text;
  for (size_t i = 0; i < chars; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

TEST_P(ReportTextTest, StaysInsideTheReadBuffer) {
  Pack pack;
  pack.blocks[0x21] = GetParam().answer;
  std::string screen = Run(pack);
  std::vector<Read> reads = ReadsMade();
  // Thirty reads means the text case neither added nor dropped a read. Entries 8 and 9 are the
  // count read and the text read of 0x21 in kReportReads.
  ASSERT_EQ(reads.size(), 30u);
  EXPECT_EQ(reads[8], (Read{0x21, 1, 5}));
  EXPECT_EQ(reads[9], (Read{0x21, GetParam().secondReadLength, 10}));
  EXPECT_THAT(screen, HasSubstr("<11> Device Name:                <11>" + GetParam().shown +
                                "\n<13> Device Chemistry"));
  // No read in the whole report may ask for more bytes than the transfer buffer holds.
  for (const fake::Call& call : fake::Fake().CallsNamed("HidSmbus_AddressReadRequest"))
    EXPECT_LE(call.args.at(1), kTransferBufferSize);
}

// LongestSbsString has count 32, so the read asks for 33 bytes and all 32 letters show. In
// CountBeyondTheBuffer, count 255 would ask for 256 bytes, but the read is capped at 99. The 120
// letters sent are therefore cut to the 98 that fit after the count byte.
const TextCase kTextCases[] = {
    {"Empty", {0}, 1, ""},
    {"LongestSbsString", CountedPattern(32, 32), 33, Pattern(32)},
    {"CountFillsTheBuffer", CountedPattern(98, 98), 99, Pattern(98)},
    {"CountBeyondTheBuffer", CountedPattern(255, 120), 99, Pattern(98)},
    // Characters pass through as the gauge sent them.
    {"BytesUnfiltered", {3, 'a', 0x01, 0xC8}, 4, std::string("a\x01\xC8", 3)},
};

INSTANTIATE_TEST_SUITE_P(TextFields, ReportTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A gauge mode behind a bridge of a device version (0: the version could not be read).
struct ModeBehindBridge {
  GaugeMode mode;
  uint8_t bridgeVersion;
};

void PrintTo(const ModeBehindBridge& c, std::ostream* os) {
  *os << "mode " << c.mode << ", bridge version " << int{c.bridgeVersion};
}

class ReportRefusedTest : public BatteryReportTest,
                          public ::testing::WithParamInterface<ModeBehindBridge> {};

TEST_P(ReportRefusedTest, RefusedWithoutGaugeTraffic) {
  session.gaugeMode = GetParam().mode;
  session.bridgeVersion = GetParam().bridgeVersion;
  // Mode and bridge version are set directly in the session, so the report decides from them
  // alone.
  std::string screen = Run(Pack{});
  // A Boot ROM behind a version-1 bridge would take the Temperature read as its exit.
  const std::string versionOne =
      GetParam().bridgeVersion == 1
          ? "<12>      CP2112 version 1: this report would start the gauge's firmware\n"
          : "";
  // The screen holds only the refusal banner, the extra version-1 line when it applies, and a
  // trailing colour switch.
  EXPECT_EQ(screen, "<15>" + kRule39 +
                        "<12>         DEVICE in BOOT-ROM mod\n\n"
                        "<14>     Please EXIT from BOOT-ROM mod\n"
                        "<15>" +
                        kRule39 + versionOne + "<11>");
  // Refusal comes before any bridge call and before any pause.
  EXPECT_TRUE(fake::Fake().calls.empty());
  EXPECT_EQ(clk::SleptMs(), 0u);
}

// Boot ROM 9000 refuses behind every bridge version listed, including 0 (version not read). Boot
// ROM 80xx is refused here only behind version 1; ReportModeTest runs it behind the other
// versions.
INSTANTIATE_TEST_SUITE_P(Modes, ReportRefusedTest,
                         ::testing::Values(ModeBehindBridge{ModeBootRom9000, 2},
                                           ModeBehindBridge{ModeBootRom9000, 0},
                                           ModeBehindBridge{ModeBootRom9000, 1},
                                           ModeBehindBridge{ModeBootRom80xx, 1}));

// A pass that could not read the gauge left it in normal mode by assumption only: behind a
// version-1 bridge the report's 0x08 could still start the firmware of a Boot ROM, so it
// refuses there; behind any other bridge the reads are harmless and it runs.
TEST_F(BatteryReportTest, GaugeNotReadRefusesOnlyBehindVersionOne) {
  for (const uint8_t version : {1, 2, 0}) {
    SCOPED_TRACE(int{version});
    // One test body covers three versions, so the resets the fixture makes before each test are
    // repeated by hand on every pass. Without them, calls, pauses and output from the previous
    // version would be counted again.
    ResetGaugeSession();
    fake::Reset();
    clk::ResetSleptMs();
    ClearOutput();
    session.gaugeMode = ModeNormal;
    // Marks the normal mode as assumed rather than read from the gauge.
    session.gaugeNotRead = 1;
    session.bridgeVersion = version;
    const std::string screen = Run(Pack{});
    if (version == 1) {
      EXPECT_THAT(screen, HasSubstr("<12>      CP2112 version 1: this report would start the "
                                    "gauge's firmware\n"));
      EXPECT_TRUE(fake::Fake().calls.empty());
    } else {
      // Behind version 2 or 0, the whole report runs with all 30 reads.
      EXPECT_EQ(ReadsMade().size(), 30u);
    }
  }
}

class ReportModeTest : public BatteryReportTest,
                       public ::testing::WithParamInterface<ModeBehindBridge> {};

// Every mode and bridge that is not refused runs all 30 reads with 178 ms of pauses. The screen
// then ends with the closing separator and a blank line.
TEST_P(ReportModeTest, OtherModesRunTheWholeReport) {
  session.gaugeMode = GetParam().mode;
  session.bridgeVersion = GetParam().bridgeVersion;
  std::string screen = Run(Pack{});
  EXPECT_EQ(ReadsMade().size(), 30u);
  EXPECT_EQ(clk::SleptMs(), 178u);
  EXPECT_THAT(screen, HasSubstr("READ Battery Info"));
  EXPECT_THAT(screen, ::testing::EndsWith("<13>" + kRule38 + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReportModeTest,
    ::testing::Values(ModeBehindBridge{ModeNormal, 2}, ModeBehindBridge{ModeBootRom80xx, 2},
                      ModeBehindBridge{ModeBootRom80xx, 3}, ModeBehindBridge{ModeBootRom80xx, 0},
                      ModeBehindBridge{ModeCalibration, 2}, ModeBehindBridge{ModeNormal, 1},
                      ModeBehindBridge{ModeCalibration, 1}));

// Reads that fail: the bridge refuses the request, so readBuffer still holds the previous
// read's bytes. The line shows "----" in place of its value, never those bytes, and the
// report goes on with the same reads and pauses.
struct FailedReadCase {
  const char* name;
  // For example, {0x21, 1} fails only the count read of 0x21, {0x21, 2} fails only its character
  // read, and {0x18, 0} fails every 0x18 read.
  std::vector<std::pair<int, int>> failing;  // command and which of its reads (0: every one)
  std::vector<std::string> lines;
  // A failed cell block marks all four VCELL lines, so it counts as 4.
  size_t marks;  // "----" lines on the screen
  std::map<uint8_t, uint16_t> words = {};
};

void PrintTo(const FailedReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReportFailedReadTest : public BatteryReportTest,
                             public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(ReportFailedReadTest, ShowsNoValueAndGoesOn) {
  const FailedReadCase& c = GetParam();
  Pack pack;
  for (const auto& [command, value] : c.words) pack.words[command] = value;
  pack.Install();
  // What an earlier read left (the capacity unit's bit among it).
  std::fill(std::begin(session.readBuffer), std::end(session.readBuffer), 0xA5);
  // One scripted status for every read request, by its place in the report's order.
  std::map<int, int> seen;
  size_t refused = 0;
  auto& statuses = fake::Fake().statuses["HidSmbus_AddressReadRequest"];
  for (const Read& read : kReportReads) {
    // nth counts the reads of one command so far, starting at 1. 0x03 is read at the start and at
    // the end, and 0x20 to 0x22 are read twice each.
    const int nth = ++seen[read.command];
    bool fails = false;
    for (const auto& [command, which] : c.failing)
      fails = fails || (command == read.command && (which == 0 || which == nth));
    // One status per read, pushed in report order, so the fake answers the nth read request with
    // the nth status.
    statuses.push_back(fails ? HID_SMBUS_DEVICE_IO_FAILED : HID_SMBUS_SUCCESS);
    // Each refused read is expected to print the bridge's status name once.
    refused += fails ? 1 : 0;
  }

  ReadBatteryInfo();

  const std::string screen = Visible(Output());
  for (const std::string& line : c.lines) EXPECT_THAT(screen, HasSubstr(line));
  EXPECT_EQ(Occurrences(screen, "<12>----\n"), c.marks);
  EXPECT_EQ(Occurrences(screen, " HID_SMBUS_DEVICE_IO_FAILED\n"), refused);
  // The same reads and pauses (a text read after a failed count read asks what it may).
  const std::vector<Read> reads = ReadsMade();
  // Lengths are not compared, since the text read after a failed count read may ask a different
  // length. The commands and pauses must stay the same.
  ASSERT_EQ(reads.size(), kReportReads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].command, kReportReads[i].command) << i;
    EXPECT_EQ(reads[i].pauseMs, kReportReads[i].pauseMs) << i;
  }
  EXPECT_EQ(clk::SleptMs(), 178u);
  // Ending with the closing separator shows that no failed read stopped the report early.
  EXPECT_THAT(screen, ::testing::EndsWith("<13>" + kRule38 + "\n"));
}

const std::string kCellsNotRead =
    "<11> VCELL 4:................... <12>----\n"
    "<11> VCELL 3:                    <12>----\n"
    "<11> VCELL 2:................... <12>----\n"
    "<11> VCELL 1:                    <12>----\n";

// Each case lists the failing reads, the lines that must appear, and the number of "----" marks.
// Where a neighbouring line follows in the same string, it shows the failure did not spread to the
// next value.
const FailedReadCase kFailedReadCases[] = {
    {"Capacity",
     {{0x18, 0}},
     {"<14> Design Capacity:            <12>----\n<11> Full Charge Capacity:...... <14>4123 mAh\n"},
     1},
    {"CycleCount", {{0x17, 0}}, {"<13> Cycle Count:                <12>----\n"}, 1},
    {"Date", {{0x1B, 0}}, {"<11> Manufacture Date:.......... <12>----\n"}, 1},
    {"TextCount",
     {{0x21, 1}},
     {"<11> Device Name:                <12>----\n<13> Device Chemistry:.......... <15>LION\n"},
     1},
    {"TextCharacters", {{0x21, 2}}, {"<11> Device Name:                <12>----\n"}, 1},
    {"SerialNumber", {{0x1C, 0}}, {"<11> Serial Number:              <12>----\n"}, 1},
    {"Temperature",
     {{0x08, 0}},
     {"<11> Temperature:............... <12>----\n<14> Voltage:                    <14>15890 mV\n"},
     1},
    {"Current", {{0x0A, 0}}, {"<15> Current:................... <12>----\n"}, 1},
    {"StateOfCharge",
     {{0x0D, 0}, {0x0E, 0}},
     {"<11> RelativeSOC                 <12>----\n", "<11> AbsoluteSOC................ <12>----\n"},
     2},
    // The two cell variants are separate reads: one failing leaves the other's values.
    {"OneCellWord",
     {{0x3D, 0}},
     {"<11> VCELL 3:                    <12>----\n<11> VCELL 2",
      "<11> VCELL 3:                    <15>3975 mV\n"},
     1},
    {"CellBlock",
     {{0x23, 0}},
     {kCellsNotRead + "<13>" + kRule38 + "<14> Specification Info:........ 0031 Hex\n"},
     4},
    {"SpecificationAndMaxError",
     {{0x1A, 0}, {0x0C, 0}},
     {"<14> Specification Info:........ <12>----\n", "<11> Max Error:                  <12>----\n"},
     2},
    // A flag word that was not read lists no flags.
    {"BatteryStatus",
     {{0x16, 0}},
     {"<15> Battery Status (0x16):..... <12>----\n<13>" + kRule38},
     1},
    {"BatteryModeAtTheEnd",
     {{0x03, 2}},
     {"<15>4400 mAh\n", "<11> BatteryMode (0x03):........ <12>----\n<13>" + kRule38},
     1},
    // The unit's read failed: a capacity read in 10 mWh must not show as mAh, so none shows.
    {"BatteryModeAtTheStart",
     {{0x03, 1}},
     {"<14> Design Capacity:            <12>----\n<11> Full Charge Capacity:...... <12>----\n",
      "<13> Remaining Capacity:         <12>----\n",
      "<11> BatteryMode (0x03):........ <14>8000 Hex\n<12> CapM\n"},
     3,
     {{0x03, 0x8000}, {0x18, 4884}, {0x10, 4300}, {0x0F, 12}}},
    {"EveryRead",
     {{0x03, 0}, {0x18, 0}, {0x10, 0}, {0x17, 0}, {0x1B, 0}, {0x19, 0}, {0x20, 0},
      {0x21, 0}, {0x22, 0}, {0x1C, 0}, {0x15, 0}, {0x14, 0}, {0x08, 0}, {0x09, 0},
      {0x0A, 0}, {0x0D, 0}, {0x0E, 0}, {0x0F, 0}, {0x3C, 0}, {0x3D, 0}, {0x3E, 0},
      {0x3F, 0}, {0x23, 0}, {0x1A, 0}, {0x0C, 0}, {0x16, 0}},
     {"<12> Manufacturer Name:......... <12>----\n", kCellsNotRead + "<13>" + kRule38},
     29},
};

INSTANTIATE_TEST_SUITE_P(FailedReads, ReportFailedReadTest, ::testing::ValuesIn(kFailedReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
