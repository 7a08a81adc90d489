#include "app/command_line.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  const int code = HandleCommandLine(argc, argv, ProgramName::Brennolt);
  if (code != kRunProgram) return code;
  return RunProgram();
}
