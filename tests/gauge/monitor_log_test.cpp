/*
 * Tests the monitor's log and plot code. Samples are written as CSV rows under a header that names
 * the capacity unit, and ParseMonitorLog reads them back. ChargeIntegrator adds running charge and
 * energy into each sample it is given. RunFigures keeps the extremes of a run and when they
 * happened. RoundTicks, ThinPoints and PlotSvg turn a MonitorLog into one SVG document. FullSample
 * builds a sample with every read present, and tests reset single optionals of it to stand for
 * failed reads.
 */
#include "gauge/monitor_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "gauge/monitor_plot.h"

namespace {

// unixMs follows elapsed, so FullSample(1.5) gets 1'800'000'001'500, whose millisecond part is the
// ".500" the row test expects in the local timestamp.
MonitorSample FullSample(double elapsed) {
  MonitorSample s;
  s.unixMs = 1'800'000'000'000 + static_cast<int64_t>(elapsed * 1000);
  s.elapsedS = elapsed;
  s.voltageMv = 16296;
  s.currentMa = -2000;
  s.averageCurrentMa = -1987;
  s.temperatureC = 25.05;
  s.rsocPct = 100;
  s.remaining = 4120;
  s.fullCharge = 4120;
  s.cellMv[0] = 4086;
  s.cellMv[1] = 4078;
  s.cellMv[2] = 4050;
  s.cellMv[3] = 4082;
  s.batteryStatus = 0x00E0;
  // Written with three decimals, so the row shows -0.556 and parsing gives back -0.556, not
  // -0.5556.
  s.chargeMah = -0.5556;
  s.energyMwh = -9.05;
  return s;
}

TEST(MonitorCsv, HeaderNamesTheCapacityUnit) {
  // The mAh header is checked whole, 16 columns in order; the 10 mWh unit is checked only by the
  // names of the two capacity columns.
  EXPECT_EQ(CsvHeader(CapacityUnit::MilliampHours),
            "time,elapsed_s,voltage_mv,current_ma,average_current_ma,temperature_c,rsoc_pct,"
            "remaining_mah,full_charge_mah,cell1_mv,cell2_mv,cell3_mv,cell4_mv,battery_status,"
            "charge_mah,energy_mwh\n");
  const std::string power = CsvHeader(CapacityUnit::TenMilliwattHours);
  EXPECT_NE(power.find(",remaining_10mwh,full_charge_10mwh,"), std::string::npos);
}

TEST(MonitorCsv, RowHoldsEveryValueAndEmptyFieldsForFailedReads) {
  // The time is local with an offset, elapsed has three decimals, temperature two, and the status
  // is "0x" with four upper-case hex digits.
  const std::string row = CsvRow(FullSample(1.5));
  EXPECT_TRUE(std::regex_match(
      row, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.500[+-]\d\d:\d\d,1\.500,16296,-2000,)"
                      R"(-1987,25\.05,100,4120,4120,4086,4078,4050,4082,0x00E0,-0\.556,)"
                      R"(-9\.050\n)")))
      << row;

  // A failed read leaves its field empty between commas instead of dropping the column, so every
  // column keeps its place: ",2.000,,-2000" is the missing voltage.
  MonitorSample failed = FullSample(2);
  failed.voltageMv.reset();
  failed.temperatureC.reset();
  failed.cellMv[2].reset();
  failed.batteryStatus.reset();
  const std::string partial = CsvRow(failed);
  EXPECT_NE(partial.find(",2.000,,-2000,-1987,,100,4120,4120,4086,4078,,4082,,"), std::string::npos)
      << partial;
}

TEST(MonitorCsv, ParsesItsOwnRowsBack) {
  std::string text = CsvHeader(CapacityUnit::TenMilliwattHours);
  MonitorSample partial = FullSample(1);
  partial.currentMa.reset();
  partial.cellMv[3].reset();
  text += CsvRow(FullSample(0)) + CsvRow(partial);
  MonitorLog log;
  std::string error;
  ASSERT_TRUE(ParseMonitorLog(text, log, error)) << error;
  EXPECT_EQ(log.unit, CapacityUnit::TenMilliwattHours);
  ASSERT_EQ(log.samples.size(), 2u);
  const MonitorSample& a = log.samples[0];
  EXPECT_EQ(a.voltageMv, 16296);
  EXPECT_EQ(a.currentMa, -2000);
  EXPECT_DOUBLE_EQ(*a.temperatureC, 25.05);
  EXPECT_EQ(a.cellMv[2], 4050);
  EXPECT_EQ(a.batteryStatus, 0x00E0);
  EXPECT_NEAR(a.chargeMah, -0.556, 1e-9);
  EXPECT_FALSE(log.samples[1].currentMa.has_value());
  EXPECT_FALSE(log.samples[1].cellMv[3].has_value());
  EXPECT_EQ(log.samples[1].cellMv[2], 4050);
  // The parse also records a start time from what it read.
  EXPECT_FALSE(log.startTime.empty());
}

TEST(MonitorCsv, RefusesWhatIsNotAMonitorLog) {
  const std::string header = CsvHeader(CapacityUnit::MilliampHours);
  const std::string good = CsvRow(FullSample(0));
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {"a,b,c\n" + good, "line 1"},
      {header + good + "1,2,3\n", "line 3"},  // too few fields
      {header + std::regex_replace(good, std::regex(",16296,"), ",16x96,"), "line 2"},
      {header + std::regex_replace(good, std::regex("0x00E0"), "00E0"), "line 2"},
      {header + std::regex_replace(good, std::regex(",0\\.000,"), ",,"), "line 2"},
  };
  // Each case gets a fresh log and error string, so one failure cannot leak into the next.
  for (const auto& c : cases) {
    MonitorLog log;
    std::string error;
    EXPECT_FALSE(ParseMonitorLog(c.text, log, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Trapezoids: exact for a current that changes linearly; a sample without a current adds
// nothing and the next trapezoid spans the gap.
TEST(MonitorIntegration, TrapezoidsOverCurrentAndPower) {
  // One reading a second at -1000 mA for 3600 s gives -1000 mAh, and at 15 V gives -15000 mWh. Add
  // writes the running totals into the sample passed to it, so s holds the totals after the last
  // Add.
  ChargeIntegrator constant;
  MonitorSample s;
  for (int t = 0; t <= 3600; ++t) {
    s = MonitorSample{};
    s.elapsedS = t;
    s.currentMa = -1000;
    s.voltageMv = 15000;
    constant.Add(s);
  }
  EXPECT_NEAR(s.chargeMah, -1000, 1e-6);
  EXPECT_NEAR(s.energyMwh, -15000, 1e-6);

  // One reading every 10 s; the reads at t = 300, 900, … fail. The integral of t mA over 3600 s is
  // 3600 × 3600 / 2 / 3600 = 1800 mAh, and it stays exact because the current is linear across
  // each gap.
  ChargeIntegrator ramp;  // 0 to 3600 mA over an hour: 1800 mAh
  for (int t = 0; t <= 3600; t += 10) {
    s = MonitorSample{};
    s.elapsedS = t;
    if (t % 600 != 300) s.currentMa = t;  // every tenth minute's read fails
    ramp.Add(s);
    if (!s.currentMa) {
      EXPECT_GT(s.chargeMah, 0);  // carried, not reset
    }
  }
  EXPECT_NEAR(s.chargeMah, 1800, 1e-6);
  EXPECT_NEAR(s.energyMwh, 0, 1e-9);  // no voltage read: no energy
}

// Voltages 16000, 15900, none, 15700 and 15600 give 16000 and 15600. Cell 3 falls 30 mV a step,
// reaching 3930 at 4 s. The spread is largest at 3 s, 4086 - 3960 = 126, because the sample at 4 s
// lacks cell 2 and counts for no spread.
TEST(MonitorFigures, LowestHighestAndWhen) {
  RunFigures figures;
  for (int t = 0; t < 5; ++t) {
    MonitorSample s = FullSample(t);
    s.voltageMv = 16000 - t * 100;
    s.cellMv[2] = 4050 - t * 30;
    s.rsocPct = 100 - t;
    if (t == 2) s.voltageMv.reset();
    if (t == 4) s.cellMv[1].reset();  // no spread from a sample with a cell missing
    figures.Add(s);
  }
  EXPECT_EQ(figures.samples, 5u);
  EXPECT_EQ(figures.firstRsocPct, 100);
  EXPECT_EQ(figures.lastRsocPct, 96);
  EXPECT_EQ(figures.highestVoltageMv, 16000);
  EXPECT_EQ(figures.lowestVoltageMv, 15600);
  EXPECT_EQ(figures.lowestCellMv, 3930);
  EXPECT_DOUBLE_EQ(figures.lowestCellAtS, 4);
  EXPECT_EQ(figures.largestSpreadMv, 4086 - 3960);
  EXPECT_DOUBLE_EQ(figures.largestSpreadAtS, 3);
}

// Each case shows ticks that are multiples of a round step and reach from at or below low to at or
// above high. The count is a target: here it yields 5 to 7 ticks. An empty range such as
// 25.05..25.05 still gets a spread of ticks around it.
TEST(MonitorPlot, RoundTicks) {
  const struct {
    double low, high;
    int count;
    std::vector<double> ticks;
  } cases[] = {
      {0, 7.3, 4, {0, 2, 4, 6, 8}},
      {12.9, 16.4, 4, {12, 13, 14, 15, 16, 17}},
      {-2.1, 0, 4, {-2.5, -2, -1.5, -1, -0.5, 0}},
      {25.05, 25.05, 4, {23.5, 24, 24.5, 25, 25.5, 26, 26.5}},
      {0, 100, 4, {0, 20, 40, 60, 80, 100}},
  };
  for (const auto& c : cases) {
    const std::vector<double> ticks = RoundTicks(c.low, c.high, c.count);
    ASSERT_EQ(ticks.size(), c.ticks.size()) << c.low << ".." << c.high;
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9);
  }
}

// 30000 points are cut to at most kPlotPointsPerLine and at least half of that. The spikes one
// sample wide at 777 and 12345 must survive. At least one point without y must remain inside the
// failed run so the line breaks there, and x must never go backwards.
TEST(MonitorPlot, ThinningKeepsEachBucketsExtremesAndGaps) {
  std::vector<PlotPoint> points;
  for (int i = 0; i < 30000; ++i) {
    std::optional<double> y = std::sin(i / 500.0);
    if (i == 12345) y = 9.0;  // a spike one sample wide
    if (i == 777) y = -9.0;
    if (i >= 20000 && i < 20100) y.reset();  // a run of failed reads
    points.push_back({static_cast<double>(i), y});
  }
  const std::vector<PlotPoint> thin = ThinPoints(points, kPlotPointsPerLine);
  EXPECT_LE(thin.size(), kPlotPointsPerLine);
  EXPECT_GE(thin.size(), kPlotPointsPerLine / 2);
  auto has = [&](double x, double y) {
    for (const PlotPoint& p : thin) {
      if (p.x == x && p.y && *p.y == y) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(12345, 9.0));
  EXPECT_TRUE(has(777, -9.0));
  bool gap = false;
  for (size_t i = 1; i < thin.size(); ++i) {
    EXPECT_GE(thin[i].x, thin[i - 1].x);
    gap = gap || (!thin[i].y && thin[i].x >= 20000 && thin[i].x < 20100);
  }
  EXPECT_TRUE(gap);
  // A short log is drawn whole.
  EXPECT_EQ(ThinPoints({points.begin(), points.begin() + 50}, kPlotPointsPerLine).size(), 50u);
}

// 100 samples a minute apart end at 99 × 60 = 5940 s, which is the "duration 1:39:00". The title's
// <, > and & must be escaped, and its lone non-ASCII byte must come out as two-byte UTF-8.
TEST(MonitorPlot, SelfContainedDocumentWithTitleAndPanels) {
  MonitorLog log;
  for (int t = 0; t < 100; ++t) log.samples.push_back(FullSample(t * 60));
  log.samples[50].voltageMv.reset();
  const std::string svg = PlotSvg(log, "SANYO AS07B41 <LION> & co \xE9");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("SANYO AS07B41 &lt;LION&gt; &amp; co \xC3\xA9"), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("href"), std::string::npos);
  EXPECT_EQ(svg.find("url("), std::string::npos);
  size_t panels = 0;
  for (size_t at = svg.find("class=\"panel\""); at != std::string::npos;
       at = svg.find("class=\"panel\"", at + 1)) {
    ++panels;
  }
  EXPECT_EQ(panels, 5u);
  for (const char* label :
       {"Pack voltage (V)", "Cell voltages (V)", "Current (A)", "State of charge (%)",
        "Temperature (\xC2\xB0"
        "C)",
        "time (min)", "cell 4", "duration 1:39:00"}) {
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
  // The failed read breaks the pack's line in two.
  const size_t pack = svg.find("class=\"line\"");
  // The first "line" element is the pack voltage. Each 'M' up to its "/>" starts a subpath, and
  // sample 50's missing voltage splits the path into two.
  const size_t end = svg.find("/>", pack);
  int moves = 0;
  for (size_t at = svg.find('M', pack); at < end; at = svg.find('M', at + 1)) ++moves;
  EXPECT_EQ(moves, 2);
}

}  // namespace
