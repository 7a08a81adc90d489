// Every fault of the bench with every command that can meet it, in each pack and mode where
// it can, with the faulty row (or the transaction where the bridge goes) first, in the middle
// and last. Each run must come back to the menu and end with exit code 0 in bounded time,
// print no Done or OK line after a failure, and leave every earlier image file byte for byte
// as it was unless the command printed that file's Done line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/faults/sim_session.h"

namespace {

using faults::RunSim;
using faults::SimResult;

const std::string kPrompt = "ВАШ ВЫБОР: ";
const std::string kPause = "Press any key to continue . . . ";

// One command in one pack and mode. `before` is the SMBus transactions the first menu pass
// costs, `transactions` those of the command itself, so unplug-after can land on the
// command's first, middle and last transaction.
struct Scenario {
  const char* name;
  const char* pack;
  const char* keys;  // the command's key and any answer, one per line
  int before;
  int transactions;
  int rows;                 // data-flash rows the command goes through (0: none)
  const char* successLine;  // the line of a run without faults ("" for the report)
};

const Scenario kScenarios[] = {
    {"Report9000", "bq9000", "1\n", 4, 30, 0, ""},
    {"Report8050", "bq8050", "3\n", 4, 30, 0, ""},
    {"Report8030", "bq8030", "5\n", 4, 30, 0, ""},
    {"ReportCalibration", "bq9000-cal", "1\n", 2, 30, 0, ""},
    {"Reset", "bq9000", "9\n", 4, 1, 0, "Reset Device bq9000 = Done!"},
    {"CalibrationBackup", "bq9000-cal", "7\n", 2, 769, 256, "Reading EEPROM(data) = Done!"},
    {"Read9000", "bq9000-rom", "R\nn\n", 2, 512, 256, "Reading EEPROM(data) = Done!"},
    {"Read9000Program", "bq9000-rom", "R\ny\n", 2, 4096, 256, "Reading Program flash = Done!"},
    {"Read8030", "bq8030-rom", "R\n", 2, 128, 64, "Reading EEPROM(data) = Done!"},
    {"Read8050", "bq8050-rom", "R\n", 2, 128, 64, "Reading EEPROM(data) = Done!"},
    {"Write9000", "bq9000-rom", "W\n", 2, 769, 256, " OK!"},
    {"Write8030", "bq8030-rom", "W\n", 2, 193, 64, " OK!"},
    {"Write8050", "bq8050-rom", "W\n", 2, 193, 64, " OK!"},
    {"Erase9000", "bq9000-rom", "C\n", 2, 2, 0, "Erasing EEPROM(data) flash = Done!"},
    {"Erase8030Refused", "bq8030-rom", "C\n", 2, 1, 0, "bq9000 not in BOOT-ROM mod"},
    {"Exit9000", "bq9000-rom", "E\n", 2, 1, 0, "Exiting Boot-ROM - Done !!!"},
    {"Exit8030", "bq8030-rom", "E\n", 2, 1, 0, "Exiting Boot-ROM - Done !!!"},
    {"Exit8050", "bq8050-rom", "E\n", 2, 1, 0, "Exiting Boot-ROM - Done !!!"},
};

struct FaultCase {
  std::string name;
  const Scenario* scenario;
  std::string fault;     // BRENNOLT_SIM_FAULT, empty for the run without faults
  std::string expected;  // a line the run must show
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name << " (" << c.fault << ")";
}

const Scenario& Find(const std::string& name) {
  for (const Scenario& s : kScenarios)
    if (name == s.name) return s;
  throw std::runtime_error("no scenario " + name);
}

// First, middle and last of n (fewer when n is small).
std::vector<int> Spots(int n) {
  std::vector<int> spots = {0, n / 2, n - 1};
  spots.erase(std::unique(spots.begin(), spots.end()), spots.end());
  return spots;
}

std::vector<FaultCase> AllCases() {
  std::vector<FaultCase> cases;
  for (const Scenario& s : kScenarios) {
    cases.push_back({std::string(s.name) + "_NoFault", &s, "", s.successLine});
    // The bridge goes at the command's first, middle and last transaction.
    for (int at : Spots(s.transactions)) {
      const int k = s.before + at;
      cases.push_back({std::string(s.name) + "_UnplugAfter" + std::to_string(k), &s,
                       "unplug-after=" + std::to_string(k), ""});
    }
  }
  for (const char* name : {"Write9000", "Write8030", "Write8050"}) {
    const Scenario& s = Find(name);
    for (int row : Spots(s.rows)) {
      const std::string n = std::to_string(row);
      const std::string fail = "Block verify fail. Block #" + n + "\n";
      cases.push_back({std::string(name) + "_BadRow" + n, &s, "bad-row=" + n, fail});
      cases.push_back({std::string(name) + "_ReadFailRow" + n, &s, "read-fail-row=" + n, fail});
    }
  }
  for (const char* name : {"Read9000", "Read9000Program", "Read8030", "Read8050"}) {
    const Scenario& s = Find(name);
    for (int row : Spots(s.rows)) {
      const std::string n = std::to_string(row);
      cases.push_back({std::string(name) + "_ReadFailRow" + n, &s, "read-fail-row=" + n,
                       "Read error at row " + n + ": EEPROM.bin not changed\n"});
    }
  }
  const Scenario& backup = Find("CalibrationBackup");
  for (int row : Spots(backup.rows)) {
    for (int length : {0, 31, 33, 255}) {
      const std::string n = std::to_string(row), l = std::to_string(length);
      cases.push_back({"CalibrationBackup_Row" + n + "Length" + l, &backup,
                       "cal-row-len=" + n + ":" + l, " Error Read EEPROM(data)...\n"});
    }
  }
  // No gauge at the address: every command that talks to it meets the silence.
  for (const char* name : {"Report9000", "Reset", "CalibrationBackup", "Erase9000", "Exit9000"})
    cases.push_back({std::string(name) + "_NoGauge", &Find(name), "no-gauge", ""});
  return cases;
}

// Texts that say a transfer, a row or a file failed.
const char* const kFailureMarks[] = {
    "error: 0x",          "HID_SMBUS_S0_ERROR", "FAILED",
    "Read error at row",  "Block verify fail",  "Error Read EEPROM",
    "Error opening file", "Error writing file", "Error reading file",
};

size_t FirstFailure(const std::string& text) {
  size_t first = std::string::npos;
  for (const char* mark : kFailureMarks) first = std::min(first, text.find(mark));
  return first;
}

// The lines that report a finished job.
bool HasSuccessLine(const std::string& text) {
  return text.find("Done") != std::string::npos || text.find(" OK!") != std::string::npos;
}

// An image file placed before the run, and the line after which it may be new.
struct Image {
  const char* name;
  const char* doneLine;  // nullptr: never replaced
  char commandKey;       // the key whose Done line counts
  size_t size;
};

const Image kImages[] = {
    {"EEPROM.bin", "Reading EEPROM(data) = Done!", 'R', 0},
    {"PROGRAM.bin", "Reading Program flash = Done!", 'R', 57344},
    {"EEPROM-BACKUP.bin", "Reading EEPROM(data) = Done!", '7', 8192},
    {"EEPROM-WR.bin", nullptr, 0, 0},
};

std::string Earlier(const char* name) {
  return std::string("earlier ") + name + " kept by the user";
}

// The image to write: rows that differ, neither all 0x00 nor all 0xFF, every bit clear
// somewhere in each row so that a bit that stays set shows.
std::string WriteImage(size_t size) {
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 37 + i / 32) & 0x7F);
  return image;
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, BackAtTheMenuWithNothingLost) {
  const FaultCase& c = GetParam();
  const Scenario& s = *c.scenario;
  faults::TempDir dir;
  const bool small = std::string(s.pack).rfind("bq80", 0) == 0;
  const std::string writeImage = WriteImage(small ? 2048 : 8192);
  for (const Image& image : kImages)
    faults::WriteFile(dir / image.name, image.doneLine ? Earlier(image.name) : writeImage);

  std::vector<std::string> settings = {std::string("BRENNOLT_SIM=") + s.pack};
  if (!c.fault.empty()) settings.push_back("BRENNOLT_SIM_FAULT=" + c.fault);
  const SimResult run = RunSim({dir.Path(), std::string(s.keys) + "0\n", settings});

  ASSERT_FALSE(run.timedOut) << "still running after the time limit\n" << run.out;
  EXPECT_LT(run.seconds, 10.0);
  EXPECT_EQ(run.exitCode, 0) << run.err;

  // The command's own part: from the prompt that took its key to the last pause before the
  // next prompt, which shows that the menu came back.
  const size_t keyAt = run.out.find(kPrompt);
  ASSERT_NE(keyAt, std::string::npos) << run.out;
  const size_t nextMenu = run.out.find(kPrompt, keyAt + kPrompt.size());
  ASSERT_NE(nextMenu, std::string::npos) << "the menu did not come back\n" << run.out;
  const size_t pause = run.out.rfind(kPause, nextMenu);
  ASSERT_TRUE(pause != std::string::npos && pause > keyAt) << run.out;
  const std::string command = run.out.substr(keyAt, pause - keyAt);

  // Nothing reports success once something failed, from the first pass to the last.
  const size_t failure = FirstFailure(run.out);
  if (failure != std::string::npos) {
    EXPECT_FALSE(HasSuccessLine(run.out.substr(failure))) << "a Done or OK line after a failure\n"
                                                          << run.out.substr(failure);
  }
  if (c.fault.empty()) {
    EXPECT_EQ(FirstFailure(run.out), std::string::npos) << run.out;
  } else {
    EXPECT_NE(FirstFailure(command), std::string::npos) << "the command did not meet its fault\n"
                                                        << command;
  }
  if (!c.expected.empty()) {
    EXPECT_NE(command.find(c.expected), std::string::npos) << command;
  }

  // Every earlier image as it was, unless its Done line came; then complete.
  const char key = s.keys[0];
  for (const Image& image : kImages) {
    std::string bytes;
    ASSERT_TRUE(faults::ReadFile(dir / image.name, bytes)) << image.name << " is gone";
    const bool done = image.doneLine && (key == image.commandKey || key == image.commandKey + 32) &&
                      command.find(image.doneLine) != std::string::npos;
    if (!done) {
      EXPECT_EQ(bytes, image.doneLine ? Earlier(image.name) : writeImage)
          << image.name << " changed";
    } else {
      const size_t size = image.size ? image.size : (small ? 2048 : 8192);
      EXPECT_EQ(bytes.size(), size) << image.name;
    }
  }
  for (const std::string& name : faults::ListDir(dir.Path()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left behind";
}

INSTANTIATE_TEST_SUITE_P(Bench, FaultMatrix, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return info.param.name;
                         });

// The bench's own refusals and a missing bridge end the run as they should.
struct EndCase {
  const char* name;
  std::vector<std::string> settings;
  const char* keys;
  int exitCode;
  const char* line;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class Ending : public ::testing::TestWithParam<EndCase> {};

TEST_P(Ending, EndsWithItsCode) {
  const EndCase& c = GetParam();
  faults::TempDir dir;
  const SimResult run = RunSim({dir.Path(), c.keys, c.settings});
  ASSERT_FALSE(run.timedOut) << run.out;
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find(c.line), std::string::npos) << run.out << run.err;
  EXPECT_TRUE(faults::ListDir(dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bench, Ending,
    ::testing::Values(
        EndCase{"NoBridge", {"BRENNOLT_SIM=none"}, "", 1, "End of input: no VID/PID entered"},
        EndCase{"UnplugBeforeTheFirstRead",
                {"BRENNOLT_SIM=bq9000", "BRENNOLT_SIM_FAULT=unplug-after=0"},
                "",
                0,
                "HID_SMBUS_DEVICE_IO_FAILED"},
        EndCase{"RowOutOfRange",
                {"BRENNOLT_SIM_FAULT=bad-row=256"},
                "0\n",
                2,
                "brennolt-sim: unknown setting BRENNOLT_SIM_FAULT=bad-row=256"},
        EndCase{"UnknownFault",
                {"BRENNOLT_SIM_FAULT=melt"},
                "0\n",
                2,
                "brennolt-sim: unknown setting"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
