// The programs' only arguments: --help and --version. With no argument the program runs as it
// always did; anything else is refused with the usage, as other device tools do.
#pragma once

enum class ProgramName { Brennolt, BrennoltSim };

// What main does after HandleCommandLine: run the program, or end with this exit code.
constexpr int kRunProgram = -1;

// --help: the usage on standard output, exit 0. --version: "NAME VERSION", exit 0. Any other
// argument (or more than one): the usage on standard error, exit 2. No argument: kRunProgram.
int HandleCommandLine(int argc, const char* const* argv, ProgramName program);
