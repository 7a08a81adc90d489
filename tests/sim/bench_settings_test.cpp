/*
 * Tests ParseBenchSettings, which takes name/value pairs of the bench's variables and returns
 * either settings or a refusal naming the offending pair, and ReadBenchEnvironment, which gathers
 * those pairs from the process environment. Each parse call stands alone, so the cases cover
 * defaults, every pack name, faults combining, and a long list of spellings that must be refused.
 * Only the last test touches the real environment, and it removes what it set.
 */
#include "sim/bench_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/portable.h"

namespace {

// An empty BRENNOLT_SIM_STATE is accepted and leaves stateDir empty, just as if it were unset.
TEST(BenchSettings, DefaultIsABq9000InFirmwareWithNothingElse) {
  const BenchSettingsResult r = ParseBenchSettings({{"BRENNOLT_SIM_STATE", ""}});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.settings.bridgeAttached);
  EXPECT_EQ(r.settings.family, GaugeFamily::Bq9000);
  EXPECT_EQ(r.settings.mode, GaugeRunMode::Firmware);
  EXPECT_FALSE(r.settings.fast);
  EXPECT_FALSE(r.settings.timing);
  EXPECT_TRUE(r.settings.statsFile.empty());
  EXPECT_TRUE(r.settings.stateDir.empty());
  EXPECT_TRUE(r.settings.gaugeFaults.badRows.none());
  EXPECT_TRUE(r.settings.gaugeFaults.readFailRows.none());
  EXPECT_TRUE(r.settings.gaugeFaults.calRowLength.empty());
  EXPECT_FALSE(r.settings.noGauge);
  EXPECT_FALSE(r.settings.unplugAfter.has_value());
}

// A pack value is a family name, optionally followed by "-rom" or "-cal" to pick the starting
// mode; "none" detaches the bridge instead.
TEST(BenchSettings, EveryPackNamesItsFamilyAndStartingMode) {
  struct Case {
    const char* value;
    GaugeFamily family;
    GaugeRunMode mode;
    const char* modeName;
  };
  const Case cases[] = {
      {"bq9000", GaugeFamily::Bq9000, GaugeRunMode::Firmware, "firmware"},
      {"bq9000-rom", GaugeFamily::Bq9000, GaugeRunMode::BootRom, "Boot ROM"},
      {"bq9000-cal", GaugeFamily::Bq9000, GaugeRunMode::Calibration, "calibration mode"},
      {"bq8030", GaugeFamily::Bq8030, GaugeRunMode::Firmware, "firmware"},
      {"bq8030-rom", GaugeFamily::Bq8030, GaugeRunMode::BootRom, "Boot ROM"},
      {"bq8050", GaugeFamily::Bq8050, GaugeRunMode::Firmware, "firmware"},
      {"bq8050-rom", GaugeFamily::Bq8050, GaugeRunMode::BootRom, "Boot ROM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const BenchSettingsResult r = ParseBenchSettings({{"BRENNOLT_SIM", c.value}});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.settings.bridgeAttached);
    EXPECT_EQ(r.settings.family, c.family);
    EXPECT_EQ(r.settings.mode, c.mode);
    EXPECT_STREQ(RunModeName(r.settings.mode), c.modeName);
    // rfind with position 0 matches only at the start, so this checks that the family name is a
    // prefix of the value, e.g. "bq8030" in "bq8030-rom".
    EXPECT_EQ(std::string(c.value).rfind(FamilyName(c.family), 0), 0u);
  }
  const BenchSettingsResult none = ParseBenchSettings({{"BRENNOLT_SIM", "none"}});
  ASSERT_TRUE(none.ok);
  EXPECT_FALSE(none.settings.bridgeAttached);
}

TEST(BenchSettings, FaultsCombine) {
  // Repeated faults combine rather than replace: bad-row sets bits, cal-row-len fills a
  // row-to-length map, and unplug-after keeps the smaller count (40 then 007 gives 7, leading
  // zeros allowed). Chaos takes a seed up to 2^64-1 and a permille up to 1000.
  const BenchSettingsResult r = ParseBenchSettings(
      {{"BRENNOLT_SIM_FAULT",
        "bad-row=5,bad-row=255,read-fail-row=0,cal-row-len=9:33,cal-row-len=10:0,"
        "unplug-after=40,unplug-after=007,no-gauge,chaos=18446744073709551615:1000"},
       {"BRENNOLT_SIM_FAST", "1"},
       {"BRENNOLT_SIM_TIMING", "1"},
       {"BRENNOLT_SIM_STATS", "/tmp/stats file"},
       {"BRENNOLT_SIM_BRIDGE", "1"},
       {"BRENNOLT_SIM_STATE", "/tmp/some dir"}});
  ASSERT_TRUE(r.ok) << r.refused;
  const BenchSettings& s = r.settings;
  EXPECT_EQ(s.gaugeFaults.badRows.count(), 2u);
  EXPECT_TRUE(s.gaugeFaults.badRows.test(5));
  EXPECT_TRUE(s.gaugeFaults.badRows.test(255));
  EXPECT_EQ(s.gaugeFaults.readFailRows.count(), 1u);
  EXPECT_TRUE(s.gaugeFaults.readFailRows.test(0));
  // A length of 0 is kept as a real entry, not dropped.
  EXPECT_EQ(s.gaugeFaults.calRowLength, (std::map<int, int>{{9, 33}, {10, 0}}));
  EXPECT_EQ(s.unplugAfter, 7u);  // the earlier of the two
  EXPECT_TRUE(s.noGauge);
  EXPECT_TRUE(s.fast);
  EXPECT_EQ(s.stateDir, "/tmp/some dir");
  EXPECT_TRUE(s.timing);
  EXPECT_EQ(s.statsFile, "/tmp/stats file");
  EXPECT_EQ(s.bridgeVersion, 1);
  ASSERT_TRUE(s.chaos);
  EXPECT_EQ(s.chaos->seed, 18446744073709551615u);
  EXPECT_EQ(s.chaos->permille, 1000u);

  // Zero is a real limit: the optional holds 0, which differs from having no unplug at all.
  const BenchSettingsResult zero = ParseBenchSettings({{"BRENNOLT_SIM_FAULT", "unplug-after=0"}});
  ASSERT_TRUE(zero.ok);
  EXPECT_EQ(zero.settings.unplugAfter, 0u);
  EXPECT_EQ(zero.settings.bridgeVersion, 2);  // the version when none is set
  EXPECT_FALSE(zero.settings.chaos);
  // chaos=0:0 still turns chaos on, just with a permille of 0.
  const BenchSettingsResult calm = ParseBenchSettings({{"BRENNOLT_SIM_FAULT", "chaos=0:0"}});
  ASSERT_TRUE(calm.ok);
  EXPECT_EQ(calm.settings.chaos->permille, 0u);
  // Versions 1 to 3 are accepted; 0, 4, "02" and "2 " are refused below.
  EXPECT_EQ(ParseBenchSettings({{"BRENNOLT_SIM_BRIDGE", "3"}}).settings.bridgeVersion, 3);
}

// Names match exactly and values are case- and space-sensitive. bad-row is plain decimal in
// 0..255, cal-row-len needs exactly "row:length" with length at most 255, chaos needs exactly
// "seed:permille" with permille at most 1000, and empty list items are refused. "0" is refused for
// FAST and TIMING rather than read as off.
TEST(BenchSettings, RefusesAnythingElseNamingTheWholeSetting) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"BRENNOLT_SIM", "bq9001"},
      {"BRENNOLT_SIM", "BQ9000"},
      {"BRENNOLT_SIM", "bq8030-cal"},
      {"BRENNOLT_SIM", "bq9000 "},
      {"BRENNOLT_SIM_FAST", "0"},
      {"BRENNOLT_SIM_FAST", "yes"},
      {"BRENNOLT_SIM_TIMING", "0"},
      {"BRENNOLT_SIM_TIMING", "on"},
      {"BRENNOLT_SIM_BRIDGE", "0"},
      {"BRENNOLT_SIM_BRIDGE", "4"},
      {"BRENNOLT_SIM_BRIDGE", "02"},
      {"BRENNOLT_SIM_BRIDGE", "2 "},
      {"BRENNOLT_SIM_FAUL", "no-gauge"},
      {"BRENNOLT_SIMULATOR", "bq9000"},
      {"BRENNOLT_SIM_FAULT", "bad-row=256"},
      {"BRENNOLT_SIM_FAULT", "bad-row=-1"},
      {"BRENNOLT_SIM_FAULT", "bad-row="},
      {"BRENNOLT_SIM_FAULT", "bad-row"},
      {"BRENNOLT_SIM_FAULT", "bad-row=0x05"},
      {"BRENNOLT_SIM_FAULT", "bad-row=+5"},
      {"BRENNOLT_SIM_FAULT", "read-fail-row=1000"},
      {"BRENNOLT_SIM_FAULT", "cal-row-len=5"},
      {"BRENNOLT_SIM_FAULT", "cal-row-len=5:256"},
      {"BRENNOLT_SIM_FAULT", "cal-row-len=:32"},
      {"BRENNOLT_SIM_FAULT", "cal-row-len=5:32:1"},
      {"BRENNOLT_SIM_FAULT", "unplug-after=-1"},
      {"BRENNOLT_SIM_FAULT", "unplug-after=99999999999999999999999"},
      {"BRENNOLT_SIM_FAULT", "no-gauge=1"},
      {"BRENNOLT_SIM_FAULT", "bad-row=5,"},
      {"BRENNOLT_SIM_FAULT", ",bad-row=5"},
      {"BRENNOLT_SIM_FAULT", "bad-row=5,,no-gauge"},
      {"BRENNOLT_SIM_FAULT", "bad-row=5 "},
      {"BRENNOLT_SIM_FAULT", "sparks"},
      {"BRENNOLT_SIM_FAULT", "chaos=1:1001"},
      {"BRENNOLT_SIM_FAULT", "chaos=18446744073709551616:5"},
      {"BRENNOLT_SIM_FAULT", "chaos=1"},
      {"BRENNOLT_SIM_FAULT", "chaos=:5"},
      {"BRENNOLT_SIM_FAULT", "chaos=1:"},
      {"BRENNOLT_SIM_FAULT", "chaos=1:5:5"},
      {"BRENNOLT_SIM_FAULT", "chaos=-1:5"},
  };
  for (const auto& [name, value] : refused) {
    SCOPED_TRACE(name + "=" + value);
    // A valid BRENNOLT_SIM sits beside each bad pair, so the refusal must come from that pair
    // alone, and refused must be exactly "name=value".
    const BenchSettingsResult r =
        ParseBenchSettings({{"BRENNOLT_SIM", "bq9000-rom"}, {name, value}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.refused, name + "=" + value);
  }
}

TEST(BenchSettings, ReadsOnlyTheBenchsVariablesFromTheEnvironment) {
  ASSERT_TRUE(SetEnvironment("BRENNOLT_SIM_FAULT", "no-gauge"));
  ASSERT_TRUE(SetEnvironment("BRENNOLT_OTHER", "x"));
  const BenchEnvironment env = ReadBenchEnvironment();
  // Unset right after reading, before any expectation runs, so a failing check cannot leave the
  // variables behind for other tests.
  UnsetEnvironment("BRENNOLT_SIM_FAULT");
  UnsetEnvironment("BRENNOLT_OTHER");
  bool found = false;
  for (const auto& [name, value] : env) {
    // Every returned name must begin with BRENNOLT_SIM, so BRENNOLT_OTHER has to be left out.
    EXPECT_EQ(name.rfind("BRENNOLT_SIM", 0), 0u) << name;
    if (name == "BRENNOLT_SIM_FAULT") found = value == "no-gauge";
  }
  EXPECT_TRUE(found);
}

}  // namespace
