// The command line's commands, each thin over the gauge operations of gauge/ and flash/; the
// table in command_line.cpp names them. A command that needs the bridge runs between
// OpenBridge and CloseBridge; its options are added to its CLI11 subcommand by Add...Options.
#pragma once

#include <CLI/CLI.hpp>

#include "app/cli.h"
#include "core/session.h"

// Finds the bridge of --bridge and --index, opens it and sets it up as the menu's start-up
// does, without a screen: kExitDone, or kExitNoBridge / kExitFailed after its error line.
int OpenBridge(CliJob& job);
void CloseBridge();

// A request to end the program (Ctrl+C and the like) that came while a command changed the
// gauge ends the program now that the command has finished, after its line and the result.
void EndIfInterrupted(CliJob& job);

// Options several commands share.
void AddYesOption(CLI::App& command, CliOptions& options);
void AddSingleReadOption(CLI::App& command, CliOptions& options);

// Detects the gauge's mode as the menu's status block does (into session.gaugeMode and the
// flash geometry), without printing: kExitDone, or kExitFailed when the gauge did not answer.
int DetectForCommand(CliJob& job);
// The mode in words for messages ("the bq9000 Boot ROM"), and as a JSON value ("boot_rom_bq9000").
const char* ModeText(GaugeMode mode);
const char* ModeKey(GaugeMode mode);

int RunList(CliJob& job);
int RunStatus(CliJob& job);
int RunReport(CliJob& job);
void AddResetOptions(CLI::App& command, CliOptions& options);
int RunReset(CliJob& job);

void AddReadOptions(CLI::App& command, CliOptions& options);
int RunRead(CliJob& job);
void AddVerifyOptions(CLI::App& command, CliOptions& options);
int RunVerify(CliJob& job);
void AddWriteOptions(CLI::App& command, CliOptions& options);
int RunWrite(CliJob& job);
void AddEraseOptions(CLI::App& command, CliOptions& options);
int RunErase(CliJob& job);
void AddExitRomOptions(CLI::App& command, CliOptions& options);
int RunExitRom(CliJob& job);
void AddBackupCalOptions(CLI::App& command, CliOptions& options);
int RunBackupCal(CliJob& job);

// The monitor (app/cli_monitor.cpp): firmware mode, sampled until a stop, logged and summed
// up; and plot, a monitor log drawn as SVG.
void AddMonitorOptions(CLI::App& command, CliOptions& options);
int RunMonitorCommand(CliJob& job);
void AddPlotOptions(CLI::App& command, CliOptions& options);
int RunPlotCommand(CliJob& job);
