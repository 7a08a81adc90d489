// The monitor in this process over the simulated bridge and a pack under load, on the virtual
// clock: the schedule, the integration against what the pack delivered, the stops, a lost
// bridge and a log that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/session.h"
#include "gauge/monitor.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/hidsmbus.h"
#include "sim/bench_bus.h"
#include "sim/chaos_plan.h"
#include "sim/cp2112_sim.h"
#include "sim/gauge_pack.h"
#include "sim/pack_load.h"
#include "sim/sim_transport.h"
#include "smbus/link.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A bq9000 pack in firmware behind the simulated bridge, opened and configured as the program
// does it, with the program's screens going to a file.
class Bench {
 public:
  explicit Bench(std::optional<PackLoad> load, bool timing = false) {
    clk::UseVirtual(true);
    char dir[] = "/tmp/brennolt-monitor-XXXXXX";
    dir_ = mkdtemp(dir);
    screen_ = std::fopen((dir_ + "/screen").c_str(), "w+");
    con::SetStreams(screen_, screen_, nullptr);
    gauge_ = MakeGauge(GaugeFamily::Bq9000, GaugeRunMode::Firmware, {});
    if (load) {
      pack_ = std::make_unique<LivePack>(*load);
      gauge_->AttachLoad(pack_.get());
    }
    bus_ = std::make_unique<BenchBus>(gauge_.get(), "");
    bridge_ = std::make_unique<SimCp2112>(bus_.get());
    bridge_->RecordHostReports(false);
    bridge_->UseTimingModel(timing);
    transport_ = std::make_unique<SimHidTransport>(bridge_.get());
    SetSimTransport(transport_.get());
    ResetGaugeSession();
    opened_ = HidSmbus_Open(&session.deviceHandle, 0, 0x10C4, 0xEA90) == HID_SMBUS_SUCCESS &&
              ApplyLinkSettings();
  }
  ~Bench() {
    HidSmbus_Close(session.deviceHandle);
    SetSimTransport(nullptr);
    con::SetStreams(nullptr, nullptr, nullptr);
    std::fclose(screen_);
    clk::UseVirtual(false);
    std::system(("rm -rf " + dir_).c_str());
  }

  bool Opened() const { return opened_; }
  SimCp2112& Bridge() { return *bridge_; }
  LivePack* Pack() { return pack_.get(); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The monitor with its CSV log in "log.csv"; the log's text in csv.
  MonitorReport Run(MonitorOptions options, std::string* csv = nullptr) {
    const PackIdentity identity = ReadPackIdentity();
    options.check = ChooseReadCheck();
    RowFile log;
    std::string error;
    EXPECT_TRUE(log.Open(Path("log.csv"), true, error)) << error;
    EXPECT_TRUE(log.Write(CsvHeader(identity.Unit()), error)) << error;
    MonitorOutputs outputs;
    outputs.csv = &log;
    MonitorReport report = RunMonitor(options, identity, outputs);
    log.Close(error);
    if (csv != nullptr) *csv = ReadText(Path("log.csv"));
    return report;
  }

 private:
  std::string dir_;
  FILE* screen_ = nullptr;
  std::unique_ptr<GaugeModel> gauge_;
  std::unique_ptr<LivePack> pack_;
  std::unique_ptr<BenchBus> bus_;
  std::unique_ptr<SimCp2112> bridge_;
  std::unique_ptr<SimHidTransport> transport_;
  bool opened_ = false;
};

MonitorLog Parse(const std::string& csv) {
  MonitorLog log;
  std::string error;
  EXPECT_TRUE(ParseMonitorLog(csv, log, error)) << error;
  return log;
}

MonitorStop Until(const char* text) {
  const auto stop = ParseMonitorStop(text);
  EXPECT_TRUE(stop.has_value()) << text;
  return stop.value_or(MonitorStop{});
}

// The capacity test: charged to discharged at 2 A, sampled every second on the timing model.
TEST(MonitorOnBench, FullDischargeIntegratesWhatThePackDelivered) {
  Bench bench(PackLoad{PackLoad::Kind::Discharge, 2000}, true);
  ASSERT_TRUE(bench.Opened());
  MonitorOptions options;
  options.until = {Until("discharged")};
  std::string csv;
  const MonitorReport report = bench.Run(options, &csv);

  EXPECT_EQ(report.end, MonitorEnd::Condition);
  EXPECT_EQ(report.ExitCode(), 0);
  EXPECT_EQ(report.missed, 0u);
  EXPECT_EQ(report.failed, 0u);
  EXPECT_LE(report.firstSampleMs, 100u);  // the timing model's cost of one sample
  const MonitorLog log = Parse(csv);
  ASSERT_EQ(log.samples.size(), report.taken);
  ASSERT_GT(log.samples.size(), 7000u);
  // No drift: sample k starts at k seconds to the millisecond.
  for (size_t k = 0; k < log.samples.size(); ++k) {
    ASSERT_DOUBLE_EQ(log.samples[k].elapsedS, static_cast<double>(k)) << k;
  }
  EXPECT_EQ(*log.samples.front().batteryStatus & 0x0020, 0x0020);
  EXPECT_EQ(*log.samples.back().batteryStatus & 0x0010, 0x0010);
  EXPECT_EQ(log.samples.back().currentMa, 0);

  const double delivered = bench.Pack()->DeliveredMah();
  EXPECT_NEAR(-log.samples.back().chargeMah, delivered, delivered * 0.01);
  EXPECT_NEAR(-report.figures.chargeMah, delivered, delivered * 0.01);
  ASSERT_TRUE(report.measuredCapacity.has_value());
  EXPECT_NEAR(*report.measuredCapacity, delivered, delivered * 0.01);
  EXPECT_EQ(report.fullChargeAtStart, 4120);
  EXPECT_NEAR(-report.figures.energyMwh, bench.Pack()->DeliveredMwh(),
              bench.Pack()->DeliveredMwh() * 0.01);
  EXPECT_GT(*report.figures.largestSpreadMv, 100);
  EXPECT_EQ(report.figures.firstRsocPct, 100);
  EXPECT_EQ(report.figures.lastRsocPct, 0);

  // The summary says it in words, and the same figures as JSON.
  FILE* text = std::tmpfile();
  PrintMonitorSummary(report, text);
  std::rewind(text);
  char buffer[4096] = {};
  buffer[std::fread(buffer, 1, sizeof buffer - 1, text)] = '\0';
  std::fclose(text);
  const std::string summary = buffer;
  EXPECT_NE(summary.find("--until discharged met"), std::string::npos) << summary;
  EXPECT_NE(summary.find("% of FullChargeCapacity (4120 mAh)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("% of DesignCapacity (4400 mAh)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("SANYO AS07B41 LION, serial 1A2B, made 2019-07-23"), std::string::npos);
  const std::string json = MonitorSummaryJson(report).dump(2);
  EXPECT_NE(json.find("\"stopped\": \"condition\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"of_design_pct\""), std::string::npos) << json;
}

// Each stop ends the run on the first sample that meets it, and never on a value not read.
TEST(MonitorOnBench, StopConditionsAndDuration) {
  const struct {
    const char* until;
    PackLoad load;
    std::function<bool(const MonitorSample&)> met;
  } cases[] = {
      {"voltage<15000",
       {PackLoad::Kind::Discharge, 4000},
       [](const MonitorSample& s) { return *s.voltageMv < 15000; }},
      {"cell<3700",
       {PackLoad::Kind::Discharge, 4000},
       [](const MonitorSample& s) { return *s.LowestCellMv() < 3700; }},
      {"rsoc<=90",
       {PackLoad::Kind::Discharge, 4000},
       [](const MonitorSample& s) { return *s.rsocPct <= 90; }},
      {"charged",
       {PackLoad::Kind::Charge, 4000},
       [](const MonitorSample& s) { return (*s.batteryStatus & 0x0020) != 0; }},
  };
  for (const auto& c : cases) {
    Bench bench(c.load);
    MonitorOptions options;
    options.intervalMs = 5000;
    options.until = {Until(c.until)};
    std::string csv;
    const MonitorReport report = bench.Run(options, &csv);
    EXPECT_EQ(report.end, MonitorEnd::Condition) << c.until;
    const MonitorLog log = Parse(csv);
    ASSERT_GE(log.samples.size(), 2u) << c.until;
    EXPECT_TRUE(c.met(log.samples.back())) << c.until;
    for (size_t i = 0; i + 1 < log.samples.size(); ++i) {
      EXPECT_FALSE(c.met(log.samples[i])) << c.until << " row " << i;
    }
  }

  Bench bench(PackLoad{PackLoad::Kind::Discharge, 1000});
  MonitorOptions options;
  options.durationMs = 90'000;
  options.intervalMs = 1000;
  const uint64_t before = clk::NowMs();
  std::string csv;
  const MonitorReport report = bench.Run(options, &csv);
  EXPECT_EQ(report.end, MonitorEnd::Duration);
  EXPECT_EQ(Parse(csv).samples.size(), 90u);  // at 0 to 89 s
  EXPECT_GE(clk::NowMs() - before, 90'000u);
  EXPECT_NEAR(report.figures.durationS, 90, 0.2);
}

// A sample that cannot start on its tick is missed and counted, and the schedule keeps its
// grid; an interval shorter than a sample is refused after the first one.
TEST(MonitorOnBench, LateSamplesAreMissedWithoutDrift) {
  MonitorOptions options;
  std::string csv;
  {
    Bench bench(PackLoad{PackLoad::Kind::Discharge, 1000}, true);
    // The bridge stalls for 2.5 s at one transfer of the 20th sample.
    uint64_t requests = 0;
    bench.Bridge().SetRequestHook([&requests] {
      if (++requests == 12 + 12 * 19 + 5) clk::Wait(2500);
      return true;
    });
    options.intervalMs = 1000;
    options.durationMs = 40'000;
    const MonitorReport report = bench.Run(options, &csv);
    EXPECT_EQ(report.missed, 2u);
    const MonitorLog log = Parse(csv);
    EXPECT_EQ(log.samples.size(), 38u);
    for (const MonitorSample& s : log.samples) {
      EXPECT_DOUBLE_EQ(s.elapsedS, std::round(s.elapsedS)) << "off the grid";
    }
  }

  Bench fast(PackLoad{PackLoad::Kind::Discharge, 1000}, true);
  options.intervalMs = 20;
  const MonitorReport refused = fast.Run(options, &csv);
  EXPECT_EQ(refused.end, MonitorEnd::IntervalTooShort);
  EXPECT_EQ(refused.ExitCode(), 2);
  EXPECT_NE(refused.why.find("shorter than one sample takes"), std::string::npos);
}

// The bridge goes away in the middle of a sample: every earlier sample stays in the log, the
// one cut short has empty fields from the lost read on, and the run ends with exit code 1.
TEST(MonitorOnBench, LostBridgeKeepsEverySampleSoFar) {
  Bench bench(PackLoad{PackLoad::Kind::Discharge, 1000});
  MonitorOptions options;
  options.intervalMs = 1000;
  // Identity: three texts of two reads each and five words; the check for PEC; then 12 reads
  // a sample.
  bench.Bridge().SetRequestHook(UnplugAfter(11 + 1 + 12 * 30 + 6));
  std::string csv;
  const MonitorReport report = bench.Run(options, &csv);
  EXPECT_EQ(report.end, MonitorEnd::BridgeLost);
  EXPECT_EQ(report.ExitCode(), 1);
  EXPECT_NE(report.why.find("HID_SMBUS_DEVICE_IO_FAILED"), std::string::npos) << report.why;
  const MonitorLog log = Parse(csv);
  ASSERT_EQ(log.samples.size(), 31u);
  EXPECT_EQ(report.taken, 31u);
  EXPECT_EQ(report.failed, 1u);
  const MonitorSample& cut = log.samples.back();
  EXPECT_TRUE(cut.remaining.has_value());  // the 6th read went through
  EXPECT_FALSE(cut.fullCharge.has_value());
  EXPECT_FALSE(cut.batteryStatus.has_value());
  EXPECT_FALSE(cut.cellMv[3].has_value());
  EXPECT_EQ(csv.back(), '\n');
}

// Ctrl+C during the run: the monitor notices it between samples and ends cleanly.
TEST(MonitorOnBench, InterruptEndsCleanly) {
  Bench bench(PackLoad{PackLoad::Kind::Discharge, 1000});
  uint64_t requests = 0;
  bench.Bridge().SetRequestHook([&requests] {
    if (++requests == 12 + 12 * 5 + 3) raise(SIGINT);
    return true;
  });
  MonitorOptions options;
  std::string csv;
  const MonitorReport report = bench.Run(options, &csv);
  EXPECT_EQ(report.end, MonitorEnd::Interrupted);
  EXPECT_EQ(report.ExitCode(), 0);
  EXPECT_EQ(Parse(csv).samples.size(), 6u);
}

// A log on a file system that refuses to grow: one clear reason, exit code 1, and the file
// ends on its last complete row.
TEST(MonitorOnBench, FullLogEndsOnACompleteRow) {
  Bench bench(PackLoad{PackLoad::Kind::Discharge, 1000});
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = 3000;  // the header and a few rows
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  MonitorOptions options;
  std::string csv;
  const MonitorReport report = bench.Run(options, &csv);
  setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(report.end, MonitorEnd::LogFailed);
  EXPECT_EQ(report.ExitCode(), 1);
  EXPECT_NE(report.why.find("log.csv: File too large"), std::string::npos) << report.why;
  EXPECT_LE(csv.size(), 3000u);
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv.back(), '\n');
  const MonitorLog log = Parse(csv);
  EXPECT_EQ(log.samples.size() + 1, report.taken);  // the last sample did not fit
}

// A misbehaving bridge and bus under the monitor (lost, short and flipped read data, failed
// and late transfers, a bridge that goes): every value in the log is the pack's own, or the
// field is empty. The pack under a steady 1 A load makes each field checkable exactly or
// against its neighbours.
TEST(MonitorOnBench, ChaosGivesEmptyFieldsNeverWrongValues) {
  uint64_t flipped = 0;
  size_t rows = 0;
  size_t empty = 0;
  for (uint64_t seed : {11u, 12u, 13u, 14u}) {
    Bench bench(PackLoad{PackLoad::Kind::Discharge, 1000});
    ChaosPlan chaos(seed, 15);
    bench.Bridge().SetChaos(&chaos);
    MonitorOptions options;
    options.intervalMs = 5000;
    options.durationMs = 3'600'000;
    std::string csv;
    const MonitorReport report = bench.Run(options, &csv);
    flipped += chaos.Injected()[static_cast<size_t>(ChaosFault::ReadDataFlipped)];
    const MonitorLog log = Parse(csv);
    ASSERT_EQ(log.samples.size(), report.taken) << seed;
    std::optional<int> rsoc, remaining, cells[4];
    std::optional<double> temperature;
    for (const MonitorSample& s : log.samples) {
      ++rows;
      const std::string where =
          "seed " + std::to_string(seed) + " at " + std::to_string(s.elapsedS) + " s";
      EXPECT_EQ(s.currentMa.value_or(-1000), -1000) << where;
      EXPECT_EQ(s.averageCurrentMa.value_or(-1000), -1000) << where;
      EXPECT_EQ(s.fullCharge.value_or(4120), 4120) << where;
      if (s.batteryStatus) {
        EXPECT_TRUE(*s.batteryStatus == 0x00E0 || *s.batteryStatus == 0x00C0) << where;
      }
      if (s.voltageMv && s.CellSpreadMv()) {
        // Read a few milliseconds (or a late status answer) apart: the pack may have moved.
        EXPECT_NEAR(*s.voltageMv, *s.cellMv[0] + *s.cellMv[1] + *s.cellMv[2] + *s.cellMv[3], 3)
            << where;
      }
      if (s.rsocPct && s.remaining) {
        EXPECT_NEAR(*s.rsocPct, *s.remaining * 100.0 / 4120, 1.0) << where;
      }
      // Against the last value read of the same field: the pack moves slowly and one way.
      if (s.rsocPct && rsoc) {
        EXPECT_TRUE(*s.rsocPct <= *rsoc && *s.rsocPct >= *rsoc - 1) << where;
      }
      if (s.remaining && remaining) {
        EXPECT_TRUE(*s.remaining <= *remaining && *s.remaining >= *remaining - 10) << where;
      }
      if (s.temperatureC && temperature) {
        EXPECT_GE(*s.temperatureC, *temperature - 0.001) << where;
        EXPECT_LE(*s.temperatureC, *temperature + 1.0) << where;
      }
      for (int c = 0; c < 4; ++c) {
        if (s.cellMv[c] && cells[c]) {
          EXPECT_TRUE(*s.cellMv[c] <= *cells[c] + 1 && *s.cellMv[c] >= *cells[c] - 30) << where;
        }
        if (s.cellMv[c]) cells[c] = s.cellMv[c];
        if (!s.cellMv[c]) ++empty;
      }
      if (s.rsocPct) rsoc = s.rsocPct;
      if (s.remaining) remaining = s.remaining;
      if (s.temperatureC) temperature = s.temperatureC;
    }
  }
  // The campaign did turn bits over, and did leave fields empty.
  EXPECT_GT(flipped, 0u);
  EXPECT_GT(rows, 300u);
  EXPECT_GT(empty, 0u);
}

}  // namespace
