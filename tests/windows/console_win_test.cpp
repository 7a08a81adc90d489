// The console shim on a real console (scripts/windows-test.sh runs this inside a terminal):
// colours are the console's own text attributes with the numbers the screens use, texts arrive
// as Cyrillic through the UTF-8 code page, the screen clears through the console API, and the
// pause takes exactly one key, unechoed, and puts the input mode back; Ctrl+C waits while a
// command writes the gauge.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "core/screen.h"
#include "platform/signal_hold.h"
#include "tests/windows/console_probe.h"

namespace {

class RealConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(probe::HaveConsole()) << "standard input and output must be a console";
    con::SetStreams(nullptr, nullptr, nullptr);
    con::SetColourMarkers(false);
    // Standard output keeps the buffering the program gets: texts must arrive whole (a UTF-8
    // sequence split between two writes shows as two replacement marks) and colours must still
    // land on their own text.
    fflush(stdout);
    probe::DiscardInput();
    probe::SetAttribute(7);
    probe::Fill(' ', 7);
    probe::MoveCursor({0, 0});
  }
  void TearDown() override {
    fflush(stdout);
    probe::SetAttribute(7);
    probe::DiscardInput();
  }
};

TEST_F(RealConsoleTest, EachPieceTakesTheAttributeSetBeforeIt) {
  ASSERT_TRUE(con::OutIsTerminal());
  const std::vector<uint16_t> colours = {10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < colours.size(); ++i) {
    PrintIn(colours[i], "%c", static_cast<char>('a' + i));
  }
  fflush(stdout);
  EXPECT_EQ(probe::TextAt({0, 0}, 6), "abcdef");
  EXPECT_EQ(probe::AttributesAt({0, 0}, 6), colours);
  EXPECT_EQ(probe::CurrentAttribute(), 15);
}

TEST_F(RealConsoleTest, Utf8TextShowsAsCyrillicWithTheDecimalPoint) {
  con::SelectLocale();
  Print("Температура %.2f\n", 25.05);
  fflush(stdout);
  EXPECT_EQ(probe::OutputCodePage(), 65001u);
  EXPECT_EQ(probe::TextAt({0, 0}, 18), "Температура 25.05 ");
  // "\n" alone starts the next line at its first column.
  EXPECT_EQ(probe::Cursor().x, 0);
  EXPECT_EQ(probe::Cursor().y, 1);
}

TEST_F(RealConsoleTest, ClearBlanksTheScreenAndHomesTheCursor) {
  probe::Fill('#', 12);
  probe::MoveCursor({5, 3});
  ClearScreen();
  EXPECT_EQ(probe::Cursor().x, 0);
  EXPECT_EQ(probe::Cursor().y, 0);
  for (int row : {0, 3, 20}) {
    EXPECT_EQ(probe::TextAt({0, row}, 40), std::string(40, ' ')) << "row " << row;
  }
}

TEST_F(RealConsoleTest, PauseTakesOneKeyUnechoedAndRestoresTheInputMode) {
  const uint32_t modeBefore = probe::InputMode();
  ASSERT_TRUE(probe::QueueKeys({{probe::kShift, 0}, {'K', 'k'}, {'Z', 'z'}}));
  PauseScreen();
  fflush(stdout);
  EXPECT_EQ(probe::TextAt({0, 0}, 33), "Press any key to continue . . .  ");
  EXPECT_EQ(probe::Cursor().x, 0);
  EXPECT_EQ(probe::Cursor().y, 1);
  EXPECT_EQ(probe::PendingKeyDowns(), "z");
  EXPECT_EQ(probe::InputMode(), modeBefore);
}

TEST_F(RealConsoleTest, OneKeyIsTheFirstKeyThatIsNotAModifier) {
  struct Case {
    std::vector<probe::Key> keys;
    int expected;
  };
  const Case cases[] = {
      {{{'K', 'k'}}, 'k'},
      {{{probe::kShift, 0}, {'Q', 'Q'}}, 'Q'},
      {{{0x0D, '\r'}}, '\r'},
      {{{0x70, 0}}, 0x70},  // F1 has no character: its key code
  };
  for (const Case& c : cases) {
    probe::DiscardInput();
    ASSERT_TRUE(probe::QueueKeys(c.keys));
    EXPECT_EQ(con::ReadOneKey(), c.expected);
  }
}

// While a command writes the gauge, Ctrl+C is noted and waits for it (the test is still running
// to see it); a second one changes nothing. Wine cannot send Ctrl+Break to a console.
TEST_F(RealConsoleTest, CtrlCWhileHeldIsNotedAndWaitsForTheCommand) {
  hold::Begin();
  ASSERT_TRUE(probe::SendControl());
  ASSERT_TRUE(probe::SendControl());
  EXPECT_EQ(hold::End(), SIGINT);
  // Nothing came while held: nothing to end the program by.
  hold::Begin();
  EXPECT_EQ(hold::End(), 0);
}

}  // namespace
