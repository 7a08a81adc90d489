// brennolt-sim: the program on a simulated bench. The bench's settings come from the
// environment (they belong to the simulated hardware; the program itself reads none), then
// the program runs unchanged over the simulated CP2112, or over an external bridge model
// (BRENNOLT_SIM_EXTERNAL). brennolt-sim --serve is the other end of an external bridge: the
// simulated CP2112 and pack answering requests on standard input and output.
#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/startup.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "sim/bench_bus.h"
#include "sim/bench_settings.h"
#include "sim/bench_state.h"
#include "sim/chaos_plan.h"
#include "sim/cp2112_sim.h"
#include "sim/external_bridge.h"
#include "sim/gauge_pack.h"
#include "sim/pack_load.h"
#include "sim/sim_transport.h"

namespace {

constexpr int kRefusedExitCode = 2;

int Refuse(const std::string& setting) {
  std::fprintf(stderr, "brennolt-sim: unknown setting %s\n", setting.c_str());
  return kRefusedExitCode;
}

// The bridge's counts for the benchmark, written as the program ends; standard output and
// standard error are left alone.
// Under chaos the line goes on with the faults injected by kind and the mode the gauge is in
// at the end, which the campaign's checks need; under a load, with what the pack delivered,
// the reference for a monitor's integration.
void WriteStats(const std::string& path, const SimCp2112& bridge, const ChaosPlan* chaos,
                const GaugeModel& gauge, const LivePack* pack) {
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::string line = bridge.StatsLine();
    if (chaos != nullptr) {
      const GaugeRunMode mode = gauge.Mode();
      line += " " + chaos->CountsText() + " gauge_mode=" +
              (mode == GaugeRunMode::BootRom    ? "boot-rom"
               : mode == GaugeRunMode::Firmware ? "firmware"
                                                : "calibration") +
              " gauge_resets=" + std::to_string(gauge.Resets());
    }
    if (pack != nullptr) line += pack->StatsFields();
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// What runs over the bench's transport: the menu, a command, or the answering loop of --serve,
// which says what each request cost when its timing model is on.
int Use(HidTransport& transport, const Invocation& call, bool timing = false) {
  switch (call.kind) {
    case Invocation::Serve:
      external::Serve(stdin, stdout, transport, timing);
      return 0;
    case Invocation::Command:
      SetSimTransport(&transport);
      return RunCommand(call.options);
    case Invocation::Menu:
    case Invocation::Exit:
      break;
  }
  SetSimTransport(&transport);
  return RunProgram();
}

// The program over a child process: only the clock is the bench's here; the other settings
// are the child's, which it finds in its environment.
int RunExternal(const std::string& command, const BenchEnvironment& environment,
                const Invocation& call) {
  BenchEnvironment clock;
  for (const auto& entry : environment) {
    if (entry.first == "BRENNOLT_SIM_FAST") clock.push_back(entry);
  }
  const BenchSettingsResult parsed = ParseBenchSettings(clock);
  if (!parsed.ok) return Refuse(parsed.refused);
  if (parsed.settings.fast) clk::UseVirtual(true);
  std::fprintf(stderr, "brennolt-sim: simulated bench, external bridge: %s\n", command.c_str());
  // The child does not inherit the setting: a COMMAND that is brennolt-sim itself without
  // --serve would otherwise start another bench over another child, without end.
  env::Remove("BRENNOLT_SIM_EXTERNAL");
  external::PipeHidTransport transport(external::StartChild(command));
  return Use(transport, call);
}

}  // namespace

int main(int argc, char** argv) {
  const Invocation call = ParseCommandLine(argc, argv, ProgramName::BrennoltSim);
  if (call.kind == Invocation::Exit) return call.exitCode;
  const bool serve = call.kind == Invocation::Serve;
  BenchEnvironment environment = ReadBenchEnvironment();
  // The child of an external bridge sees the setting that started it: not its business.
  const std::string external = TakeExternalSetting(environment);
  if (!serve && !external.empty()) return RunExternal(external, environment, call);

  const BenchSettingsResult parsed = ParseBenchSettings(environment);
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
    if (!serve) std::fprintf(stderr, "brennolt-sim: simulated bench, no bridge attached\n");
    SimHidTransport transport(nullptr);
    return Use(transport, call);
  }

  if (!serve) {
    std::fprintf(stderr, "brennolt-sim: simulated bench, %s pack, gauge in %s\n",
                 FamilyName(settings.family), RunModeName(settings.mode));
  }
  std::unique_ptr<GaugeModel> gauge =
      MakeGauge(settings.family, settings.mode, settings.gaugeFaults, std::move(dataFlash),
                std::move(programFlash));
  std::unique_ptr<LivePack> pack;
  if (settings.load) {
    pack = std::make_unique<LivePack>(*settings.load);
    gauge->AttachLoad(pack.get());
  }
  BenchBus bus(settings.noGauge ? nullptr : gauge.get(), stateFile);
  SimCp2112 bridge(&bus);
  if (settings.unplugAfter) bridge.SetRequestHook(UnplugAfter(*settings.unplugAfter));
  bridge.UseTimingModel(settings.timing);
  bridge.SetVersion(settings.bridgeVersion);
  bridge.RecordHostReports(false);
  std::unique_ptr<ChaosPlan> chaos;
  if (settings.chaos) {
    chaos = std::make_unique<ChaosPlan>(settings.chaos->seed, settings.chaos->permille);
    bridge.SetChaos(chaos.get());
  }
  SimHidTransport transport(&bridge);
  const int exitCode = Use(transport, call, settings.timing);
  WriteStats(settings.statsFile, bridge, chaos.get(), *gauge, pack.get());
  return exitCode;
}
