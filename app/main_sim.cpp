// brennolt-sim: the program on a simulated bench. The bench's settings come from the
// environment (they belong to the simulated hardware; the program itself reads none), then
// the program runs unchanged over the simulated CP2112.
#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/startup.h"
#include "platform/clock.h"
#include "sim/bench_bus.h"
#include "sim/bench_settings.h"
#include "sim/bench_state.h"
#include "sim/cp2112_sim.h"
#include "sim/gauge_pack.h"
#include "sim/sim_transport.h"

namespace {

constexpr int kRefusedExitCode = 2;

int Refuse(const std::string& setting) {
  std::fprintf(stderr, "brennolt-sim: unknown setting %s\n", setting.c_str());
  return kRefusedExitCode;
}

// The bridge's counts for the benchmark, written as the program ends; standard output and
// standard error are left alone.
void WriteStats(const std::string& path, const SimCp2112& bridge) {
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "%s\n", bridge.StatsLine().c_str());
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int code = HandleCommandLine(argc, argv, ProgramName::BrennoltSim);
  if (code != kRunProgram) return code;

  const BenchSettingsResult parsed = ParseBenchSettings(ReadBenchEnvironment());
  if (!parsed.ok) return Refuse(parsed.refused);
  const BenchSettings& settings = parsed.settings;

  std::vector<uint8_t> dataFlash;
  std::vector<uint8_t> programFlash;
  std::string stateFile;
  if (settings.bridgeAttached && !settings.stateDir.empty()) {
    if (!LoadBenchState(settings.stateDir, settings.family, dataFlash, programFlash)) {
      return Refuse("BRENNOLT_SIM_STATE=" + settings.stateDir);
    }
    stateFile = DataImagePath(settings.stateDir, settings.family);
  }

  if (settings.fast) clk::UseVirtual(true);

  if (!settings.bridgeAttached) {
    std::fprintf(stderr, "brennolt-sim: simulated bench, no bridge attached\n");
    SimHidTransport transport(nullptr);
    SetSimTransport(&transport);
    return RunProgram();
  }

  std::fprintf(stderr, "brennolt-sim: simulated bench, %s pack, gauge in %s\n",
               FamilyName(settings.family), RunModeName(settings.mode));
  std::unique_ptr<GaugeModel> gauge =
      MakeGauge(settings.family, settings.mode, settings.gaugeFaults, std::move(dataFlash),
                std::move(programFlash));
  BenchBus bus(settings.noGauge ? nullptr : gauge.get(), stateFile);
  SimCp2112 bridge(&bus);
  if (settings.unplugAfter) bridge.SetRequestHook(UnplugAfter(*settings.unplugAfter));
  bridge.UseTimingModel(settings.timing);
  bridge.RecordHostReports(false);
  SimHidTransport transport(&bridge);
  SetSimTransport(&transport);
  const int exitCode = RunProgram();
  WriteStats(settings.statsFile, bridge);
  return exitCode;
}
