// The external bridge end to end: brennolt-sim over brennolt-sim --serve gives byte for byte
// the sessions of the built-in bench, and a child that breaks off or talks nonsense is a
// bridge pulled out mid-session, never a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/gauge_pack.h"
#include "tests/e2e/sim_runner.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Every file under dir, by its path below dir, with its content.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), dir).string()] =
        std::string(std::istreambuf_iterator<char>(file), {});
  }
  return files;
}

struct Session {
  const char* name;
  std::vector<std::string> settings;  // "STATE" stands for the bench's state directory
  std::string keys;
  GaugeFamily writeImage = GaugeFamily::Bq9000;  // of EEPROM-WR.bin, for a W
  bool seedWrite = false;
};

struct Outcome {
  SimRun run;
  std::map<std::string, std::string> work;
  std::map<std::string, std::string> state;
  std::string trace;  // the bridge library's trace of the session
};

Outcome RunSession(const Session& s, BenchKind kind) {
  Bench bench(kind);
  if (s.seedWrite) {
    Bytes image = FreshDataFlash(s.writeImage);
    std::reverse(image.begin(), image.end());
    bench.Write("EEPROM-WR.bin", image);
  }
  std::vector<std::string> settings;
  for (const std::string& setting : s.settings) {
    settings.push_back(setting == "STATE" ? "BRENNOLT_SIM_STATE=" + bench.StateDir() : setting);
  }
  const std::string trace = bench.Root() + "/session.trace";
  settings.push_back("BRENNOLT_TRACE=" + trace);
  Outcome outcome;
  outcome.run = bench.Run(s.keys, settings);
  outcome.work = Files(bench.Work());
  outcome.state = Files(bench.StateDir());
  std::ifstream file(trace, std::ios::binary);
  outcome.trace = std::string(std::istreambuf_iterator<char>(file), {});
  return outcome;
}

TEST(ExternalBridge, GivesTheBuiltInBenchsSessionsByteForByte) {
  const std::string rom = "BRENNOLT_SIM=bq9000-rom";
  const std::vector<Session> sessions = {
      {"report in every read style", {"BRENNOLT_SIM=bq9000"}, "1\n3\n5\n0\n"},
      {"report of a bq8030", {"BRENNOLT_SIM=bq8030"}, "5\n0\n"},
      {"read with program flash", {rom}, "R\ny\n0\n"},
      {"write round trip", {rom, "STATE"}, "W\nR\nn\n0\n", GaugeFamily::Bq9000, true},
      {"write round trip bq8050",
       {"BRENNOLT_SIM=bq8050-rom", "STATE"},
       "W\nR\n0\n",
       GaugeFamily::Bq8050,
       true},
      {"erase", {rom, "STATE"}, "C\nR\nn\n0\n"},
      {"exit from the Boot ROM", {"BRENNOLT_SIM=bq8050-rom"}, "E\n0\n"},
      {"a version-1 bridge", {rom, "BRENNOLT_SIM_BRIDGE=1"}, "1\nR\nn\nE\n1\n0\n"},
      {"calibration backup and reset", {"BRENNOLT_SIM=bq9000-cal"}, "7\n9\n0\n"},
      {"row not acknowledged", {rom, "BRENNOLT_SIM_FAULT=read-fail-row=3"}, "R\n0\n"},
      {"row that keeps nothing",
       {"BRENNOLT_SIM=bq8030-rom", "BRENNOLT_SIM_FAULT=bad-row=5"},
       "W\n0\n",
       GaugeFamily::Bq8030,
       true},
      {"unplugged during R", {rom, "BRENNOLT_SIM_FAULT=unplug-after=22"}, "R\n0\n"},
      {"unplugged in program flash", {rom, "BRENNOLT_SIM_FAULT=unplug-after=600"}, "R\ny\n0\n"},
      {"calibration row too long",
       {"BRENNOLT_SIM=bq9000-cal", "BRENNOLT_SIM_FAULT=cal-row-len=5:33"},
       "7\n0\n"},
      {"no gauge", {rom, "BRENNOLT_SIM_FAULT=no-gauge"}, "R\n1\n0\n"},
      {"no bridge", {"BRENNOLT_SIM=none"}, "10C4 EA90\n"},
  };
  for (bool timing : {false, true}) {
    for (const Session& s : sessions) {
      SCOPED_TRACE(std::string(s.name) + (timing ? ", timing model" : ""));
      const Outcome builtIn = RunSession(s, {false, timing});
      const Outcome external = RunSession(s, {true, timing});
      EXPECT_EQ(external.run.out, builtIn.run.out);
      EXPECT_EQ(external.run.exitCode, builtIn.run.exitCode);
      EXPECT_EQ(external.work, builtIn.work);
      EXPECT_EQ(external.state, builtIn.state);
      // The same reports at the same times: with the timing model the child says what each
      // request cost on its clock, and the bench's clock follows.
      EXPECT_EQ(external.trace, builtIn.trace);
      // Standard error differs in the start line only (the dots of R follow it).
      const size_t line = builtIn.run.err.find('\n') + 1;
      EXPECT_EQ(external.run.err,
                Bench({true, timing}).StartLine("") + builtIn.run.err.substr(line));
      EXPECT_GE(builtIn.run.exitCode, 0);
    }
  }
}

// What follows the failed read's line: the screens of a bridge that is gone. The detection
// line after it shows whatever the failed read left in the program's word, which depends on
// the row where the bridge went: masked.
std::string AfterFailure(const std::string& out, const std::string& line) {
  const size_t at = out.find(line);
  if (at == std::string::npos) return "(no failure line)";
  std::string after = out.substr(at);
  const std::string word = " Read(0x0d) = 0x";
  const size_t w = after.find(word);
  if (w != std::string::npos) after.replace(w + word.size(), 4, "....");
  return after;
}

TEST(ExternalBridge, AChildThatBreaksOffIsABridgePulledOutAndEarlierFilesStay) {
  const std::string failed = " EEPROM.bin not changed\n";
  // The built-in bench's bridge going during R: the screens to expect.
  Bench reference;
  reference.Write("EEPROM.bin", {'o', 'l', 'd'});
  const SimRun unplugged =
      reference.Run("R\n0\n", {"BRENNOLT_SIM=bq9000-rom", "BRENNOLT_SIM_FAULT=unplug-after=22"});
  ASSERT_NE(unplugged.out.find(failed), std::string::npos) << unplugged.out;

  // A few hundred answers in, the child exits, or says something that is not an answer. The
  // shell passes --serve its first 300 requests only, so it answers them and ends; what the
  // child says next is the answer to request 301.
  const std::string first300 =
      "{ i=0; while [ $i -lt 300 ] && IFS= read -r l; do echo \"$l\"; i=$((i+1)); done; } | " +
      ServeCommand() + "; ";
  const std::string longLine = "head -c 100000 /dev/zero | tr '\\0' 0";
  const std::vector<std::string> children = {
      first300 + "exit 0",
      first300 + "echo 'in 16 zz'",
      first300 + "echo got 05 0c 02",
      first300 + longLine + "; echo",
      // Answers nobody asked for, before the next request.
      first300 + "echo none; echo none; echo none",
  };

  for (const std::string& child : children) {
    SCOPED_TRACE(child);
    Bench bench;
    bench.Write("EEPROM.bin", {'o', 'l', 'd'});
    const SimRun run =
        bench.Run("R\n0\n", {"BRENNOLT_SIM=bq9000-rom", "BRENNOLT_SIM_EXTERNAL=" + child});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Count(run.out, "      Read error at row "), 1) << run.out;
    EXPECT_EQ(AfterFailure(run.out, failed), AfterFailure(unplugged.out, failed));
    EXPECT_EQ(bench.Read("EEPROM.bin"), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(bench.Exists("EEPROM.bin.tmp"));
  }
}

TEST(ExternalBridge, AChildThatCannotStartOrIsNoModelIsNoBridge) {
  Bench bench;
  const SimRun none = bench.Run("10C4 EA90\n", {"BRENNOLT_SIM=none"});
  // brennolt-sim without --serve is a program, not a model: it must not inherit the setting
  // and start a bench of its own over another child, and so on without end.
  for (const std::string& command :
       {std::string("/nonexistent/model"), std::string(BRENNOLT_SIM_PATH)}) {
    SCOPED_TRACE(command);
    const SimRun run = bench.Run("10C4 EA90\n", {"BRENNOLT_SIM_EXTERNAL=" + command});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, none.out);
    EXPECT_TRUE(
        run.err.starts_with("brennolt-sim: simulated bench, external bridge: " + command + "\n"))
        << run.err;
    EXPECT_EQ(Count(run.err, "external bridge:"), 1) << run.err;
  }
}

}  // namespace
}  // namespace e2e
