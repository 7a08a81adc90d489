// The command line on the built brennolt-sim: one job per run, results on standard output,
// messages on standard error, the exit code of the table, files never replaced without
// --force, nothing changed without --yes, and JSON that parses back into its documented shape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/sim_runner.h"

namespace e2e {
namespace {

using Settings = std::vector<std::string>;
using Args = std::vector<std::string>;

// Size of a bq9000 data flash image: the tables treat it as 256 rows of 32 bytes, so row 5 starts
// at byte 5 * 32 = 160, and "1 of 256 rows" gives 256 * 32 = 8192.
constexpr size_t kData9000 = 8192;

// Standard error without the bench's own start line.
std::string Messages(const SimRun& run) {
  // Works on a copy, so the run's own err stays whole for the failure output that streams run.err.
  std::string err = run.err;
  // rfind with position 0 is a starts-with test, and only a leading start line is cut. If that
  // line has no newline, find gives npos, npos + 1 wraps to 0, and nothing is erased.
  if (err.rfind("brennolt-sim: simulated bench", 0) == 0) err.erase(0, err.find('\n') + 1);
  return err;
}

nlohmann::json Json(const SimRun& run) {
  // With exceptions off, bad output parses to a discarded value instead of throwing, so a test
  // fails at its is_object or value checks rather than aborting.
  return nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
}

// A bench whose pack keeps its flash between runs, with the image it starts with.
class PackBench : public Bench {
 public:
  // pack_ is a simulator pack name such as "bq9000-rom"; it goes into BRENNOLT_SIM on every Cli
  // call.
  explicit PackBench(const std::string& pack) : pack_(pack) {}
  // The pack and state settings go in front, so a caller's settings, such as a fault, follow them.
  // The state directory is what lets flash changes from one run be seen by the next.
  SimRun Cli(const Args& args, Settings settings = {}, const std::string& input = "") const {
    settings.insert(settings.begin(),
                    {"BRENNOLT_SIM=" + pack_, "BRENNOLT_SIM_STATE=" + StateDir()});
    return RunArgs(args, settings, input);
  }
  // The pack's data flash now, as a plain single read sees it.
  Bytes DataFlash() const {
    // --force is needed because NOW.bin is left over from the previous call; --single-read reads
    // each row once.
    const SimRun run = Cli({"read", "--single-read", "--force", "-o", "NOW.bin"});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns Bytes.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // After a failed read this is whatever NOW.bin last held, so the caller's comparison is the
    // check that catches it.
    return Read("NOW.bin");
  }

 private:
  // Never changes after construction, so each Cli call on one PackBench talks to the same pack.
  std::string pack_;
};

// The listing line gives index, path, serial, product and bridge version; a successful list writes
// nothing to standard error.
TEST(CommandLine, ListNamesEachBridgeAndSaysWhenThereIsNone) {
  Bench bench;
  SimRun run = bench.RunArgs({"list"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "0: sim:cp2112-0, serial 0000SIM1, CP2112 HID USB-to-SMBus Bridge, version 2\n");
  EXPECT_EQ(Messages(run), "");

  // Two ways to find no bridge: no simulated bridge at all, or a search for another ID. The shared
  // prefix "10C4:EA9" matches both the default EA90 and the EA91 that is asked for in lower case,
  // so the ID is printed in upper case.
  for (const auto& [args, settings] : std::vector<std::pair<Args, Settings>>{
           {{"list"}, {"BRENNOLT_SIM=none"}},
           {{"--bridge", "10c4:ea91", "list"}, {}},
       }) {
    run = bench.RunArgs(args, settings);
    // Exit code 3 is the no-bridge code, as in the table below.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(Messages(run).find("brennolt-sim: list: no bridge 10C4:EA9"), std::string::npos)
        << run.err;
  }
}

// Every command in the mode it needs, in a wrong one, and behind the bench's faults. Each case
// runs on a fresh pack; GOOD.bin is that pack's data flash, CHANGED.bin one byte off in row 5.
TEST(CommandLine, ExitCodesOverCommandsAndBenchSituations) {
  // One command run: its arguments, its environment settings, the exit code it must give, and a
  // piece of its error line.
  struct Case {
    Args args;
    Settings settings;
    int code;
    const char* message;  // a part of the error line ("" for none)
  };
  // Each string is a whole environment setting that picks a simulated pack: plain bq9000, its Boot
  // ROM, its calibration mode, a bq8050 Boot ROM, or no bridge.
  const std::string nine = "BRENNOLT_SIM=bq9000";
  const std::string rom = "BRENNOLT_SIM=bq9000-rom";
  const std::string cal = "BRENNOLT_SIM=bq9000-cal";
  const std::string rom80 = "BRENNOLT_SIM=bq8050-rom";
  const std::string none = "BRENNOLT_SIM=none";
  // Codes as the rows use them: 0 done, 1 bus or gauge failure, 2 refused or a file problem, 3 no
  // bridge, 4 the gauge in the wrong mode, 5 flash and file differ.
  const Case cases[] = {
      {{"status"}, {nine}, 0, ""},
      {{"status"}, {rom80}, 0, ""},
      {{"status"}, {none}, 3, "status: no bridge 10C4:EA90 found"},
      {{"status"}, {nine, "BRENNOLT_SIM_FAULT=no-gauge"}, 1, "status: the gauge did not answer"},
      {{"--bridge", "10C4:EA90", "--index", "0", "status"}, {nine}, 0, ""},
      {{"--index", "1", "status"}, {nine}, 3, "no bridge 10C4:EA90 with index 1: 1 found"},
      {{"report"}, {nine}, 0, ""},
      {{"report"}, {cal}, 0, ""},
      {{"report"}, {rom80}, 4, "report: the report needs the firmware or calibration mode"},
      {{"report"},
       {nine, "BRENNOLT_SIM_FAULT=unplug-after=20"},
       1,
       "report: voltage not read: read of command 0x09: HidSmbus_AddressReadRequest failed"},
      {{"reset", "-y"}, {nine}, 0, ""},
      {{"reset"}, {nine}, 2, "reset: refused"},
      {{"reset", "-y"}, {rom}, 4, "reset: reset needs the gauge's firmware"},
      {{"read", "-o", "R.bin"}, {rom}, 0, ""},
      {{"read", "-o", "R.bin", "--program", "P.bin"}, {rom}, 0, ""},
      {{"read", "-o", "R.bin"}, {rom80}, 0, ""},
      {{"read", "-o", "R.bin"}, {nine}, 4, "read: the gauge is not in a Boot ROM (mode: firmware)"},
      {{"read", "-o", "R.bin"}, {cal}, 4, "(mode: calibration mode)"},
      {{"read", "-o", "R.bin", "--program", "P.bin"}, {rom80}, 4, "program flash"},
      {{"read", "-o", "R.bin"}, {none}, 3, "no bridge"},
      {{"read", "-o", "R.bin"},
       {rom, "BRENNOLT_SIM_FAULT=read-fail-row=7"},
       1,
       "read: reading the data flash failed at row 7: read of command 0x0C: bus error, address "
       "not acknowledged; R.bin not written"},
      {{"read", "-o", "R.bin"},
       {rom, "BRENNOLT_SIM_FAULT=unplug-after=40"},
       1,
       "(HID_SMBUS_DEVICE_IO_FAILED); R.bin not written"},
      {{"read", "-o", "GOOD.bin"}, {rom}, 2, "read: GOOD.bin exists: not replaced"},
      {{"verify", "GOOD.bin"}, {rom}, 0, ""},
      {{"verify", "CHANGED.bin"},
       {rom},
       5,
       "verify: CHANGED.bin differs from the data flash in 1 of 256 rows: 5"},
      {{"verify", "GOOD.bin"}, {nine}, 4, "not in a Boot ROM"},
      {{"verify", "GOOD.bin"}, {rom80}, 2, "GOOD.bin holds 8192 bytes; the bq8030/bq8050's"},
      {{"verify", "MISSING.bin"}, {rom}, 2, "verify: MISSING.bin cannot be read"},
      {{"verify", "GOOD.bin"},
       {rom, "BRENNOLT_SIM_FAULT=read-fail-row=3"},
       1,
       "verify: reading the data flash back failed at row 3"},
      {{"write", "CHANGED.bin", "-y", "--no-backup"}, {rom}, 0, ""},
      {{"write", "CHANGED.bin", "-y", "--backup", "B.bin"}, {rom}, 0, ""},
      {{"write", "CHANGED.bin", "--no-backup"}, {rom}, 2, "write: refused: standard input"},
      {{"write", "CHANGED.bin", "-y", "--no-backup"}, {nine}, 4, "not in a Boot ROM"},
      {{"write", "CHANGED.bin", "-y", "--no-backup"},
       {rom, "BRENNOLT_SIM_FAULT=bad-row=9"},
       5,
       "write: CHANGED.bin differs from the data flash in 1 of 256 rows: 9"},
      {{"write", "CHANGED.bin", "-y", "--backup", "GOOD.bin"}, {rom}, 2, "GOOD.bin exists"},
      {{"write", "CHANGED.bin", "-y", "--no-backup"},
       {rom, "BRENNOLT_SIM_FAULT=unplug-after=100"},
       1,
       "write: writing the data flash failed at row 97: write of command 0x0F: "
       "HidSmbus_WriteRequest failed with 0x14 (HID_SMBUS_DEVICE_IO_FAILED); 159 rows not "
       "written: 97, 98, 99,"},
      {{"erase", "-y"}, {rom}, 0, ""},
      {{"erase"}, {rom}, 2, "erase: refused"},
      {{"erase", "-y"}, {rom80}, 4, "erase: erase needs the bq9000 Boot ROM"},
      {{"erase", "-y"}, {nine}, 4, "(mode: firmware)"},
      {{"erase", "-y"},
       {rom, "BRENNOLT_SIM_FAULT=read-fail-row=4"},
       1,
       "erase: reading the erased flash back failed at row 4"},
      {{"exit-rom", "-y"}, {rom}, 0, ""},
      {{"exit-rom", "-y"}, {rom80}, 0, ""},
      {{"exit-rom"}, {rom}, 2, "exit-rom: refused"},
      {{"exit-rom", "-y"}, {nine}, 4, "not in a Boot ROM"},
      {{"exit-rom", "-y"},
       {rom, "BRENNOLT_SIM_FAULT=read-fail-row=0"},
       1,
       "the Boot ROM was not left"},
      {{"backup-cal", "-o", "C.bin"}, {cal}, 0, ""},
      {{"backup-cal", "-o", "C.bin"}, {rom}, 4, "backup-cal: the gauge is not in calibration mode"},
      {{"backup-cal", "-o", "C.bin"},
       {cal, "BRENNOLT_SIM_FAULT=cal-row-len=3:5"},
       1,
       "backup-cal: reading the EEPROM failed at row 3: the gauge answered a row of 5 bytes"},
  };

  // GOOD.bin is made once, before the loop; the verify and write rows depend on it and on
  // CHANGED.bin being there.
  Bench bench;
  // A plain read in the Boot ROM pack; the cases table expects exit code 0 for that.
  const SimRun made = bench.RunArgs({"read", "-o", "GOOD.bin"}, {rom});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  Bytes changed = bench.Read("GOOD.bin");
  ASSERT_EQ(changed.size(), kData9000);
  // Byte 165 is byte 5 of row 5 (165 / 32 = 5), so verify names row 5 as the one differing row.
  // Any nonzero mask would do.
  changed[5 * 32 + 5] ^= 0x42;
  // CHANGED.bin keeps the full 8192 bytes, so verify and write compare it row by row rather than
  // rejecting its size.
  bench.Write("CHANGED.bin", changed);

  // Every case runs on the same Bench, so files carry over from one case to the next unless they
  // are removed at the end of the loop.
  for (const Case& c : cases) {
    const Args& args = c.args;
    const Settings& settings = c.settings;
    std::string command;
    for (const std::string& a : args) {
      // The command is the first argument that is neither an option nor the value of --bridge or
      // --index in the table. For {"--index", "1", "status"} the command is "status"; later file
      // names are skipped because command is already set.
      if (command.empty() && a[0] != '-' && a != "10C4:EA90" && a != "0" && a != "1") command = a;
    }
    std::string what;
    // what names the case in failure output, arguments first and then settings.
    for (const std::string& a : args) what += a + " ";
    for (const std::string& s : settings) what += s + " ";
    const SimRun run = bench.RunArgs(args, settings);
    EXPECT_EQ(run.exitCode, c.code) << what << "\n" << run.err;
    const std::string messages = Messages(run);
    // Success means an empty standard error once the start line is cut, plus something on standard
    // output.
    if (c.code == 0) {
      EXPECT_EQ(messages, "") << what;
      EXPECT_NE(run.out, "") << what;
    } else {
      // Every error line starts with the program and command prefix, such as "brennolt-sim: read:
      // ", and c.message may sit anywhere after it.
      EXPECT_EQ(messages.rfind("brennolt-sim: " + command + ": ", 0), 0u) << what << messages;
      EXPECT_NE(messages.find(c.message), std::string::npos) << what << messages;
    }
    // No temporary file is ever left behind.
    for (const char* name : {"R.bin.tmp", "P.bin.tmp", "B.bin.tmp", "C.bin.tmp", "GOOD.bin.tmp"}) {
      EXPECT_FALSE(bench.Exists(name)) << what << name;
    }
    // GOOD.bin is offered as an output by two cases, a read and a write backup, which are both
    // refused; it must stay a full image for the cases after them.
    EXPECT_EQ(bench.Read("GOOD.bin").size(), kData9000) << what;
    // Without this the next "read -o R.bin" would find R.bin in place and be refused with code 2.
    // GOOD.bin and CHANGED.bin are kept on purpose.
    for (const char* name : {"R.bin", "P.bin", "B.bin", "C.bin"})
      std::remove((bench.Work() + "/" + name).c_str());
  }
}

// The pack keeps its state, so a refused command that changed anything would show in the next
// DataFlash.
TEST(CommandLine, DestructiveCommandsChangeNothingWithoutYes) {
  PackBench pack("bq9000-rom");
  // A read with no -o writes EEPROM.bin, which the next line picks up.
  ASSERT_EQ(pack.Cli({"read", "-q"}).exitCode, 0);
  Bytes changed = pack.Read("EEPROM.bin");
  // Byte 40 lies in row 1, so CHANGED.bin really differs and a write would have something to
  // change.
  changed[40] ^= 1;
  pack.Write("CHANGED.bin", changed);
  // The reference that every refused command must leave the flash equal to.
  const Bytes before = pack.DataFlash();
  ASSERT_EQ(before.size(), kData9000);

  // exit-rom carries --force to show that --force does not stand in for --yes.
  for (const Args& args : {Args{"write", "CHANGED.bin", "--backup", "B.bin"}, Args{"erase"},
                           Args{"exit-rom", "--force"}}) {
    // The typed answer comes through a pipe, and the refusal depends on standard input not being a
    // terminal, whatever it holds.
    const SimRun run = pack.Cli(args, {}, "y\n");  // a "y" that is not typed at a terminal
    EXPECT_EQ(run.exitCode, 2) << args[0];
    EXPECT_NE(Messages(run).find("refused: standard input is not a terminal; --yes confirms"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "") << args[0];
    // DataFlash is itself a read, so this also checks that the pack still answers after each
    // refusal.
    EXPECT_EQ(pack.DataFlash(), before) << args[0];
    // The write is refused before its backup is made.
    EXPECT_FALSE(pack.Exists("B.bin"));
  }
  // Still in the Boot ROM: the exit was not sent.
  EXPECT_EQ(pack.Cli({"status"}).out.rfind("mode: bq9000 Boot ROM\n", 0), 0u);
}

// On a terminal a destructive command asks once; only "y" goes on.
TEST(CommandLine, OnATerminalTheQuestionDecides) {
  // Both sessions share the pack's state directory, so an erase after "n" would show in the second
  // session.
  Bench bench;
  const Settings pack = {"BRENNOLT_SIM=bq9000-rom", "BRENNOLT_SIM_STATE=" + bench.StateDir()};
  // -q leaves the prompt and result lines as the only text on the screen.
  TerminalSession no(bench.Work(), pack, {"erase", "-q"});
  ASSERT_TRUE(no.Expect("Erase the data flash of the bq9000? [y/N] ")) << no.Screen();
  no.Type("n\n");
  // Answering no gives code 2, the same as the other refusals.
  EXPECT_EQ(no.Finish(), 2);
  EXPECT_NE(no.Screen().find("erase: not confirmed: nothing was changed"), std::string::npos);

  TerminalSession yes(bench.Work(), pack, {"erase", "-q"});
  ASSERT_TRUE(yes.Expect("[y/N] ")) << yes.Screen();
  yes.Type("y\n");
  EXPECT_EQ(yes.Finish(), 0);
  // The erase reads the flash back, and this line reports that check.
  EXPECT_NE(yes.Screen().find("data flash erased: every row reads 0xFF"), std::string::npos);
}

// The file is changed only by a complete read with --force; without it, the old file stays byte
// for byte.
TEST(CommandLine, FilesAreReplacedOnlyWithForce) {
  PackBench pack("bq9000-rom");
  // A fill of 0x5A cannot be mistaken for the pack's real image, so any overwrite would show.
  const Bytes old(kData9000, 0x5A);
  pack.Write("EEPROM.bin", old);
  // With no -o, read's output name is EEPROM.bin, which already exists here.
  SimRun run = pack.Cli({"read"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(Messages(run),
            "brennolt-sim: read: EEPROM.bin exists: not replaced (--force replaces it)\n");
  EXPECT_EQ(pack.Read("EEPROM.bin"), old);

  run = pack.Cli({"read", "--force"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // With --force the file is replaced by the full image, and no temporary file stays after the
  // swap.
  EXPECT_EQ(pack.Read("EEPROM.bin"), pack.DataFlash());
  EXPECT_FALSE(pack.Exists("EEPROM.bin.tmp"));
}

// Backup, erase, write and verify run in that order; a backup that fails stops the write before
// the erase.
TEST(CommandLine, WriteKeepsABackupFirstAndErasesNothingWhenTheBackupFails) {
  PackBench pack("bq9000-rom");
  // ORIGINAL.bin is the reference for "nothing was erased" in every step that follows.
  ASSERT_EQ(pack.Cli({"read", "-q", "-o", "ORIGINAL.bin"}).exitCode, 0);
  Bytes changed = pack.Read("ORIGINAL.bin");
  // Flips every bit of the first byte of row 7.
  changed[7 * 32] ^= 0xFF;
  pack.Write("CHANGED.bin", changed);

  // The bridge goes away in the middle of the backup's reads: no backup, no erase.
  SimRun run = pack.Cli({"write", "CHANGED.bin", "-y", "--backup", "B.bin"},
                        {"BRENNOLT_SIM_FAULT=unplug-after=200"});
  // Code 1 marks a bus failure; both the read and the write are reported in one message.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(Messages(run).find("write: reading the backup failed at row "), std::string::npos)
      << run.err;
  EXPECT_NE(Messages(run).find("; nothing was erased\n"), std::string::npos) << run.err;
  // The flash still equals ORIGINAL.bin, so the erase never ran.
  EXPECT_EQ(pack.DataFlash(), pack.Read("ORIGINAL.bin"));
  EXPECT_FALSE(pack.Exists("B.bin"));
  EXPECT_FALSE(pack.Exists("B.bin.tmp"));

  // A backup that cannot be written: nothing erased either.
  pack.Write("B.bin", {1, 2, 3});
  // B.bin is a plain file, so a path below it cannot be created. The write ends with code 2 before
  // any erase.
  run = pack.Cli({"write", "CHANGED.bin", "-y", "--backup", "B.bin/inside"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(pack.DataFlash(), pack.Read("ORIGINAL.bin"));

  // The default name, with the flash as it was; then the new image, verified.
  run = pack.Cli({"write", "CHANGED.bin", "-y"});
  // With neither --backup nor --no-backup, a backup is still made under a default name.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The backup line comes first on standard output, and its name ends at the first ':'.
  const size_t at = run.out.find("data-flash-before-write-");
  ASSERT_EQ(at, 0u) << run.out;
  const std::string name = run.out.substr(0, run.out.find(':'));
  // Only the length is compared with a sample name: the timestamp part has a fixed width, but its
  // value depends on when the test runs.
  EXPECT_EQ(name.size(), std::string("data-flash-before-write-20261213-123456.bin").size());
  // The backup holds the flash as it was before the erase, not CHANGED.bin.
  EXPECT_EQ(pack.Read(name), pack.Read("ORIGINAL.bin"));
  // The new image is in the flash once the write ends.
  EXPECT_EQ(pack.DataFlash(), changed);
  // After the rows are written, the flash is verified against the file and found equal.
  EXPECT_NE(run.out.find("CHANGED.bin: 256 rows written\nCHANGED.bin equals the data flash (256 "
                         "rows)\n"),
            std::string::npos)
      << run.out;
}

// A bridge that flips a bit of read data now and then (the chaos bench, seed 60): one read per
// row saves a wrong image and says "done"; reading each row until two reads agree does not.
TEST(CommandLine, ReadsUntilTwoAgreeCatchAFlippedBit) {
  // These runs carry no state setting, so TRUE.bin, read with no fault, is the image each chaos
  // run should see.
  Bench bench;
  const Settings pack = {"BRENNOLT_SIM=bq9000-rom"};
  ASSERT_EQ(bench.RunArgs({"read", "-o", "TRUE.bin"}, pack).exitCode, 0);
  Settings chaos = pack;
  // The fault setting turns on the chaos bench; per the comment above the test, 60 is its seed.
  chaos.push_back("BRENNOLT_SIM_FAULT=chaos=60:4");
  // The simulator writes its counters to this file, which flips() reads back after each run.
  chaos.push_back("BRENNOLT_SIM_STATS=" + bench.Root() + "/stats");
  auto flips = [&] {
    // Read resolves names from the work directory; "../stats" reaches the stats file set one level
    // up.
    const Bytes stats = bench.Read("../stats");
    const std::string line(stats.begin(), stats.end());
    const size_t at = line.find("read-data-flipped=");
    // 18 is the length of "read-data-flipped=", and stoi reads the digits after it. -1 means the
    // counter is missing, which fails the checks below.
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 18));
  };

  SimRun run = bench.RunArgs({"read", "--single-read", "-o", "ONCE.bin"}, chaos);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Exactly one flip, and the single-read image below shows it.
  EXPECT_EQ(flips(), 1);
  EXPECT_NE(bench.Read("ONCE.bin"), bench.Read("TRUE.bin")) << "the flip went unseen";

  run = bench.RunArgs({"read", "-o", "TWICE.bin"}, chaos);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Reading until two reads agree takes more reads, so there may be more flips, yet the image
  // still equals TRUE.bin.
  EXPECT_GE(flips(), 1);
  EXPECT_EQ(bench.Read("TWICE.bin"), bench.Read("TRUE.bin"));

  // A verify the same way: one read finds a difference that is not in the flash.
  EXPECT_EQ(bench.RunArgs({"verify", "--single-read", "TRUE.bin"}, chaos).exitCode, 5);
  EXPECT_EQ(bench.RunArgs({"verify", "TRUE.bin"}, chaos).exitCode, 0);
}

TEST(CommandLine, ExitRomRefusesOverAnErasedFlashUnlessForced) {
  // An erase leaves every row 0xFF, which is what exit-rom checks for before it leaves the Boot
  // ROM.
  PackBench pack("bq9000-rom");
  ASSERT_EQ(pack.Cli({"erase", "-y", "-q"}).exitCode, 0);
  SimRun run = pack.Cli({"exit-rom", "-y"});
  // Refused with code 2 even with --yes, and status shows the gauge is still in the Boot ROM.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(Messages(run).find("exit-rom: the data flash is erased (all 0xFF)"), std::string::npos);
  EXPECT_EQ(pack.Cli({"status"}).out.rfind("mode: bq9000 Boot ROM\n", 0), 0u);

  // --force overrides the erased-flash check, and --json here comes after the command.
  run = pack.Cli({"exit-rom", "-y", "--force", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Json(run)["mode_after"], "firmware") << run.out;
}

using ReportLineKey = const char*;
// Every value of the report, as the README lists them.
const ReportLineKey kReportKeys[] = {"design_capacity",
                                     "full_charge_capacity",
                                     "cycle_count",
                                     "manufacture_date",
                                     "design_voltage",
                                     "manufacturer_name",
                                     "device_name",
                                     "device_chemistry",
                                     "serial_number",
                                     "charging_voltage",
                                     "charging_current",
                                     "temperature",
                                     "voltage",
                                     "current",
                                     "relative_state_of_charge",
                                     "absolute_state_of_charge",
                                     "remaining_capacity",
                                     "cell4_voltage",
                                     "cell3_voltage",
                                     "cell2_voltage",
                                     "cell1_voltage",
                                     "block_cell4_voltage",
                                     "block_cell3_voltage",
                                     "block_cell2_voltage",
                                     "block_cell1_voltage",
                                     "specification_info",
                                     "max_error",
                                     "battery_status",
                                     "battery_mode"};

// The keys of each command's object, as the README documents them, with the type of each.
TEST(CommandLine, JsonOfEveryCommandParsesIntoItsDocumentedShape) {
  // A command run, the pack it runs on, and the keys it adds beyond the three common ones, each
  // with its JSON type.
  struct Shape {
    Args args;
    std::string pack;
    std::vector<std::pair<std::string, nlohmann::json::value_t>> keys;
  };
  using T = nlohmann::json::value_t;
  // nlohmann stores a non-negative integer as number_unsigned, so a count written as a float or as
  // a negative number fails the type check.
  const T text = T::string, number = T::number_unsigned, list = T::array, flag = T::boolean;
  const T object = T::object;
  // Order matters: the read writes EEPROM.bin by default, and the verify and write rows after it
  // use that file.
  const Shape shapes[] = {
      {{"list"}, "bq9000", {{"bridge", text}, {"bridges", list}}},
      {{"status"},
       "bq9000-rom",
       {{"mode", text}, {"boot_rom_version", text}, {"bridge_version", number}}},
      {{"read", "--program", "P.bin"}, "bq9000-rom", {{"reads", text}, {"files", list}}},
      {{"verify", "EEPROM.bin"},
       "bq9000-rom",
       {{"file", text},
        {"reads", text},
        {"rows", number},
        {"equal", flag},
        {"differing_rows", list},
        {"unread_rows", list}}},
      {{"write", "EEPROM.bin", "-y", "--backup", "B.bin"},
       "bq9000-rom",
       {{"file", text},
        {"reads", text},
        {"rows", number},
        {"equal", flag},
        {"differing_rows", list},
        {"unread_rows", list},
        {"backup", object},
        {"rows_written", number},
        {"failed_rows", list}}},
      {{"erase", "-y"},
       "bq9000-rom",
       {{"reads", text}, {"erased", flag}, {"rows_not_erased", list}, {"unread_rows", list}}},
      {{"exit-rom", "-y"}, "bq9000-rom", {{"mode_after", text}}},
      {{"reset", "-y"}, "bq9000", {{"mode_after", text}}},
      {{"report"}, "bq9000", {{"mode", text}, {"values", object}}},
      {{"backup-cal"}, "bq9000-cal", {{"reads", text}, {"files", list}}},
  };
  // One bench for all shapes, so files from earlier runs stay in the work directory.
  Bench bench;
  for (const Shape& shape : shapes) {
    Args args = shape.args;
    // --json goes first, as an option that comes before the command.
    args.insert(args.begin(), "--json");
    const SimRun run = bench.RunArgs(args, {"BRENNOLT_SIM=" + shape.pack});
    const nlohmann::json doc = Json(run);
    // ASSERT, because a discarded parse makes every later lookup meaningless.
    ASSERT_TRUE(doc.is_object()) << shape.args[0] << run.out;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Every object carries command, exit_code and errors. Sorting both lists makes key order not
    // matter, but extra or missing keys still fail.
    std::vector<std::string> expected = {"command", "exit_code"};
    for (const auto& [key, type] : shape.keys) expected.push_back(key);
    expected.push_back("errors");
    std::vector<std::string> got;
    for (auto it = doc.begin(); it != doc.end(); ++it) got.push_back(it.key());
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << shape.args[0];
    // "command" holds the command word alone, without its options.
    EXPECT_EQ(doc["command"], shape.args[0]);
    EXPECT_EQ(doc["exit_code"], 0);
    EXPECT_EQ(doc["errors"], nlohmann::json::array());
    for (const auto& [key, type] : shape.keys) {
      EXPECT_EQ(doc[key].type(), type) << shape.args[0] << " " << key << " " << doc[key];
    }
  }
  // A bridge entry, a file entry, and a failure: null where nothing was read, the failure
  // under "errors".
  const nlohmann::json bridges = Json(bench.RunArgs({"--json", "list"}))["bridges"];
  // A list entry written as JSON holds the same fields as the plain listing line, with the version
  // as a number.
  EXPECT_EQ(bridges, nlohmann::json::parse(R"([{"index": 0, "path": "sim:cp2112-0",
      "serial": "0000SIM1", "product": "CP2112 HID USB-to-SMBus Bridge", "device_version": 2}])"));
  // A file entry, and a failure: null where nothing was read, the failure under "errors".
  const SimRun read = bench.RunArgs({"--json", "read", "-o", "F.bin"}, {"BRENNOLT_SIM=bq9000-rom"});
  // One entry per file written; this read wrote only F.bin.
  const nlohmann::json file = Json(read)["files"][0];
  EXPECT_EQ(file["name"], "F.bin");
  EXPECT_EQ(file["kind"], "data flash");
  // size is a number, compared with the 8192-byte image.
  EXPECT_EQ(file["size"], kData9000);
  // Eight characters, like the lowercase hex CRC-32 in the plain output.
  EXPECT_EQ(file["crc32"].get<std::string>().size(), 8u);

  // The report's values: a number with its unit, a text byte for byte, flags by name.
  const nlohmann::json values =
      Json(bench.RunArgs({"--json", "report"}, {"BRENNOLT_SIM=bq9000"}))["values"];
  // An integer value with its unit as separate fields.
  EXPECT_EQ(values["voltage"], nlohmann::json({{"value", 15637}, {"unit", "mV"}}));
  // Temperature is a fractional number, not an integer.
  EXPECT_EQ(values["temperature"]["value"], 25.05);
  EXPECT_EQ(values["manufacturer_name"]["value"], "SANYO");
  // battery_status gives the names of its set flags, not the raw word.
  EXPECT_EQ(values["battery_status"]["flags"], nlohmann::json({"INIT", "DSG"}));
  // Every key from the list is present, including ones the checks above leave out.
  for (const ReportLineKey& key : kReportKeys) EXPECT_TRUE(values.contains(key)) << key;

  const SimRun failed =
      bench.RunArgs({"--json", "status"}, {"BRENNOLT_SIM=bq9000", "BRENNOLT_SIM_FAULT=no-gauge"});
  // On failure the JSON is still written, with the error code inside it.
  const nlohmann::json status = Json(failed);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(status["exit_code"], 1);
  // null, because the gauge never gave a mode.
  EXPECT_TRUE(status["mode"].is_null());
  ASSERT_EQ(status["errors"].size(), 1u);
  // The message drops the "brennolt-sim: status: " prefix that the plain error line carries.
  EXPECT_EQ(status["errors"][0]["message"].get<std::string>().rfind("the gauge did not answer", 0),
            0u);
}

// The bar is drawn only when the output is a terminal.
TEST(CommandLine, ProgressIsABarOnATerminalAndNothingElsewhere) {
  Bench bench;
  const Settings settings = {"BRENNOLT_SIM=bq9000-rom"};
  TerminalSession shown(bench.Work(), settings, {"read", "-o", "T.bin"});
  // The bar starts with the kind of flash it is reading, then counts rows to 256/256.
  EXPECT_TRUE(shown.Expect("data flash [")) << shown.Screen();
  EXPECT_TRUE(shown.Expect("256/256 rows 100%")) << shown.Screen();
  EXPECT_EQ(shown.Finish(), 0);
  // The " left" text must appear somewhere on the finished screen.
  EXPECT_NE(shown.Screen().find(" left"), std::string::npos);

  // -q hides the bar even on a terminal.
  TerminalSession quiet(bench.Work(), settings, {"read", "-q", "-o", "Q.bin"});
  EXPECT_EQ(quiet.Finish(), 0);
  // Any ANSI escape starts with ESC "[", so finding none shows no colour was sent.
  EXPECT_EQ(quiet.Screen().find("rows"), std::string::npos) << quiet.Screen();
  // The transactions' screen colours stay off on the command line, terminal or not.
  EXPECT_EQ(quiet.Screen().find("\x1b["), std::string::npos) << quiet.Screen();

  // Standard output is a pipe here, so no bar is drawn and standard error keeps only the start
  // line.
  const SimRun piped = bench.RunArgs({"read", "-o", "P.bin"}, settings);
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(Messages(piped), "");
  // Each run starts from the same fresh pack image, so the CRC does not change.
  EXPECT_EQ(piped.out, "P.bin: 8192 bytes, data flash, CRC-32 2be2f4fe\n");
}

// The monitor runs on a terminal under a simulated discharge.
TEST(CommandLine, MonitorsLiveViewIsColouredAndMarksALargeCellSpread) {
  Bench bench;
  // --until discharged stops the monitor on its own, so Finish gives an exit code instead of
  // waiting forever.
  TerminalSession live(bench.Work(), {"BRENNOLT_SIM=bq9000", "BRENNOLT_SIM_LOAD=discharge:4000"},
                       {"monitor", "--interval", "60", "--until", "discharged"});
  EXPECT_TRUE(live.Expect("BRENNOLT monitor")) << live.Screen();
  // Ends with code 0 once the pack reaches the discharged condition.
  EXPECT_EQ(live.Finish(), 0);
  // Toward empty the weak cell falls behind: a spread above 50 mV is shown in bright red.
  EXPECT_NE(live.Screen().find("spread \x1b[91m"), std::string::npos) << live.Screen();
}

}  // namespace
}  // namespace e2e
