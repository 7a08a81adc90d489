// The programs' arguments: no argument runs the menu; --help and --version answer on standard
// output; a command with its options is handed on; anything else is one line naming it and a
// hint, exit 2.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/screen_test.h"

namespace {

class CommandLineTest : public ScreenTest {
 protected:
  Invocation Parse(ProgramName program, std::vector<const char*> args) {
    // argv[0] is the program's own name, as a real main receives it, so the parser starts on the
    // options.
    args.insert(args.begin(), program == ProgramName::Brennolt ? "brennolt" : "brennolt-sim");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), program);
  }
};

constexpr ProgramName kReal = ProgramName::Brennolt;
constexpr ProgramName kSim = ProgramName::BrennoltSim;

// Each case must exit 0, write its expected first line to standard output and add nothing to
// standard error.
TEST_F(CommandLineTest, HelpAndVersionAnswerOnStandardOutput) {
  const std::string version = BRENNOLT_VERSION;
  struct Case {
    ProgramName program;
    std::vector<const char*> args;
    std::string out;  // what standard output begins with
  };
  const Case cases[] = {
      {kReal, {"--version"}, "brennolt " + version + "\n"},
      {kReal, {"-V"}, "brennolt " + version + "\n"},
      {kSim, {"--version"}, "brennolt-sim " + version + "\n"},
      {kReal, {"--help"}, "Usage: brennolt [OPTIONS] [COMMAND]\n"},
      {kReal, {"-h"}, "Usage: brennolt [OPTIONS] [COMMAND]\n"},
      {kSim, {"--help"}, "Usage: brennolt-sim [OPTIONS] [COMMAND]\n"},
      {kReal, {"list", "--help"}, "Usage: brennolt list [OPTIONS]\n"},
  };
  for (const Case& c : cases) {
    ClearOutput();
    // Standard error is compared from its size before the parse, so text written there by earlier
    // cases is not counted.
    const size_t errBefore = ErrOutput().size();
    const Invocation call = Parse(c.program, c.args);
    EXPECT_EQ(call.kind, Invocation::Exit) << c.args[0];
    EXPECT_EQ(call.exitCode, 0) << c.args[0];
    // rfind at position 0 returning 0 means the output begins with c.out, so only the first line
    // of the help or version text is pinned.
    EXPECT_EQ(Output().rfind(c.out, 0), 0u) << Output();
    EXPECT_EQ(ErrOutput().substr(errBefore), "") << c.args[0];
  }
}

// The simulator's usage must name every bench setting and --serve; the real program's usage must
// name neither.
TEST_F(CommandLineTest, UsageNamesTheCommandsAndEveryBenchSetting) {
  Parse(kSim, {"--help"});
  const std::string out = Output();
  for (const char* text : {"list", "BRENNOLT_SIM=", "BRENNOLT_SIM_FAST=", "BRENNOLT_SIM_STATE=",
                           "BRENNOLT_SIM_FAULT=", "BRENNOLT_SIM_TIMING=", "BRENNOLT_SIM_STATS=",
                           "BRENNOLT_SIM_BRIDGE=", "BRENNOLT_TRACE=", "--serve", "Exit codes"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
  ClearOutput();
  Parse(kReal, {"--help"});
  EXPECT_EQ(Output().find("BRENNOLT_SIM"), std::string::npos);
  EXPECT_EQ(Output().find("--serve"), std::string::npos);
}

// Every misuse exits 2, writes nothing to standard output, and writes exactly one naming line
// followed by the hint to standard error.
TEST_F(CommandLineTest, WhatIsNotUnderstoodIsNamedOnOneLineWithTheHint) {
  struct Case {
    ProgramName program;
    std::vector<const char*> args;
    std::string line;  // the first line on standard error
  };
  // --json without a command is reported as a missing command; --index without a value is pinned
  // only to the program-name prefix.
  const Case cases[] = {
      {kReal, {"--frobnicate"}, "brennolt: unknown option '--frobnicate'"},
      {kReal, {"frob"}, "brennolt: unknown command 'frob'"},
      {kReal, {"R"}, "brennolt: unknown command 'R'"},
      {kReal, {"list", "--frob"}, "brennolt: unknown option '--frob'"},
      {kReal, {"list", "extra"}, "brennolt: unexpected argument 'extra'"},
      {kReal, {"--serve"}, "brennolt: unknown option '--serve'"},
      {kReal, {"--json"}, "brennolt: no command given"},
      {kReal, {"--bridge", "10C4", "list"}, "brennolt: --bridge takes VVVV:PPPP"},
      {kReal, {"--bridge", "10C4:EA9G", "list"}, "brennolt: --bridge takes VVVV:PPPP"},
      {kReal, {"--bridge", "10C45:EA90", "list"}, "brennolt: --bridge takes VVVV:PPPP"},
      {kReal, {"--index"}, "brennolt: "},
      {kSim, {"--serve", "list"}, "brennolt-sim: --serve takes nothing else"},
      {kSim, {"--frob"}, "brennolt-sim: unknown option '--frob'"},
  };
  for (const Case& c : cases) {
    ClearOutput();
    const size_t errBefore = ErrOutput().size();
    const Invocation call = Parse(c.program, c.args);
    const std::string err = ErrOutput().substr(errBefore);
    EXPECT_EQ(call.kind, Invocation::Exit) << err;
    EXPECT_EQ(call.exitCode, 2) << err;
    EXPECT_EQ(Output(), "");
    const std::string name = c.program == kSim ? "brennolt-sim" : "brennolt";
    const std::string hint = "Try '" + name + " --help' for more information.\n";
    // ASSERT ends the case before the layout checks if the prefix is wrong. For 'frob', the
    // 32-character line puts its newline at index 32, which is err.size() minus the hint's length
    // minus one.
    ASSERT_EQ(err.rfind(c.line, 0), 0u) << err;
    // One line naming it, then the hint: never the whole usage.
    EXPECT_EQ(err.find('\n'), err.size() - hint.size() - 1) << err;
    EXPECT_EQ(err.substr(err.size() - hint.size()), hint) << err;
  }
}

// No arguments opens the menu, and --serve alone is accepted only by the simulator.
TEST_F(CommandLineTest, NoArgumentRunsTheMenuAndACommandCarriesItsOptions) {
  EXPECT_EQ(Parse(kReal, {}).kind, Invocation::Menu);
  EXPECT_EQ(Parse(kSim, {"--serve"}).kind, Invocation::Serve);

  // Global options before the command and command options after it end up in one options struct.
  // The ids are read as hex in either case, so "abcd" becomes 0xABCD.
  const Invocation call =
      Parse(kReal, {"--bridge", "1234:abcd", "--index", "2", "list", "--json", "-q"});
  ASSERT_EQ(call.kind, Invocation::Command);
  EXPECT_EQ(call.options.command, "list");
  EXPECT_EQ(call.options.vendorId, 0x1234);
  EXPECT_EQ(call.options.productId, 0xABCD);
  EXPECT_EQ(call.options.index, 2u);
  EXPECT_TRUE(call.options.json);
  EXPECT_TRUE(call.options.quiet);
  EXPECT_EQ(ErrOutput(), "");
}

// Gauge texts go into JSON byte for byte: each byte is the Latin-1 character of its value.
TEST(Latin1Text, EveryByteBecomesOneCharacterAndTheResultIsValidJson) {
  // NUL and bytes above 0x7F test the conversion beyond plain ASCII.
  const uint8_t bytes[] = {'S', 'O', 0x00, 0x7F, 0x80, 0xE9, 0xFF};
  const std::string text = Latin1ToUtf8(bytes, sizeof bytes);
  // Bytes below 0x80 stay one byte and each byte above becomes two (0xE9 becomes C3 A9), so 7
  // bytes become 10. The length is given explicitly because the literal holds a NUL.
  EXPECT_EQ(text, std::string("SO\0\x7F\xC2\x80\xC3\xA9\xC3\xBF", 10));
  // Valid UTF-8: it is written and read back whole.
  const std::string json = nlohmann::ordered_json(text).dump();
  EXPECT_EQ(nlohmann::ordered_json::parse(json).get<std::string>(), text);
}

}  // namespace
