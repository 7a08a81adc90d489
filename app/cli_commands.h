// The command line's commands, each thin over the gauge operations of gauge/ and flash/; the
// table in command_line.cpp names them. A command that needs the bridge runs between
// OpenBridge and CloseBridge; its options are added to its CLI11 subcommand by Add...Options.
#pragma once

#include <CLI/CLI.hpp>

#include "app/cli.h"

// Finds the bridge of --bridge and --index, opens it and sets it up as the menu's start-up
// does, without a screen: kExitDone, or kExitNoBridge / kExitFailed after its error line.
int OpenBridge(CliJob& job);
void CloseBridge();

// Options several commands share.
void AddYesOption(CLI::App& command, CliOptions& options);
void AddSingleReadOption(CLI::App& command, CliOptions& options);

int RunList(CliJob& job);
