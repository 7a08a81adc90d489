// Whole sessions of brennolt-sim driven through standard input, keys one per line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/gauge_pack.h"
#include "tests/e2e/sim_runner.h"

namespace e2e {
namespace {

const std::string kRom9000 = "BRENNOLT_SIM=bq9000-rom";

// Every session runs on the built-in bench and through the external bridge, each with and
// without the timing model, and on bridges of device version 1 (no repeated start), 2 (the
// default) and 3: the screens, exit codes and files are the same on all of them.
class Sessions : public ::testing::TestWithParam<BenchKind> {};

std::string StartLine(const std::string& pack, const std::string& mode) {
  return "brennolt-sim: simulated bench, " + pack + " pack, gauge in " + mode + "\n";
}

// Where text first occurs after from; npos if not at all.
size_t After(const std::string& text, const std::string& what, size_t from) {
  return from == std::string::npos ? std::string::npos : text.find(what, from);
}

TEST_P(Sessions, KeyZeroOnEveryPackShowsOneStatusBlockAndTheMenu) {
  struct Case {
    const char* pack;
    const char* startLine;
    const char* readOut;  // the detection line, or "" where it is the state of charge
    const char* bootRom;
    const char* modeLine;
  };
  const Case cases[] = {
      {"bq9000", "bq9000 pack, gauge in firmware", "", " BootRom = 0\n",
       "     DEVICE starting in Normal-mode\n"},
      {"bq9000-rom", "bq9000 pack, gauge in Boot ROM", " Read(0x0d) = 0x9002\n", " BootRom = 1\n",
       "     DEVICE starting in BOOT-ROM mod\n"},
      {"bq9000-cal", "bq9000 pack, gauge in calibration mode", "", " BootRom = 3\n",
       "   DEVICE starting in Calibration-mode\n"},
      {"bq8030", "bq8030 pack, gauge in firmware", "", " BootRom = 0\n",
       "     DEVICE starting in Normal-mode\n"},
      {"bq8030-rom", "bq8030 pack, gauge in Boot ROM", " Read(0x0d) = 0x0502\n", " BootRom = 2\n",
       "     DEVICE starting in BOOT-ROM mod\n"},
      {"bq8050", "bq8050 pack, gauge in firmware", "", " BootRom = 0\n",
       "     DEVICE starting in Normal-mode\n"},
      {"bq8050-rom", "bq8050 pack, gauge in Boot ROM", " Read(0x0d) = 0x0504\n", " BootRom = 2\n",
       "     DEVICE starting in BOOT-ROM mod\n"},
  };
  Bench bench(GetParam());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pack);
    const SimRun run = bench.Run("0\n", {std::string("BRENNOLT_SIM=") + c.pack});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err,
              bench.StartLine(std::string("brennolt-sim: simulated bench, ") + c.startLine + "\n"));
    EXPECT_EQ(run.out.find(" Read(0x0d) = 0x"), 0u) << run.out;  // nothing before it
    EXPECT_EQ(Count(run.out, " Read(0x0d) = "), 1);
    EXPECT_EQ(Count(run.out, " BootRom = "), 1);
    if (*c.readOut != '\0') {
      EXPECT_EQ(Count(run.out, c.readOut), 1);
    }
    EXPECT_EQ(Count(run.out, c.bootRom), 1);
    EXPECT_EQ(Count(run.out, c.modeLine), 1);
    EXPECT_EQ(Count(run.out, "   0. ВЫХОД\n\n"), 1);
    EXPECT_EQ(Count(run.out, "        ВАШ ВЫБОР: "), 1);
    // A healthy pack: no error line anywhere, and the session ends at the key prompt.
    EXPECT_EQ(Count(run.out, "error"), 0);
    EXPECT_EQ(Count(run.out, "HID_SMBUS"), 0);
    EXPECT_TRUE(run.out.ends_with("        ВАШ ВЫБОР: ")) << run.out;
  }
}

TEST_P(Sessions, UnboundKeysRedrawAtOnceAndEndOfInputEndsTheSession) {
  Bench bench(GetParam());
  // x and s are bound to nothing, 2 only pauses; then the input ends.
  const SimRun run = bench.Run("x\n2\ns\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Count(run.out, " BootRom = "), 4);
  EXPECT_EQ(Count(run.out, "Press any key to continue . . . \n"), 1);
  EXPECT_EQ(Count(run.out, "        ВАШ ВЫБОР: "), 4);
  EXPECT_EQ(run.err, bench.StartLine(StartLine("bq9000", "firmware")));

  const SimRun empty = bench.Run("");
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(Count(empty.out, " BootRom = "), 1);
}

TEST_P(Sessions, ReportOnEveryFirmwarePackInEveryReadStyle) {
  Bench bench(GetParam());
  for (const char* pack : {"bq9000", "bq8030", "bq8050"}) {
    SCOPED_TRACE(pack);
    const SimRun run = bench.Run("1\n3\n5\n0\n", {std::string("BRENNOLT_SIM=") + pack});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Count(run.out, "            READ Battery Info\n"), 3);
    EXPECT_EQ(Count(run.out, " Temperature:............... 25.05 C\n"), 3);
    EXPECT_EQ(Count(run.out, " Manufacture Date:.......... 2019.07.23\n"), 3);
    EXPECT_EQ(Count(run.out, " VCELL 4:................... 3912 mV\n"), 6);
    EXPECT_EQ(Count(run.out, "error"), 0);
  }
  const SimRun sony = bench.Run("5\n0\n", {"BRENNOLT_SIM=bq8030"});
  EXPECT_EQ(Count(sony.out, " Manufacturer Name:......... SONY"), 1);
}

TEST_P(Sessions, ReadSavesTheFlashAndAsksForTheProgramFlashOnlyOnABq9000) {
  Bench bench(GetParam());
  // Y, N and x are not answers: the question comes again until n or y.
  SimRun run = bench.Run("R\nY\nx\ny\n0\n", {kRom9000});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Count(run.out, "       Want to read PROGRAM.bin Y-Yes N-No: "), 3);
  EXPECT_EQ(Count(run.out, "           Reading EEPROM(data) = Done!\n"), 1);
  EXPECT_EQ(Count(run.out, "           Reading Program flash = Done!\n"), 1);
  EXPECT_EQ(run.err, bench.StartLine(StartLine("bq9000", "Boot ROM")) + std::string(256, '.'));
  EXPECT_EQ(bench.Read("EEPROM.bin"), FreshDataFlash(GaugeFamily::Bq9000));
  EXPECT_EQ(bench.Read("PROGRAM.bin"), FreshProgramFlash(GaugeFamily::Bq9000));

  bench.Write("PROGRAM.bin", {1, 2, 3});
  run = bench.Run("R\nn\n0\n", {kRom9000});
  EXPECT_EQ(Count(run.out, "Reading Program flash"), 0);
  EXPECT_EQ(bench.Read("PROGRAM.bin"), (Bytes{1, 2, 3}));

  for (GaugeFamily family : {GaugeFamily::Bq8030, GaugeFamily::Bq8050}) {
    const std::string pack = FamilyName(family);
    SCOPED_TRACE(pack);
    run = bench.Run("R\n0\n", {"BRENNOLT_SIM=" + pack + "-rom"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Count(run.out, "Want to read"), 0);
    EXPECT_EQ(Count(run.out, "             SARVIKON\n\n"), 1);
    EXPECT_EQ(run.err, bench.StartLine(StartLine(pack, "Boot ROM")) + std::string(64, '.'));
    EXPECT_EQ(bench.Read("EEPROM.bin"), FreshDataFlash(family));
  }

  // Outside a Boot ROM nothing is read and no file is touched.
  bench.Write("EEPROM.bin", {9});
  run = bench.Run("R\n0\n", {"BRENNOLT_SIM=bq9000"});
  EXPECT_EQ(Count(run.out, "       DEVICE not in BOOT-ROM mod\n\n"), 1);
  EXPECT_EQ(bench.Read("EEPROM.bin"), (Bytes{9}));
}

TEST_P(Sessions, WriteBackVerifiesAndAChangedImageIsReadBackAcrossRuns) {
  for (GaugeFamily family : {GaugeFamily::Bq9000, GaugeFamily::Bq8050}) {
    const std::string pack = FamilyName(family);
    SCOPED_TRACE(pack);
    Bench bench(GetParam());
    const std::vector<std::string> settings = {"BRENNOLT_SIM=" + pack + "-rom",
                                               "BRENNOLT_SIM_STATE=" + bench.StateDir()};
    const std::string answer = family == GaugeFamily::Bq9000 ? "n\n" : "";
    ASSERT_EQ(bench.Run("R\n" + answer + "0\n", settings).exitCode, 0);
    Bytes image = bench.Read("EEPROM.bin");
    ASSERT_EQ(image, FreshDataFlash(family));

    bench.Write("EEPROM-WR.bin", image);
    SimRun run = bench.Run("W\n0\n", settings);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Count(run.out, "      Verifying Flashing eeprom(data) = OK!\n"), 1) << run.out;
    EXPECT_EQ(Count(run.out, "Block verify fail"), 0);

    image[0x123] ^= 0x5A;
    bench.Write("EEPROM-WR.bin", image);
    run = bench.Run("W\nR\n" + answer + "0\n", settings);
    EXPECT_EQ(Count(run.out, "      Verifying Flashing eeprom(data) = OK!\n"), 1) << run.out;
    EXPECT_EQ(bench.Read("EEPROM.bin"), image);

    // The pack keeps its flash: a later run reads the new content, and so does the file.
    bench.Write("EEPROM.bin", {});
    ASSERT_EQ(bench.Run("R\n" + answer + "0\n", settings).exitCode, 0);
    EXPECT_EQ(bench.Read("EEPROM.bin"), image);
    Bench other(GetParam());
    EXPECT_EQ(other.Run("", {"BRENNOLT_SIM_STATE=" + bench.StateDir()}).exitCode, 0);
    const std::string kept = bench.StateDir() + "/" + pack + "-data.bin";
    std::ifstream file(kept, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), image);
  }
}

// The fresh image, written back, fails its verify at the bad row: one with data, and one of
// the unused rows that the image holds as all 0xFF.
TEST_P(Sessions, WriteToABadRowFailsItsVerify) {
  const struct {
    GaugeFamily family;
    int row;
  } cases[] = {{GaugeFamily::Bq9000, 5},
               {GaugeFamily::Bq9000, 224},
               {GaugeFamily::Bq8030, 5},
               {GaugeFamily::Bq8030, 56},
               {GaugeFamily::Bq8050, 63}};
  for (const auto& c : cases) {
    const std::string pack = FamilyName(c.family);
    const std::string row = std::to_string(c.row);
    SCOPED_TRACE(pack + " row " + row);
    const Bytes image = FreshDataFlash(c.family);
    if (c.row != 5) {
      ASSERT_EQ(Bytes(image.begin() + 32 * c.row, image.begin() + 32 * c.row + 32),
                Bytes(32, 0xFF));
    }
    Bench bench(GetParam());
    bench.Write("EEPROM-WR.bin", image);
    const SimRun run =
        bench.Run("W\n0\n", {"BRENNOLT_SIM=" + pack + "-rom", "BRENNOLT_SIM_FAULT=bad-row=" + row});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Count(run.out, "         Block verify fail. Block #" + row + "\n"), 1) << run.out;
    EXPECT_EQ(Count(run.out, " OK!"), 0);
    EXPECT_EQ(Count(run.out, "      Do not leave the Boot ROM: write a good image first\n"), 1);
    EXPECT_EQ(bench.Read("EEPROM-WR.bin"), image);
  }
}

TEST_P(Sessions, EraseThenReadGivesAnErasedFlash) {
  Bench bench(GetParam());
  const SimRun run = bench.Run("C\nR\nn\n0\n", {kRom9000});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Count(run.out, "        Erasing EEPROM(data) flash = Done!\n"), 1);
  EXPECT_EQ(bench.Read("EEPROM.bin"), Bytes(8192, 0xFF));
  // The erase is the bq9000's alone.
  const SimRun refused = bench.Run("C\n0\n", {"BRENNOLT_SIM=bq8030-rom"});
  EXPECT_EQ(Count(refused.out, "       bq9000 not in BOOT-ROM mod\n\n"), 1);
}

TEST_P(Sessions, ExitFromTheBootRomShowsNormalModeOnTheNextPass) {
  Bench bench(GetParam());
  for (const char* pack : {"bq9000-rom", "bq8030-rom", "bq8050-rom"}) {
    SCOPED_TRACE(pack);
    const SimRun run = bench.Run("E\n0\n", {std::string("BRENNOLT_SIM=") + pack});
    EXPECT_EQ(run.exitCode, 0);
    size_t at = After(run.out, "     DEVICE starting in BOOT-ROM mod\n", 0);
    at = After(run.out, "            Exiting Boot-ROM - Done !!!\n", at);
    at = After(run.out, "     DEVICE starting in Normal-mode\n", at);
    EXPECT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "DEVICE starting in"), 2);
  }
}

TEST_P(Sessions, CalibrationBackupIsTheBootRomsDataFlashAndResetLeavesCalibration) {
  Bench bench(GetParam());
  const std::string state = "BRENNOLT_SIM_STATE=" + bench.StateDir();
  // Give the pack content of its own first, through the Boot ROM.
  Bytes image = FreshDataFlash(GaugeFamily::Bq9000);
  std::reverse(image.begin(), image.end());
  bench.Write("EEPROM-WR.bin", image);
  ASSERT_EQ(Count(bench.Run("W\n0\n", {kRom9000, state}).out, " OK!\n"), 1);

  const SimRun run = bench.Run("7\n9\n0\n", {"BRENNOLT_SIM=bq9000-cal", state});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Count(run.out, "           Reading EEPROM(data) = Done!\n"), 1);
  EXPECT_EQ(bench.Read("EEPROM-BACKUP.bin"), image);
  size_t at = After(run.out, "   DEVICE starting in Calibration-mode\n", 0);
  at = After(run.out, "           Reset Device bq9000 = Done!\n", at);
  at = After(run.out, "     DEVICE starting in Normal-mode\n", at);
  EXPECT_NE(at, std::string::npos) << run.out;

  // Outside calibration mode 7 is refused and leaves the backup alone.
  const SimRun refused = bench.Run("7\n0\n", {kRom9000, state});
  EXPECT_EQ(Count(refused.out, "          DEVICE not in Calibration-mode\n"), 1);
  EXPECT_EQ(bench.Read("EEPROM-BACKUP.bin"), image);
}

// A gauge that stops answering in the middle of a session: no screen shows bytes it did not
// send as its data, and no command goes on from them.
TEST_P(Sessions, WhatTheGaugeDidNotAnswerIsNeverShownAsItsData) {
  struct Case {
    const char* pack;
    const char* fault;
    const char* keys;
    std::vector<std::string> lines;  // shown, in this order
    std::vector<std::string> absent;
  };
  // A Boot ROM pack's detection costs two transactions, a firmware pack's four; the report
  // reads BatteryMode first.
  const Case cases[] = {
      {"bq9000-rom",
       "unplug-after=2",
       "E\n0\n",
       {"            Exiting Boot-ROM - FAILED !!!\n",
        "     DEVICE starting in Normal-mode\n     DEVICE mode unknown: gauge not read\n"},
       {}},
      {"bq9000",
       "unplug-after=5",
       "1\n0\n",
       {" Design Capacity:            ----\n", " Device Name:                ----\n",
        " VCELL 1:                    ----\n", " BatteryMode (0x03):........ ----\n"},
       {" mAh", " mV", " Hex"}},
      // Detection read 0x1111 in calibration mode; key 7's own read of it fails.
      {"bq9000-cal",
       "unplug-after=2",
       "7\n0\n",
       {"          DEVICE not in Calibration-mode\n"},
       {"READ EEPROM in Calibration-mode"}},
      {"bq9000-rom",
       "unplug-after=2",
       "W\n0\n",
       {"           Erasing EEPROM(data) - FAILED\n"
        "      Do not leave the Boot ROM: write a good image first\n"},
       {"Flashing EEPROM(data) flash"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pack) + " " + c.fault + " " + c.keys);
    Bench bench(GetParam());
    bench.Write("EEPROM-WR.bin", FreshDataFlash(GaugeFamily::Bq9000));
    const SimRun run = bench.Run(c.keys, {std::string("BRENNOLT_SIM=") + c.pack,
                                          std::string("BRENNOLT_SIM_FAULT=") + c.fault});
    EXPECT_EQ(run.exitCode, 0);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = After(run.out, line, at);
      EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << run.out;
    }
    for (const std::string& text : c.absent) EXPECT_EQ(Count(run.out, text), 0) << text;
  }
}

TEST_P(Sessions, NoBridgeShowsTheNotFoundScreenForEveryPair) {
  Bench bench(GetParam());
  // The pair is taken with its newline: a second screen shows it, and its prompt meets the
  // end of input (no empty entry that nobody typed).
  const SimRun run = bench.Run("10C4 EA91\n", {"BRENNOLT_SIM=none"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, bench.StartLine("brennolt-sim: simulated bench, no bridge attached\n"));
  EXPECT_EQ(Count(run.out, "     Устройство не подключено ИЛИ VID и PID другой !\n\n"), 2);
  EXPECT_EQ(Count(run.out, "                  ВВЕДИТЕ : "), 2);
  EXPECT_EQ(Count(run.out, "          Сейчас VID = 0x10C4  PID = 0xEA90\n\n"), 1);
  EXPECT_EQ(Count(run.out, "          Сейчас VID = 0x10C4  PID = 0xEA91\n\n"), 1);
  EXPECT_EQ(Count(run.out, "          Сейчас VID = 0x0000  PID = 0x0000\n\n"), 0);
  EXPECT_TRUE(run.out.ends_with("\n          End of input: no VID/PID entered\n")) << run.out;
  EXPECT_EQ(Count(run.out, "BootRom"), 0);
}

TEST(BuiltInBench, RefusedSettingsEndBeforeTheProgramStarts) {
  Bench bench;
  bench.Write("not-a-dir", {1});
  std::filesystem::create_directories(bench.Root() + "/short");
  std::ofstream(bench.Root() + "/short/bq8030-data.bin") << "too short";
  const std::vector<std::string> refused = {
      "BRENNOLT_SIM=bq9001",
      "BRENNOLT_SIM_TIMING=2",
      "BRENNOLT_SIM_FAST=2",
      "BRENNOLT_SIM_FAULT=bad-row=256",
      "BRENNOLT_SIM_FAULT=unplug-after=x",
      "BRENNOLT_SIM_STATE=" + bench.Work() + "/not-a-dir",
  };
  for (const std::string& setting : refused) {
    SCOPED_TRACE(setting);
    const SimRun run = bench.Run("0\n", {setting});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "brennolt-sim: unknown setting " + setting + "\n");
    EXPECT_EQ(run.out, "");
  }
  const std::string wrongSize = "BRENNOLT_SIM_STATE=" + bench.Root() + "/short";
  const SimRun run = bench.Run("0\n", {"BRENNOLT_SIM=bq8030", wrongSize});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "brennolt-sim: unknown setting " + wrongSize + "\n");
}

TEST_P(Sessions, EachFaultLeavesEarlierImageFilesAsTheyWere) {
  struct Case {
    const char* pack;
    const char* fault;
    const char* keys;
    const char* file;
    const char* line;  // what the session says
  };
  // Detection on a Boot ROM pack costs two transactions, each row read two more (address,
  // read); in calibration mode the mode probe of key 7 costs one, each row three.
  const Case cases[] = {
      {"bq9000-rom", "read-fail-row=3", "R\n0\n", "EEPROM.bin",
       "      Read error at row 3: EEPROM.bin not changed\n"},
      {"bq8050-rom", "read-fail-row=63", "R\n0\n", "EEPROM.bin",
       "      Read error at row 63: EEPROM.bin not changed\n"},
      {"bq9000-rom", "unplug-after=22", "R\n0\n", "EEPROM.bin",
       "      Read error at row 10: EEPROM.bin not changed\n"},
      {"bq9000-rom", "unplug-after=600", "R\ny\n0\n", "PROGRAM.bin",
       "      Read error at row 43: PROGRAM.bin not changed\n"},
      {"bq9000-rom", "no-gauge", "R\n0\n", "EEPROM.bin", "       DEVICE not in BOOT-ROM mod\n\n"},
      {"bq9000-cal", "cal-row-len=5:33", "7\n0\n", "EEPROM-BACKUP.bin",
       " Error Read EEPROM(data)...\n      Read error at row 5: EEPROM-BACKUP.bin not changed\n"},
      {"bq9000-cal", "unplug-after=15", "7\n0\n", "EEPROM-BACKUP.bin",
       " Error Read EEPROM(data)...\n      Read error at row 4: EEPROM-BACKUP.bin not changed\n"},
  };
  const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', 0, 0xFF};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pack) + " " + c.fault);
    Bench bench(GetParam());
    bench.Write(c.file, earlier);
    const SimRun run = bench.Run(c.keys, {std::string("BRENNOLT_SIM=") + c.pack,
                                          std::string("BRENNOLT_SIM_FAULT=") + c.fault});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Count(run.out, c.line), 1) << run.out;
    EXPECT_EQ(bench.Read(c.file), earlier);
    EXPECT_FALSE(bench.Exists(std::string(c.file) + ".tmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(Benches, Sessions,
                         ::testing::Values(BenchKind{false, false}, BenchKind{true, false},
                                           BenchKind{false, true}, BenchKind{true, true},
                                           BenchKind{false, false, 1}, BenchKind{false, false, 3},
                                           BenchKind{false, true, 1}, BenchKind{true, true, 1}),
                         [](const ::testing::TestParamInfo<BenchKind>& info) {
                           return KindName(info.param);
                         });

}  // namespace
}  // namespace e2e
