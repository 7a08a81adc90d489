// The report table's self-check, and the values it gives as data: decoded, with units and
// flags, and no value where a read failed.
#include "gauge/sbs_report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/session.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/gauge/sbs_pack.h"
#include "tests/support/screen_test.h"

namespace {

using gauge_test::Pack;

bool SnakeCase(const char* key) {
  if (!std::islower(static_cast<unsigned char>(key[0]))) return false;
  for (const char* c = key; *c != '\0'; ++c)
    if (!std::islower(static_cast<unsigned char>(*c)) &&
        !std::isdigit(static_cast<unsigned char>(*c)) && *c != '_')
      return false;
  return true;
}

bool ScreenColour(uint16_t colour) {
  return colour >= 10 && colour <= 15;
}

// Walked once, as a chip table is: every line complete and consistent with its kind.
TEST(ReportTable, SelfCheck) {
  std::set<std::string> keys;
  int capacityModeLines = 0;
  int expectedCell = 0;
  bool readSeen = false;
  for (const ReportLine& line : ReportLines()) {
    SCOPED_TRACE(line.key != nullptr ? line.key : line.label != nullptr ? line.label : "rule");
    const bool reads = line.read != ReportRead::None;
    // Only lines that read have a value, and every value has a unique snake_case key that
    // finds it again.
    EXPECT_EQ(line.key != nullptr, reads && line.decode != ReportDecode::CapacityMode);
    if (line.key != nullptr) {
      EXPECT_TRUE(SnakeCase(line.key));
      EXPECT_TRUE(keys.insert(line.key).second) << "key twice";
      EXPECT_EQ(FindReportLine(line.key), &line);
    }
    switch (line.decode) {
      case ReportDecode::Rule:
        EXPECT_FALSE(reads);
        EXPECT_EQ(line.label, nullptr);
        EXPECT_TRUE(ScreenColour(line.labelColour));
        continue;
      case ReportDecode::Heading:
        EXPECT_FALSE(reads);
        ASSERT_NE(line.label, nullptr);
        ASSERT_NE(line.suffix, nullptr);
        EXPECT_EQ(line.suffix[std::strlen(line.suffix) - 1], '\n');
        EXPECT_TRUE(ScreenColour(line.labelColour) && ScreenColour(line.valueColour));
        continue;
      case ReportDecode::CapacityMode:
        // Read first of all: it fixes the unit of every capacity after it.
        EXPECT_FALSE(readSeen);
        EXPECT_EQ(line.command, 0x03);
        ++capacityModeLines;
        break;
      default:
        // A shown value: a label of the screen's width, colours of the screen.
        ASSERT_NE(line.label, nullptr);
        EXPECT_EQ(std::strlen(line.label), 29u);
        EXPECT_TRUE(ScreenColour(line.labelColour));
        EXPECT_TRUE(line.valueColour == 0 || ScreenColour(line.valueColour));
        break;
    }
    EXPECT_TRUE(reads);
    readSeen = true;
    // Strings are read as strings, and nothing else is.
    EXPECT_EQ(line.read == ReportRead::Text, line.decode == ReportDecode::String);
    if (line.decode == ReportDecode::Unsigned) {
      EXPECT_NE(line.suffix, nullptr);
    }
    // The block's words follow one another from cell 0, which alone reads and pauses.
    if (line.read == ReportRead::CellBlock) {
      EXPECT_EQ(line.cell, expectedCell);
      EXPECT_EQ(line.pauseMs > 0, line.cell == 0);
      expectedCell = (expectedCell + 1) % 4;
    } else {
      EXPECT_EQ(expectedCell, 0) << "a cell block cut short";
      EXPECT_GT(line.pauseMs, 0u);
    }
    // The SBS commands the report reads: 0x03 to 0x23 and the cells at 0x3C..0x3F.
    EXPECT_TRUE(line.command <= 0x23 || (line.command >= 0x3C && line.command <= 0x3F));
  }
  EXPECT_EQ(capacityModeLines, 1);
  EXPECT_EQ(keys.size(), 29u);  // the values of the screen, each once
  EXPECT_EQ(FindReportLine("no_such_value"), nullptr);
}

class ReportDataTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();  // a fresh session and bridge
    session.deviceHandle = fake::Fake().handle;
  }

  std::map<std::string, ReportValue> ReadAll(const Pack& pack) {
    pack.Install();
    std::map<std::string, ReportValue> values;
    ReadReport([&](const ReportLine& line, const ReportValue& value) {
      if (line.key != nullptr) values[line.key] = value;
    });
    return values;
  }
};

TEST_F(ReportDataTest, ValuesDecodedWithUnitsAndFlags) {
  Pack pack;
  pack.words[0x16] = 0xC0E0;  // OCA TCA INIT DSG FC
  auto v = ReadAll(pack);

  struct Number {
    const char* key;
    double number;
    const char* unit;
  };
  const Number numbers[] = {
      {"design_capacity", 4400, "mAh"},
      {"remaining_capacity", 3587, "mAh"},
      {"cycle_count", 87, nullptr},
      {"voltage", 15890, "mV"},
      {"current", -200, "mA"},
      {"temperature", 25.05, "°C"},
      {"relative_state_of_charge", 87, "%"},
      {"cell1_voltage", 3973, "mV"},
      {"block_cell4_voltage", 3972, "mV"},
      {"serial_number", 0x1A2B, nullptr},
  };
  for (const Number& n : numbers) {
    SCOPED_TRACE(n.key);
    ASSERT_TRUE(v[n.key].read);
    EXPECT_DOUBLE_EQ(v[n.key].number, n.number);
    EXPECT_STREQ(v[n.key].unit, n.unit);
  }
  EXPECT_EQ(v["manufacturer_name"].text, "SANYO");
  EXPECT_EQ(v["device_chemistry"].text, "LION");
  EXPECT_EQ(v["manufacture_date"].text, "2019-07-23");
  std::vector<std::string> status(v["battery_status"].flags.begin(),
                                  v["battery_status"].flags.end());
  EXPECT_EQ(status, (std::vector<std::string>{"OCA", "TCA", "INIT", "DSG", "FC"}));
  std::vector<std::string> mode(v["battery_mode"].flags.begin(), v["battery_mode"].flags.end());
  EXPECT_EQ(mode, (std::vector<std::string>{"ChgM", "AM", "ICC"}));
  EXPECT_EQ(v["battery_status"].word, 0xC0E0);
}

TEST_F(ReportDataTest, CapacitiesFollowTheModeAndFailedReadsHaveNoValue) {
  Pack pack;
  pack.words[0x03] = 0xE001;  // CapM: capacities in 10 mWh
  auto v = ReadAll(pack);
  EXPECT_DOUBLE_EQ(v["full_charge_capacity"].number, 41230);
  EXPECT_STREQ(v["full_charge_capacity"].unit, "mWh");

  // The mode not read: no capacity has a unit, so none has a value; a block not read leaves
  // all four of its cells without one; the other lines stand.
  fake::Reset();
  session.deviceHandle = fake::Fake().handle;
  Pack failing;
  int modeReads = 0;
  fake::Fake().onRead = [&](uint8_t command, uint16_t length) -> fake::GaugeReply {
    if ((command == 0x03 && modeReads++ == 0) || command == 0x23) return {{}, false};
    return failing.Answer(command, length);
  };
  std::map<std::string, ReportValue> values;
  ReadReport([&](const ReportLine& line, const ReportValue& value) {
    if (line.key != nullptr) values[line.key] = value;
  });
  for (const char* key : {"design_capacity", "full_charge_capacity", "remaining_capacity",
                          "block_cell4_voltage", "block_cell1_voltage"}) {
    EXPECT_FALSE(values[key].read) << key;
  }
  EXPECT_TRUE(values["voltage"].read);
  EXPECT_TRUE(values["battery_mode"].read);  // the last read of 0x03 went through
}

// The refusals the report screen shows, and where the command line takes them from.
TEST_F(ReportDataTest, RefusedWhereItsReadsWouldHarmOrFail) {
  struct Case {
    GaugeMode mode;
    int32_t notRead;
    uint8_t bridgeVersion;
    ReportRefusal refusal;
  };
  const Case cases[] = {
      {ModeNormal, 0, 1, ReportRefusal::None},
      {ModeCalibration, 0, 2, ReportRefusal::None},
      {ModeBootRom80xx, 0, 2, ReportRefusal::None},
      {ModeBootRom9000, 0, 2, ReportRefusal::BootRom9000},
      {ModeBootRom80xx, 0, 1, ReportRefusal::WouldStartFirmware},
      {ModeBootRom9000, 0, 1, ReportRefusal::WouldStartFirmware},
      {ModeNormal, 1, 1, ReportRefusal::WouldStartFirmware},
      {ModeNormal, 1, 2, ReportRefusal::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.notRead << " " << int{c.bridgeVersion});
    session.gaugeMode = c.mode;
    session.gaugeNotRead = c.notRead;
    session.bridgeVersion = c.bridgeVersion;
    EXPECT_EQ(CheckReportAllowed(), c.refusal);
  }
}

}  // namespace
