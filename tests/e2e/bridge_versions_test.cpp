// The device version of the CP2112 under whole sessions: versions 1, 2 and 3 give the same
// screens and files, except the battery report in a Boot ROM behind version 1, whose reads
// would reach the Boot ROM without a repeated start; the report refuses there, and would
// have started the gauge's firmware without that refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "sim/bench_bus.h"
#include "sim/cp2112_sim.h"
#include "sim/gauge_pack.h"
#include "sim/sim_transport.h"
#include "tests/e2e/sim_runner.h"

namespace e2e {
namespace {

const std::string kVersionOneLine =
    "      CP2112 version 1: this report would start the gauge's firmware\n";

struct Session {
  const char* name;
  std::vector<std::string> settings;
  std::string keys;
  std::vector<std::string> files;  // files of the working directory compared afterwards
  bool writeImage = false;         // an EEPROM-WR.bin of the pack's own flash, edited
};

TEST(BridgeVersions, EverySessionGivesTheSameScreensAndFilesOnVersionsOneToThree) {
  const std::vector<Session> sessions = {
      {"report", {"BRENNOLT_SIM=bq9000"}, "1\n3\n5\n0\n", {}},
      {"report bq8030", {"BRENNOLT_SIM=bq8030"}, "5\n0\n", {}},
      {"report calibration", {"BRENNOLT_SIM=bq9000-cal"}, "1\n0\n", {}},
      {"read", {"BRENNOLT_SIM=bq9000-rom"}, "R\ny\n0\n", {"EEPROM.bin", "PROGRAM.bin"}},
      {"write and verify",
       {"BRENNOLT_SIM=bq8050-rom"},
       "W\nR\n0\n",
       {"EEPROM.bin", "EEPROM-WR.bin"},
       true},
      {"erase", {"BRENNOLT_SIM=bq9000-rom"}, "C\nR\nn\n0\n", {"EEPROM.bin"}},
      {"exit", {"BRENNOLT_SIM=bq8030-rom"}, "E\n0\n", {}},
      {"calibration backup and reset",
       {"BRENNOLT_SIM=bq9000-cal"},
       "7\n9\n0\n",
       {"EEPROM-BACKUP.bin"}},
      {"bad row", {"BRENNOLT_SIM=bq9000-rom", "BRENNOLT_SIM_FAULT=bad-row=7"}, "W\n0\n", {}, true},
      {"row read fails",
       {"BRENNOLT_SIM=bq8030-rom", "BRENNOLT_SIM_FAULT=read-fail-row=9"},
       "R\n0\n",
       {"EEPROM.bin"}},
      {"no gauge", {"BRENNOLT_SIM=bq9000-rom", "BRENNOLT_SIM_FAULT=no-gauge"}, "R\n0\n", {}},
      {"unplugged", {"BRENNOLT_SIM=bq9000", "BRENNOLT_SIM_FAULT=unplug-after=9"}, "1\n0\n", {}},
  };
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.name);
    std::vector<SimRun> runs;
    std::vector<std::vector<Bytes>> files;
    for (int version : {1, 2, 3}) {
      Bench bench(BenchKind{false, false, version});
      if (s.writeImage) {
        Bytes image = FreshDataFlash(GaugeFamily::Bq8050);
        if (s.settings[0] == "BRENNOLT_SIM=bq9000-rom") image = FreshDataFlash(GaugeFamily::Bq9000);
        image[0x45] ^= 0x0F;
        bench.Write("EEPROM-WR.bin", image);
      }
      runs.push_back(bench.Run(s.keys, s.settings));
      files.emplace_back();
      for (const std::string& name : s.files) files.back().push_back(bench.Read(name));
    }
    EXPECT_EQ(runs[0].exitCode, 0);
    for (size_t v = 1; v < runs.size(); ++v) {
      SCOPED_TRACE("version " + std::to_string(v + 1) + " against version 1");
      EXPECT_EQ(runs[v].exitCode, runs[0].exitCode);
      EXPECT_EQ(runs[v].out, runs[0].out);
      EXPECT_EQ(runs[v].err, runs[0].err);
      EXPECT_EQ(files[v], files[0]);
    }
    EXPECT_EQ(Count(runs[0].out, kVersionOneLine), 0);
  }
}

TEST(BridgeVersions, ReportInABootRomBehindVersionOneRefusesAndTheGaugeStaysThere) {
  for (const char* pack : {"bq8030-rom", "bq9000-rom"}) {
    for (int version : {1, 2, 3}) {
      SCOPED_TRACE(std::string(pack) + " version " + std::to_string(version));
      Bench bench(BenchKind{false, false, version});
      const SimRun run = bench.Run("5\n0\n", {std::string("BRENNOLT_SIM=") + pack});
      EXPECT_EQ(run.exitCode, 0);
      // Both menu passes find the gauge in its Boot ROM.
      EXPECT_EQ(Count(run.out, "     DEVICE starting in BOOT-ROM mod\n"), 2) << run.out;
      const bool refused = version == 1 || std::string(pack) == "bq9000-rom";
      EXPECT_EQ(Count(run.out, "         DEVICE in BOOT-ROM mod\n\n"), refused ? 1 : 0);
      EXPECT_EQ(Count(run.out, "            READ Battery Info\n"), refused ? 0 : 1);
      EXPECT_EQ(Count(run.out, kVersionOneLine), version == 1 ? 1 : 0);
    }
  }
}

// A gauge whose mode could not be read may be in its Boot ROM: behind version 1 the report
// refuses, as it does in a Boot ROM; behind the others it runs and shows what it could not read.
TEST(BridgeVersions, ReportAfterAPassThatCouldNotReadTheGaugeRefusesBehindVersionOne) {
  for (int version : {1, 2, 3}) {
    SCOPED_TRACE("version " + std::to_string(version));
    Bench bench(BenchKind{false, false, version});
    const SimRun run =
        bench.Run("1\n0\n", {"BRENNOLT_SIM=bq9000-rom", "BRENNOLT_SIM_FAULT=no-gauge"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Count(run.out, "     DEVICE mode unknown: gauge not read\n"), 2) << run.out;
    EXPECT_EQ(Count(run.out, kVersionOneLine), version == 1 ? 1 : 0);
    EXPECT_EQ(Count(run.out, "            READ Battery Info\n"), version == 1 ? 0 : 1);
  }
}

// A transport that tells the program its bridge is version 2 while the chip behind it is a
// version 1: the program's guard does not know, as if it were not there.
class VersionHidingTransport : public SimHidTransport {
 public:
  using SimHidTransport::SimHidTransport;
  int GetFeatureReport(uint8_t* data, size_t size) override {
    const int n = SimHidTransport::GetFeatureReport(data, size);
    if (hide && n >= 3 && data[0] == 0x05) data[2] = 2;
    return n;
  }
  bool hide = false;
};

// The whole program in this process on a bq8030 pack in its Boot ROM behind a version-1
// bridge; returns the gauge's mode after key 5.
GaugeRunMode ModeAfterReport(bool hideVersion, std::string& screen) {
  ResetGaugeSession();
  clk::UseVirtual(true);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  FILE* in = std::tmpfile();
  std::fputs("5\n0\n", in);
  std::rewind(in);
  con::SetStreams(out, err, in);
  auto gauge = MakeGauge(GaugeFamily::Bq8030, GaugeRunMode::BootRom, {});
  BenchBus bus(gauge.get(), "");
  SimCp2112 bridge(&bus);
  bridge.SetVersion(1);
  bridge.RecordHostReports(false);
  VersionHidingTransport transport(&bridge);
  transport.hide = hideVersion;
  SetSimTransport(&transport);
  RunProgram();
  SetSimTransport(nullptr);
  con::SetStreams(nullptr, nullptr, nullptr);
  std::rewind(out);
  screen.clear();
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) screen.append(chunk, n);
  std::fclose(out);
  std::fclose(err);
  std::fclose(in);
  clk::UseVirtual(false);
  return gauge->Mode();
}

TEST(BridgeVersions, WithoutTheRefusalTheReportWouldStartTheFirmware) {
  std::string screen;
  EXPECT_EQ(ModeAfterReport(false, screen), GaugeRunMode::BootRom);
  EXPECT_EQ(Count(screen, kVersionOneLine), 1);

  // The program believes the bridge has a repeated start: the report runs, its Temperature
  // read puts a lone 0x08 on the bus, and the Boot ROM starts the firmware.
  EXPECT_EQ(ModeAfterReport(true, screen), GaugeRunMode::Firmware);
  EXPECT_EQ(Count(screen, "            READ Battery Info\n"), 1);
  EXPECT_EQ(Count(screen, "     DEVICE starting in Normal-mode\n"), 1);
}

}  // namespace
}  // namespace e2e
