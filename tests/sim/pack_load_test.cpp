/*
 * Exercises the simulated pack under a load. It covers parsing the load setting, full discharge
 * and charge runs sampled through LivePack::Refresh, and a loaded gauge model answering on the
 * virtual clock. LiveUnder steps time in fixed increments and keeps a copy of every register map
 * it reads. The runs then check these readings for consistency, monotonic behaviour and end-of-run
 * flags.
 */
#include "sim/pack_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/bench_settings.h"
#include "sim/gauge_pack.h"

namespace {

// Bits of the status word 0x16, as the tests below read them.
constexpr uint16_t kFullyCharged = 0x0020;
constexpr uint16_t kFullyDischarged = 0x0010;
constexpr uint16_t kTerminateDischarge = 0x0800;
constexpr uint16_t kTerminateCharge = 0x4000;
constexpr uint16_t kDischarging = 0x0040;

// Current words are two's complement: 0xF830 reads as -2000, a 2 A discharge.
int16_t Signed(uint16_t word) {
  return static_cast<int16_t>(word);
}

struct Reading {
  double seconds;
  std::map<uint8_t, uint16_t> words;
  // Cell registers run downward from the address: cell 1 is 0x3F and cell 4 is 0x3C.
  int Cell(int n) const { return words.at(static_cast<uint8_t>(0x40 - n)); }  // cell 1 = 0x3F
  // Difference between the highest and lowest of the four cell readings.
  int Spread() const {
    const int cells[] = {Cell(1), Cell(2), Cell(3), Cell(4)};
    return *std::max_element(cells, cells + 4) - *std::min_element(cells, cells + 4);
  }
};

struct Life {
  std::unique_ptr<LivePack> pack;
  std::vector<Reading> readings;
};

// The pack's readings every `everySeconds` until it ends (and a minute beyond).
Life LiveUnder(PackLoad load, double everySeconds) {
  // The pack is held by pointer so that it stays at one address while the returned Life is moved.
  Life life{std::make_unique<LivePack>(load), {}};
  LivePack* pack = life.pack.get();
  std::vector<Reading>& readings = life.readings;
  // One PackValues, seeded from the Bq9000's values, is refreshed in place at each step. Refresh
  // takes microseconds, so t = 10 s is passed as 10000000.
  PackValues values = PackValuesFor(GaugeFamily::Bq9000);
  double endedAt = -1;
  for (double t = 0; t < 6 * 3600; t += everySeconds) {
    pack->Refresh(static_cast<uint64_t>(t * 1e6), values);
    readings.push_back({t, values.words});
    if (pack->Ended() && endedAt < 0) endedAt = t;
    // The run stops 60 s after the first step that reports Ended, or at six hours, whichever comes
    // first.
    if (endedAt >= 0 && t > endedAt + 60) break;
  }
  return life;
}

TEST(PackLoadSetting, AcceptsOnlyALoadInRange) {
  struct Case {
    const char* value;
    bool ok;
  };
  // Loads are lowercase "discharge" or "charge" with 1 to 10000 mA. A refusal names the whole
  // setting, for example "BRENNOLT_SIM_LOAD=charge:10001".
  const Case cases[] = {
      {"discharge:2000", true},
      {"charge:1", true},
      {"charge:10000", true},
      {"discharge:0", false},
      {"charge:10001", false},
      {"discharge:", false},
      {"discharge:-5", false},
      {"discharge:2A", false},
      {"idle:100", false},
      {"Discharge:10", false},
      {"discharge:99999999999", false},
  };
  for (const Case& c : cases) {
    const BenchSettingsResult parsed = ParseBenchSettings({{"BRENNOLT_SIM_LOAD", c.value}});
    EXPECT_EQ(parsed.ok, c.ok) << c.value;
    if (!c.ok) {
      EXPECT_EQ(parsed.refused, std::string("BRENNOLT_SIM_LOAD=") + c.value);
    }
  }
  const auto load = ParseBenchSettings({{"BRENNOLT_SIM_LOAD", "charge:1500"}}).settings.load;
  ASSERT_TRUE(load.has_value());
  EXPECT_EQ(load->kind, PackLoad::Kind::Charge);
  EXPECT_EQ(load->milliamps, 1500u);
  // With no setting, no load is configured.
  EXPECT_FALSE(ParseBenchSettings({}).settings.load.has_value());
}

TEST(PackLoad, FullDischargeFromChargedToEmpty) {
  const Life life = LiveUnder({PackLoad::Kind::Discharge, 2000}, 10);
  const std::vector<Reading>& run = life.readings;
  const LivePack* pack = life.pack.get();
  const Reading& first = run.front();
  EXPECT_TRUE(first.words.at(0x16) & kFullyCharged);
  EXPECT_FALSE(first.words.at(0x16) & kFullyDischarged);
  EXPECT_EQ(first.words.at(0x0D), 100);
  EXPECT_EQ(Signed(first.words.at(0x0A)), -2000);

  // Empty after about two hours of 2 A out of a 4.1 Ah pack.
  auto end = std::find_if(run.begin(), run.end(),
                          [](const Reading& r) { return r.words.at(0x16) & kFullyDischarged; });
  ASSERT_NE(end, run.end());
  EXPECT_GT(end->seconds, 1.9 * 3600);
  EXPECT_LT(end->seconds, 2.1 * 3600);
  EXPECT_TRUE(end->words.at(0x16) & kTerminateDischarge);
  EXPECT_EQ(end->words.at(0x0A), 0);
  EXPECT_EQ(end->words.at(0x0D), 0);
  EXPECT_EQ(end->words.at(0x0F), 0);
  EXPECT_LE(end->Cell(3) - 0, 3200);  // the weak cell ended it, rested a little since

  const Reading* previous = nullptr;
  for (const Reading& r : run) {
    const auto& w = r.words;
    EXPECT_EQ(w.at(0x09), r.Cell(1) + r.Cell(2) + r.Cell(3) + r.Cell(4)) << r.seconds;
    // A tolerance of 0.51 allows only rounding between the percentage and remaining/full capacity.
    EXPECT_NEAR(w.at(0x0D), w.at(0x0F) * 100.0 / w.at(0x10), 0.51) << r.seconds;
    EXPECT_TRUE(w.at(0x16) & kDischarging);
    for (int cell = 1; cell <= 4; ++cell) {
      EXPECT_GE(r.Cell(cell), 2800);
      EXPECT_LE(r.Cell(cell), 4200);
    }
    // Monotonic checks stop at the end, since afterwards the pack only rests.
    if (previous != nullptr && r.seconds <= end->seconds) {
      EXPECT_LE(w.at(0x0D), previous->words.at(0x0D));
      EXPECT_LE(w.at(0x0F), previous->words.at(0x0F));
      // The average follows the current from where it stands.
      EXPECT_LE(Signed(w.at(0x0B)), 0);
    }
    previous = &r;
  }
  // The weak cell's spread grows toward empty; the pack warms under the load.
  const Reading& late = *(end - 1);
  EXPECT_LT(first.Spread(), 40);
  EXPECT_GT(late.Spread(), 100);
  EXPECT_GT(late.words.at(0x08), first.words.at(0x08) + 30);  // more than 3 K warmer
  // What the bench counted it delivered is the current times the time it flowed.
  EXPECT_NEAR(pack->DeliveredMah(), 2000.0 * end->seconds / 3600, 2000.0 * 10 / 3600);
  // The ratio of mWh to mAh is the mean pack voltage, which must lie between 13 V and 16 V.
  EXPECT_GT(pack->DeliveredMwh(), pack->DeliveredMah() * 13.0);
  EXPECT_LT(pack->DeliveredMwh(), pack->DeliveredMah() * 16.0);
}

TEST(PackLoad, ChargeFromEmptyTapersToFull) {
  const Life life = LiveUnder({PackLoad::Kind::Charge, 2200}, 10);
  const std::vector<Reading>& run = life.readings;
  const LivePack* pack = life.pack.get();
  EXPECT_TRUE(run.front().words.at(0x16) & kFullyDischarged);
  EXPECT_FALSE(run.front().words.at(0x16) & kDischarging);
  EXPECT_EQ(Signed(run.front().words.at(0x0A)), 2200);
  auto end = std::find_if(run.begin(), run.end(),
                          [](const Reading& r) { return r.words.at(0x16) & kFullyCharged; });
  ASSERT_NE(end, run.end());
  EXPECT_TRUE(end->words.at(0x16) & kTerminateCharge);
  EXPECT_EQ(end->words.at(0x0A), 0);
  EXPECT_EQ(end->words.at(0x0D), 100);
  EXPECT_FALSE(end->words.at(0x16) & kFullyDischarged);
  // Constant voltage at the end: the current has fallen well below the charger's setting.
  const Reading& beforeEnd = *(end - 1);
  EXPECT_GT(Signed(beforeEnd.words.at(0x0A)), 0);
  EXPECT_LT(Signed(beforeEnd.words.at(0x0A)), 1000);
  for (const Reading& r : run) {
    for (int cell = 1; cell <= 4; ++cell) EXPECT_LE(r.Cell(cell), 4200) << r.seconds;
  }
  // Charge counts as negative delivery, so a near-full charge of the pack comes out below -3900.
  EXPECT_LT(pack->DeliveredMah(), -3900);
}

// Through the gauge model on the bench's virtual clock: the firmware's registers move with
// the time, the cell block agrees with the cell registers, and a pack without a load keeps
// the fixed readings.
TEST(PackLoad, GaugeAnswersFollowTheBenchClock) {
  clk::UseVirtual(true);
  auto gauge = MakeGauge(GaugeFamily::Bq9000, GaugeRunMode::Firmware, {});
  auto fixed = MakeGauge(GaugeFamily::Bq9000, GaugeRunMode::Firmware, {});
  LivePack pack({PackLoad::Kind::Discharge, 4000});
  gauge->AttachLoad(&pack);
  auto word = [](GaugeModel& g, uint8_t command) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(g.WriteRead(kGaugeAddress, {command}, 2, out));
    return static_cast<uint16_t>(out[0] | (out[1] << 8));
  };
  const uint16_t startMv = word(*gauge, 0x09);
  const uint16_t fixedMv = word(*fixed, 0x09);
  Sleep(1800 * 1000);
  EXPECT_LT(word(*gauge, 0x09), startMv - 200);
  EXPECT_EQ(word(*gauge, 0x0D), 51);  // 2 Ah of 4.12 Ah gone
  // The gauge with no load attached keeps its fixed voltage across the same half hour.
  EXPECT_EQ(word(*fixed, 0x09), fixedMv);
  std::vector<uint8_t> block;
  ASSERT_TRUE(gauge->WriteRead(kGaugeAddress, {0x23}, 15, block));
  for (int cell = 1; cell <= 4; ++cell) {
    // The block holds cell 4 first, at offset 5, so cell n starts at 5 + (4 - n) * 2; cell 1 is at
    // 11.
    const size_t at = 5 + static_cast<size_t>(4 - cell) * 2;
    EXPECT_EQ(block[at] | (block[at + 1] << 8), word(*gauge, static_cast<uint8_t>(0x40 - cell)));
  }
  EXPECT_NEAR(pack.DeliveredMah(), 2000, 1);
  clk::UseVirtual(false);
}

}  // namespace
