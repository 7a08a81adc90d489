// The real brennolt, with its own hidapi transport, over a stand-in hidapi (LD_PRELOAD) that
// forwards to brennolt-sim --serve: its sessions are brennolt-sim's, screen for screen and
// file for file. Real clock here, so the sessions are few.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sim/gauge_pack.h"
#include "tests/e2e/sim_runner.h"

namespace e2e {
namespace {

struct Session {
  const char* name;
  std::string pack;
  std::string keys;
  bool seedWrite = false;  // EEPROM-WR.bin: a bq8050 image the pack does not hold yet
  bool state = false;      // the pack keeps its flash in the bench's state directory
};

struct Outcome {
  SimRun run;
  Bytes eeprom;
  Bytes kept;
};

Outcome RunSession(const Session& s, bool real) {
  Bench bench;
  if (s.seedWrite) {
    Bytes image = FreshDataFlash(GaugeFamily::Bq8050);
    std::reverse(image.begin(), image.end());
    bench.Write("EEPROM-WR.bin", image);
  }
  std::vector<std::string> settings = {"PATH=/usr/bin:/bin", "BRENNOLT_SIM=" + s.pack};
  if (s.state) settings.push_back("BRENNOLT_SIM_STATE=" + bench.StateDir());
  Outcome outcome;
  if (real) {
    settings.push_back("LD_PRELOAD=" BRENNOLT_PRELOAD_PATH);
    settings.push_back("BRENNOLT_SIM_EXTERNAL=" + ServeCommand());
    outcome.run = bench.RunProgram(BRENNOLT_PATH, s.keys, settings);
  } else {
    settings.push_back("BRENNOLT_SIM_FAST=1");
    outcome.run = bench.RunProgram(BRENNOLT_SIM_PATH, s.keys, settings);
  }
  outcome.eeprom = bench.Read("EEPROM.bin");
  if (s.state) {
    outcome.kept = Bytes(FreshDataFlash(GaugeFamily::Bq8050).size());
    std::ifstream file(bench.StateDir() + "/bq8050-data.bin", std::ios::binary);
    file.read(reinterpret_cast<char*>(outcome.kept.data()),
              static_cast<std::streamsize>(outcome.kept.size()));
  }
  return outcome;
}

TEST(RealBrennolt, RunsBrennoltSimsSessionsThroughItsOwnHidapiTransport) {
  const std::vector<Session> sessions = {
      {"report", "bq9000", "1\n0\n"},
      {"read", "bq8050-rom", "R\n0\n"},
      {"write round trip", "bq8050-rom", "W\nR\n0\n", true, true},
      {"no bridge", "none", "10C4 EA90\n"},
      // hidapi takes 0 as any device and lists the keyboard: the program must not.
      {"zero VID/PID beside a keyboard", "none", "0000 0000\n"},
  };
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.name);
    const Outcome sim = RunSession(s, false);
    const Outcome real = RunSession(s, true);
    EXPECT_EQ(real.run.out, sim.run.out);
    EXPECT_EQ(real.run.exitCode, sim.run.exitCode);
    EXPECT_EQ(real.eeprom, sim.eeprom);
    EXPECT_EQ(real.kept, sim.kept);
    // brennolt has no bench and so no start line; R's dots are the same.
    const std::string& simErr = sim.run.err;
    EXPECT_EQ(real.run.err, simErr.substr(simErr.find('\n') + 1));
  }
}

}  // namespace
}  // namespace e2e
