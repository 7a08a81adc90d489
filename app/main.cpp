/*
 * Parses the command line as brennolt and runs either the interactive menu or one command.
 */
#include "app/command_line.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  const Invocation call = ParseCommandLine(argc, argv, ProgramName::Brennolt);
  switch (call.kind) {
    case Invocation::Menu:
      return RunProgram();
    case Invocation::Command:
      return RunCommand(call.options);
    // Exit and Serve run nothing here: the parser's exit code is returned.
    case Invocation::Exit:
    case Invocation::Serve:
      break;
  }
  return call.exitCode;
}
