// The programs' arguments: --help and --version answer on standard output, anything else is
// refused with the usage on standard error, and no argument runs the program.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/screen_test.h"

namespace {

class CommandLineTest : public ScreenTest {
 protected:
  int Run(ProgramName program, std::vector<const char*> args) {
    args.insert(args.begin(), program == ProgramName::Brennolt ? "brennolt" : "brennolt-sim");
    return HandleCommandLine(static_cast<int>(args.size()), args.data(), program);
  }
};

struct Case {
  ProgramName program;
  std::vector<const char*> args;
  int code;
  const char* out;  // what standard output begins with ("" when nothing)
  const char* err;  // what standard error begins with ("" when nothing)
};

TEST_F(CommandLineTest, AnswersHelpAndVersionAndRefusesEverythingElse) {
  const std::string version = BRENNOLT_VERSION;
  const std::string brennoltVersion = "brennolt " + version + "\n";
  const std::string simVersion = "brennolt-sim " + version + "\n";
  const Case cases[] = {
      {ProgramName::Brennolt, {}, kRunProgram, "", ""},
      {ProgramName::BrennoltSim, {}, kRunProgram, "", ""},
      {ProgramName::Brennolt, {"--version"}, 0, brennoltVersion.c_str(), ""},
      {ProgramName::BrennoltSim, {"--version"}, 0, simVersion.c_str(), ""},
      {ProgramName::Brennolt, {"--help"}, 0, "Usage: brennolt [--help | --version]\n", ""},
      {ProgramName::BrennoltSim,
       {"--help"},
       0,
       "Usage: brennolt-sim [--help | --version | --serve]\n",
       ""},
      {ProgramName::Brennolt, {"-h"}, 2, "", "Usage: brennolt [--help | --version]\n"},
      {ProgramName::Brennolt, {"--help", "--version"}, 2, "", "Usage: brennolt "},
      {ProgramName::BrennoltSim, {"R"}, 2, "", "Usage: brennolt-sim "},
      {ProgramName::BrennoltSim, {""}, 2, "", "Usage: brennolt-sim "},
  };
  for (const Case& c : cases) {
    ClearOutput();
    const size_t errBefore = ErrOutput().size();
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(Run(c.program, c.args), c.code) << what;
    const std::string out = Output();
    const std::string err = ErrOutput().substr(errBefore);
    EXPECT_EQ(out.substr(0, std::string(c.out).size()), c.out) << what;
    EXPECT_EQ(err.substr(0, std::string(c.err).size()), c.err) << what;
    if (*c.out == '\0') {
      EXPECT_EQ(out, "") << what;
    }
    if (*c.err == '\0') {
      EXPECT_EQ(err, "") << what;
    }
  }
}

TEST_F(CommandLineTest, SimulatorUsageNamesEveryBenchSetting) {
  Run(ProgramName::BrennoltSim, {"--help"});
  const std::string out = Output();
  for (const char* name :
       {"BRENNOLT_SIM=", "BRENNOLT_SIM_FAST=", "BRENNOLT_SIM_STATE=", "BRENNOLT_SIM_FAULT=",
        "BRENNOLT_SIM_TIMING=", "BRENNOLT_SIM_STATS=", "BRENNOLT_SIM_BRIDGE=", "BRENNOLT_TRACE="}) {
    EXPECT_NE(out.find(name), std::string::npos) << name;
  }
}

}  // namespace
