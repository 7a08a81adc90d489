// The main menu: what it draws, which command each key runs and how, and how it ends.
#include "app/menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/session.h"
#include "tests/app/command_doubles.h"
#include "tests/app/expected_screens.h"
#include "tests/app/probe_gauge.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/screen_test.h"

using doubles::CommandRun;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

namespace {

class MenuTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    doubles::Runs().clear();
  }
  void Fresh() {
    ResetGaugeSession();
    fake::Reset();
    doubles::Runs().clear();
    ClearOutput();
  }
  // Runs the menu on the given keys; checks it ended as '0' does, closing the bridge once.
  void RunMenu(const std::string& keys) {
    SetInput(keys);
    EXPECT_EQ(RunMainMenu(), 0);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_Close"), 1u);
    EXPECT_EQ(fake::Fake().calls.back().name, "HidSmbus_Close");
    EXPECT_THAT(Output(), EndsWith(expected::kMenu + "<15>"));
  }
  size_t MenusDrawn() { return expected::Occurrences(Output(), expected::kMenu); }
  size_t Pauses() { return expected::Occurrences(Output(), expected::kPause); }
};

const CommandRun kReportForced{"ReadBatteryInfo", 1, 0, ModeNormal};
const CommandRun kReportAuto{"ReadBatteryInfo", 0, 1, ModeNormal};

struct KeyCase {
  std::string keys;     // the key in each case it is bound in
  const char* command;  // nullptr: bound to nothing
  int32_t force;        // forceReadResponse the command runs with
};

// The whole key table as the user knows it. A normal-mode gauge whose name is not SONY.
const KeyCase kKeyCases[] = {
    {"1", "ReadBatteryInfo", 1},       {"2", nullptr, 0},
    {"3", "ReadBatteryInfo", 0},       {"4", nullptr, 0},
    {"5", "ReadBatteryInfo", 0},       {"6", nullptr, 0},
    {"7", "ReadCalibrationEeprom", 0}, {"8", nullptr, 0},
    {"9", "ResetDevice", 0},           {"Cc", "EraseDataFlash", 0},
    {"Rr", "ReadFlashToFiles", 0},     {"Ww", "WriteDataFlash80xx", 0},
    {"Ee", "ExitBootRom", 0},
};

TEST_F(MenuTest, EachBoundKeyRunsItsCommandBetweenClearAndPause) {
  for (const KeyCase& c : kKeyCases) {
    for (char key : c.keys) {
      SCOPED_TRACE(std::string("key ") + key);
      Fresh();
      GaugeModel gauge{{50}};
      RunMenu(std::string(1, key) + "\n");

      if (c.command == nullptr) {
        EXPECT_THAT(doubles::Runs(), IsEmpty());
      } else {
        // The bridge is configured to match the flag the command runs with.
        EXPECT_THAT(doubles::Runs(),
                    ElementsAre(CommandRun{c.command, c.force, c.force == 1 ? 0 : 1, ModeNormal}));
      }
      // Right after the key: the command (keys 1, 3, 5 configure the link first, which
      // leaves white), then red and the pause.
      std::string shown = c.command == nullptr ? "" : std::string("[") + c.command + "]";
      if (c.keys == "1" || c.keys == "3" || c.keys == "5") shown = "<15>" + shown;
      EXPECT_EQ(expected::Occurrences(Output(), expected::kMenu + shown + expected::kPause), 1u);
      EXPECT_EQ(Pauses(), 1u);
      EXPECT_EQ(MenusDrawn(), 2u);
    }
  }
}

TEST_F(MenuTest, KeyTableIsCompleteAndBothCasesAgree) {
  std::set<int> bound;
  for (const KeyCase& c : kKeyCases)
    for (char key : c.keys) bound.insert(static_cast<unsigned char>(key));
  std::set<int> listed;
  for (const MenuKey& entry : MenuKeys()) {
    EXPECT_TRUE(listed.insert(static_cast<unsigned char>(entry.key)).second) << entry.key;
    if (std::isalpha(static_cast<unsigned char>(entry.key))) {
      const MenuKey* other = FindMenuKey(entry.key ^ 0x20);
      ASSERT_NE(other, nullptr) << entry.key;
      EXPECT_EQ(other->command, entry.command) << entry.key;
    }
  }
  EXPECT_EQ(listed, bound);
  for (int key = -1; key < 256; ++key)
    EXPECT_EQ(FindMenuKey(key) != nullptr, bound.count(key) == 1) << key;
}

struct ModeScreen {
  uint16_t version;
  uint16_t probe;
  std::string block;
};

TEST_F(MenuTest, MenuIsDrawnInFullUnderTheStatusBlockInEveryMode) {
  const ModeScreen cases[] = {
      {50, 0, expected::StatusBlock(0, "     DEVICE starting in ", "Normal-mode\n")},
      {0x9002, 0, expected::StatusBlock(1, "     DEVICE starting in ", "BOOT-ROM mod\n")},
      {0x0504, 0, expected::StatusBlock(2, "     DEVICE starting in ", "BOOT-ROM mod\n")},
      {0, 0x1111, expected::StatusBlock(3, "   DEVICE starting in ", "Calibration-mode\n")},
  };
  for (const ModeScreen& c : cases) {
    SCOPED_TRACE(c.block);
    Fresh();
    GaugeModel gauge{{c.version, c.probe}};
    RunMenu("0\n");
    EXPECT_THAT(Output(), EndsWith(c.block + expected::kMenu + "<15>"));
  }
}

struct WriteCase {
  uint16_t version;
  uint16_t probe;
  CommandRun run;
};

TEST_F(MenuTest, WriteKeyChoosesTheVariantByMode) {
  const WriteCase cases[] = {
      {0x9002, 0, {"WriteDataFlash9000", 0, 1, ModeBootRom9000}},
      {0x0502, 0, {"WriteDataFlash80xx", 0, 1, ModeBootRom80xx}},
      {0x0301, 0, {"WriteDataFlash80xx", 0, 1, ModeBootRom80xx}},
      {50, 0, {"WriteDataFlash80xx", 0, 1, ModeNormal}},
      {0x9002, 0x1111, {"WriteDataFlash80xx", 0, 1, ModeCalibration}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.run.name + " " + std::to_string(c.run.mode));
    Fresh();
    GaugeModel gauge{{c.version, c.probe}};
    RunMenu("W\n");
    EXPECT_THAT(doubles::Runs(), ElementsAre(c.run));
  }
}

struct NameCase {
  const char* label;
  std::vector<PassAnswers> passes;
  std::string keys;
  CommandRun run;
};

TEST_F(MenuTest, KeyFiveForcesReadsOnlyAfterASonyName) {
  const NameCase cases[] = {
      {"SONY", {{50, 0, "SONYCORP"}}, "5\n", kReportForced},
      {"Sony", {{50, 0, "Sony"}}, "5\n", kReportAuto},
      // A Boot ROM pass keeps the name of the last normal-mode pass.
      {"kept",
       {{50, 0, "SONYCORP"}, {0x0504}},
       "2\n5\n",
       {"ReadBatteryInfo", 1, 0, ModeBootRom80xx}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    Fresh();
    GaugeModel gauge(c.passes);
    RunMenu(c.keys);
    EXPECT_THAT(doubles::Runs(), ElementsAre(c.run));
  }
}

struct InputCase {
  const char* label;
  const char* typed;
  std::vector<CommandRun> runs;
  size_t menus;
  size_t pauses;
};

TEST_F(MenuTest, TypedLinesAndEndOfInput) {
  const InputCase cases[] = {
      // Only the first character of a line is the key; the rest is dropped.
      {"12 then 3", "12\n3\n", {kReportForced, kReportAuto}, 3, 2},
      // An empty line redraws at once; the next read then drops one whole line ("3").
      {"empty line", "\n3\n5\n", {kReportForced}, 3, 1},
      {"unbound letter", "s\n1\n", {kReportForced}, 3, 1},
      {"exit", "0\n1\n", {}, 1, 0},
      {"exit after commands",
       "1\n9\n0\n1\n",
       {kReportForced, {"ResetDevice", 0, 1, ModeNormal}},
       3,
       2},
      {"end of input", "", {}, 1, 0},
      {"end of input after a command", "3\n", {kReportAuto}, 2, 1},
      {"end of input inside a line", "3", {kReportAuto}, 2, 1},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.label);
    Fresh();
    GaugeModel gauge{{50, 0, "SONYCORP"}};
    RunMenu(c.typed);
    EXPECT_EQ(doubles::Runs(), c.runs);
    EXPECT_EQ(MenusDrawn(), c.menus);
    EXPECT_EQ(Pauses(), c.pauses);
  }
}

}  // namespace
