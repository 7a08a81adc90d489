// The programs' arguments. With none the menu runs exactly as it always did; with a command the
// program does that one job and ends (app/cli.h). Parsing is CLI11's.
#pragma once

#include "app/cli.h"

// What main does after parsing.
struct Invocation {
  enum Kind { Exit, Menu, Serve, Command };
  Kind kind = Exit;
  int exitCode = 0;    // for Exit: --help, --version, or a usage error (already printed)
  CliOptions options;  // for Command
};

// --help and --version print to standard output and end with 0; an unknown option or command,
// or a bad value, prints one line naming it and a hint to --help on standard error and ends
// with 2. brennolt-sim also takes --serve (the external bridge's answering end).
Invocation ParseCommandLine(int argc, const char* const* argv, ProgramName program);

// Runs the parsed command over the bridge library the program was linked with; returns the
// exit code.
int RunCommand(const CliOptions& options);
