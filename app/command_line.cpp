#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"

#ifndef BRENNOLT_VERSION
#error "BRENNOLT_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

constexpr int kUsageExitCode = 2;

constexpr const char* kBrennoltUsage =
    "Usage: brennolt [--help | --version]\n"
    "\n"
    "Service tool for TI smart-battery gas gauges (bq9000, bq8030, bq8050) behind a\n"
    "Silicon Labs CP2112 USB-to-SMBus bridge: battery report, data-flash backup (R, 7),\n"
    "write with verify (W), erase (C), Boot ROM exit (E), reset (9). Everything is chosen\n"
    "from the menu; the image files are read and written in the current directory.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Environment:\n"
    "  BRENNOLT_TRACE=FILE   append every HID report exchanged with the bridge to FILE\n"
    "\n"
    "Back up with R before W or C. Details: man brennolt, and the README.\n";

constexpr const char* kBrennoltSimUsage =
    "Usage: brennolt-sim [--help | --version | --serve]\n"
    "\n"
    "The brennolt service tool on a simulated bench: a simulated CP2112 bridge with a\n"
    "simulated battery pack behind it. No hardware needed; the menu is that of brennolt.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "  --serve     be an external bridge: answer requests on standard input and output\n"
    "\n"
    "The bench's settings (environment):\n"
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
    "Details: man brennolt, and the README.\n";

}  // namespace

int HandleCommandLine(int argc, const char* const* argv, ProgramName program) {
  if (argc <= 1) return kRunProgram;
  const bool sim = program == ProgramName::BrennoltSim;
  const char* usage = sim ? kBrennoltSimUsage : kBrennoltUsage;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, con::Out());
    return std::fflush(con::Out()) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fprintf(con::Out(), "%s %s\n", sim ? "brennolt-sim" : "brennolt", BRENNOLT_VERSION);
    return std::fflush(con::Out()) == 0 ? 0 : 1;
  }
  std::fputs(usage, con::Err());
  return kUsageExitCode;
}
