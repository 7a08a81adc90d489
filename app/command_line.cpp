/*
 * Turns the programs' arguments into an Invocation with CLI11 and runs a parsed command. The
 * kCommands table drives both sides: ParseCommandLine registers each entry as a subcommand whose
 * options bind into the one CliOptions shared by every command, and RunCommand finds the entry by
 * name, opens the bridge when the entry asks for it, runs it, and passes its code through Finish.
 * Parse errors and stray arguments print one usage line on standard error and give kExitUsage,
 * while help and version print to standard output and give kExitDone.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "app/cli_commands.h"
#include "platform/console.h"

#ifndef BRENNOLT_VERSION
#error "BRENNOLT_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// A command of the table below: its name and one-line summary for --help, its own options,
// whether it needs the bridge opened, and what it does.
struct CommandEntry {
  const char* name;
  const char* summary;
  void (*addOptions)(CLI::App& command, CliOptions& options);
  // When true, RunCommand opens the bridge before run and closes it afterwards; when false the
  // command opens it itself, if it needs it.
  bool needsBridge;
  int (*run)(CliJob& job);
};

// The addOptions of commands that take no options of their own.
void NoOptions(CLI::App&, CliOptions&) {}

// Every command. The monitor's commands ("monitor" and "plot", from app/cli_monitor.cpp) take
// their places here, after backup-cal.
const CommandEntry kCommands[] = {
    {"list", "the matching bridges", NoOptions, false, RunList},
    {"status", "the gauge's mode, Boot ROM version and the bridge's version", NoOptions, true,
     RunStatus},
    {"report", "every value of the battery report (firmware or calibration mode)", NoOptions, true,
     RunReport},
    {"read", "data flash (and program flash) to files (Boot ROM)", AddReadOptions, true, RunRead},
    {"verify", "compare the data flash with FILE; writes nothing (Boot ROM)", AddVerifyOptions,
     true, RunVerify},
    {"write", "back up, erase, write FILE to the data flash and verify it (Boot ROM)",
     AddWriteOptions, true, RunWrite},
    {"erase", "erase the data flash (bq9000 Boot ROM)", AddEraseOptions, true, RunErase},
    {"exit-rom", "leave the Boot ROM and start the firmware", AddExitRomOptions, true, RunExitRom},
    {"reset", "reset the gauge (bq9000 firmware)", AddResetOptions, true, RunReset},
    {"backup-cal", "the data EEPROM to a file (bq9000 calibration mode)", AddBackupCalOptions, true,
     RunBackupCal},
    // The monitor opens the bridge itself, after it has checked its output files.
    {"monitor", "sample the pack at an interval: live view, log, summary (firmware)",
     AddMonitorOptions, false, RunMonitorCommand},
    {"plot", "draw a monitor log as SVG (no bridge)", AddPlotOptions, false, RunPlotCommand},
};

// A linear search by exact name; an unknown name gives nullptr.
const CommandEntry* FindCommand(const std::string& name) {
  for (const CommandEntry& entry : kCommands)
    if (name == entry.name) return &entry;
  return nullptr;
}

constexpr const char* kDescription =
    "Service tool for TI smart-battery gas gauges (bq9000, bq8030, bq8050) behind a Silicon\n"
    "Labs CP2112 USB-to-SMBus bridge. Without a command it runs its menu; with one it does\n"
    "that job and ends.";

constexpr const char* kSimDescription =
    "The brennolt service tool on a simulated bench: a simulated CP2112 bridge with a simulated\n"
    "battery pack behind it. No hardware needed. Without a command it runs the menu of brennolt;\n"
    "with one it does that job on the bench.";

constexpr const char* kExitCodes =
    "\nExit codes: 0 done (a verify found the images equal), 1 the bridge or the gauge failed,\n"
    "2 usage (an option, a file, no --yes), 3 no bridge found or it cannot be opened, 4 the\n"
    "gauge is not in the mode the command needs, 5 a verify found a difference.\n";

constexpr const char* kBrennoltFooter =
    "\nEnvironment:\n"
    "  BRENNOLT_TRACE=FILE   append every HID report exchanged with the bridge to FILE\n"
    "\n"
    "Back up (read) before write or erase. Details: man brennolt, and the README.\n";

constexpr const char* kSimFooter =
    "\nThe bench's settings (environment):\n"
    "  BRENNOLT_SIM=PACK          bq9000 (default), bq9000-rom, bq9000-cal, bq8030,\n"
    "                             bq8030-rom, bq8050, bq8050-rom, none\n"
    "  BRENNOLT_SIM_FAST=1        pauses and time-outs advance a virtual clock\n"
    "  BRENNOLT_SIM_STATE=DIR     keep the pack's flash as image files in DIR\n"
    "  BRENNOLT_SIM_FAULT=LIST    bad-row=N, read-fail-row=N, cal-row-len=N:L,\n"
    "                             unplug-after=K, no-gauge (comma-separated)\n"
    "  BRENNOLT_SIM_TIMING=1      the timing model of reports and wire time\n"
    "  BRENNOLT_SIM_STATS=FILE    write the bridge's counts to FILE at the end\n"
    "  BRENNOLT_SIM_BRIDGE=1|2|3  the simulated CP2112's device version (default 2)\n"
    "  BRENNOLT_SIM_EXTERNAL=CMD  run over the bridge model that CMD starts (the other\n"
    "                             settings are then that model's, BRENNOLT_SIM_FAST aside)\n"
    "  BRENNOLT_TRACE=FILE        append every HID report exchanged with the bridge to FILE\n"
    "\n"
    "Details: man brennolt, man brennolt-sim, and the README.\n";

// "VVVV:PPPP", each one to four hex digits.
std::string ParseBridge(const std::string& text, CliOptions& o) {
  // Splits at the first colon: "10C4:EA90" gives 0x10C4 and 0xEA90, while "10C4" and "12345:1" are
  // refused. An empty result means success.
  const size_t colon = text.find(':');
  auto hex = [](const std::string& part, uint16_t& value) {
    if (part.empty() || part.size() > 4) return false;
    // At most four digits fit uint16_t, so no overflow is possible; from_chars accepts no "0x"
    // prefix, so "0x10" stops early and fails the end check.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    return error == std::errc() && end == part.data() + part.size();
  };
  if (colon == std::string::npos || !hex(text.substr(0, colon), o.vendorId) ||
      !hex(text.substr(colon + 1), o.productId)) {
    return "--bridge takes VVVV:PPPP, the USB VID and PID in hex, not '" + text + "'";
  }
  return {};
}

// The usage line first, as every tool starts its help, then what the program is.
class HelpFormatter : public CLI::Formatter {
 public:
  // The description is left out of its usual place because make_usage prints it right under the
  // usage line.
  HelpFormatter() { label("SUBCOMMAND", "COMMAND"); }
  std::string make_description(const CLI::App*) const override { return {}; }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, name);
    if (!app->get_description().empty()) usage += "\n" + app->get_description() + "\n";
    return usage;
  }
};

void PrintTo(FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

// The one line that names what was wrong, and the hint.
Invocation UsageError(const std::string& program, const std::string& what) {
  PrintTo(con::Err(),
          program + ": " + what + "\nTry '" + program + " --help' for more information.\n");
  return Invocation{Invocation::Exit, kExitUsage, {}};
}

}  // namespace

Invocation ParseCommandLine(int argc, const char* const* argv, ProgramName program) {
  // Without arguments the menu runs.
  if (argc <= 1) return Invocation{Invocation::Menu, 0, {}};
  const std::string name = ProgramNameText(program);
  const bool sim = program == ProgramName::BrennoltSim;

  CliOptions o;
  o.program = program;
  std::string bridge;
  bool serve = false;

  CLI::App app{sim ? kSimDescription : kDescription, name};
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "show this text (per command: " + name + " COMMAND --help)");
  app.set_version_flag("-V,--version", name + " " BRENNOLT_VERSION, "show the version");
  // Stray arguments are collected rather than thrown so that the first one can be named below;
  // fallthrough lets global options that come after a command still match; at most one command is
  // allowed.
  app.allow_extras();
  app.fallthrough();
  app.require_subcommand(0, 1);
  app.add_option("--bridge", bridge, "the bridge's USB VID and PID in hex (default 10C4:EA90)")
      ->type_name("VVVV:PPPP");
  app.add_option("--index", o.index, "which of the matching bridges (default 0; see list)")
      ->type_name("N");
  app.add_flag("--json", o.json, "machine-readable output on standard output");
  app.add_flag("-q,--quiet", o.quiet, "no progress");
  app.add_option("--trace", o.trace, "as BRENNOLT_TRACE=FILE")->type_name("FILE");
  if (sim) {
    app.add_flag("--serve", serve,
                 "be an external bridge: answer requests on standard input and output");
  }
  // All commands bind their options into the same o, so any field can be set only by the chosen
  // command.
  for (const CommandEntry& entry : kCommands) {
    CLI::App* command = app.add_subcommand(entry.name, entry.summary);
    command->group("Commands");
    command->allow_extras();
    entry.addOptions(*command, o);
  }
  // After the commands, which would take it over as their own.
  app.footer(std::string(kExitCodes) + (sim ? kSimFooter : kBrennoltFooter));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // app.exit writes the help or version text into these streams, which is then printed to
    // standard output with exit code 0.
    std::ostringstream out, err;
    app.exit(e, out, err);
    PrintTo(con::Out(), out.str());
    return Invocation{Invocation::Exit, kExitDone, {}};
  } catch (const CLI::CallForVersion& e) {
    std::ostringstream out, err;
    app.exit(e, out, err);
    PrintTo(con::Out(), out.str());
    return Invocation{Invocation::Exit, kExitDone, {}};
  } catch (const CLI::ParseError& e) {
    return UsageError(name, e.what());
  }

  // What no option or command took: the first of them is named.
  const std::vector<std::string> extras = app.remaining(true);
  if (!extras.empty()) {
    const std::string& first = extras.front();
    if (!first.empty() && first[0] == '-') {
      return UsageError(name, "unknown option '" + first + "'");
    }
    // With no command chosen, the first extra is reported as an unknown command rather than as an
    // extra argument.
    const bool noCommand = app.get_subcommands().empty() && !serve;
    return UsageError(name,
                      (noCommand ? "unknown command '" : "unexpected argument '") + first + "'");
  }

  if (!bridge.empty()) {
    const std::string problem = ParseBridge(bridge, o);
    if (!problem.empty()) return UsageError(name, problem);
  }

  const std::vector<CLI::App*> chosen = app.get_subcommands();
  if (serve) {
    // argc of 2 means --serve was the only argument.
    if (!chosen.empty() || argc != 2) return UsageError(name, "--serve takes nothing else");
    return Invocation{Invocation::Serve, 0, {}};
  }
  if (chosen.empty()) return UsageError(name, "no command given");
  // At most one subcommand can be chosen, so the first one is the command.
  o.command = chosen.front()->get_name();
  return Invocation{Invocation::Command, 0, o};
}

int RunCommand(const CliOptions& options) {
  // Command output is plain text, without screen colours.
  con::SetScreenColours(false);
  const CommandEntry* entry = FindCommand(options.command);
  CliJob job;
  job.options = options;
  if (entry == nullptr) return Finish(job, Fail(job, kExitUsage, "unknown command"));
  // Every path ends in Finish, so the JSON document is printed even when the bridge fails to open.
  if (!entry->needsBridge) return Finish(job, entry->run(job));
  const int opened = OpenBridge(job);
  if (opened != kExitDone) return Finish(job, opened);
  const int code = entry->run(job);
  CloseBridge();
  return Finish(job, code);
}
