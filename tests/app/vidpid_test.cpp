// Typing a VID/PID pair, and dropping the rest of an input line before the next read.
#include "app/vidpid.h"

#include <gtest/gtest.h>

#include <string>

#include "core/screen.h"
#include "core/session.h"
#include "tests/app/expected_screens.h"
#include "tests/support/screen_test.h"

namespace {

class VidPidTest : public ScreenTest {};

struct Entry {
  std::string typed;
  uint16_t vid;
  uint16_t pid;
  const char* leftAfterFlush;  // what the next input-flush (after an earlier read) leaves
};

TEST_F(VidPidTest, TypedLineIsTakenWholeAndTheFlushDropsTheNextLine) {
  // Every line is read with its newline, however long: nothing of it is left for a second
  // entry, and the next flush drops nothing; one made after a later read drops one line.
  const Entry cases[] = {
      {"5678 9ABC\nNEXT\nMORE\n", 0x5678, 0x9ABC, "MORE\n"},
      {"10c4 ea90\nNEXT\nMORE\n", 0x10C4, 0xEA90, "MORE\n"},
      {"10C4,EA90\nNEXT\nMORE\n", 0x10C4, 0xEA90, "MORE\n"},
      {"FFFF ffff\n", 0xFFFF, 0xFFFF, ""},
      {"1G2z 0000\nNEXT\nMORE\n", 0x1020, 0x0000, "MORE\n"},
      {"10C4\nNEXT\nMORE\n", 0x10C4, 0x0000, "MORE\n"},
      {"10C4 EA9\nNEXT\nMORE\n", 0x10C4, 0xEA90, "MORE\n"},
      {"\nNEXT\nMORE\n", 0x0000, 0x0000, "MORE\n"},
      // Longer lines: nine characters count, the rest of the line goes with it.
      {"12345678901\nNEXT\nMORE\n", 0x1234, 0x6789, "MORE\n"},
      {"10C4 EA90 and more\nNEXT\nMORE\n", 0x10C4, 0xEA90, "MORE\n"},
      // A zero byte typed before the newline does not hide it.
      {std::string("10C4\0EA\nNEXT\nMORE\n", 18), 0x10C4, 0xEA00, "MORE\n"},
      // The last line without a newline: the entry and the flush stop at the end of input.
      {"10C4 EA90", 0x10C4, 0xEA90, ""},
      {"10C4 EA90 and more", 0x10C4, 0xEA90, ""},
  };
  for (const Entry& c : cases) {
    SCOPED_TRACE(c.typed);
    ResetGaugeSession();
    ClearOutput();
    SetInput(c.typed);

    ASSERT_TRUE(EnterVidPid());
    EXPECT_EQ(session.vendorId, c.vid);
    EXPECT_EQ(session.productId, c.pid);
    EXPECT_EQ(Output(), expected::VidPidPrompt() + "<11>");

    const std::string afterEntry = expected::Rest(con::In());
    SetInput(afterEntry);
    SkipPendingLine();
    EXPECT_EQ(expected::Rest(con::In()), afterEntry);
    SetInput(afterEntry);
    session.inputFlushCounter = 1;
    SkipPendingLine();
    EXPECT_EQ(expected::Rest(con::In()), c.leftAfterFlush);
  }
}

// A zero byte typed into the line ends no word: every place of the line buffer counts, and
// the zero itself is a digit 0.
TEST_F(VidPidTest, ZeroByteInTheLineCountsAsDigitZero) {
  const struct {
    std::string typed;
    uint16_t vid;
    uint16_t pid;
  } cases[] = {
      {std::string("\0"
                   "234 5678\n",
                   10),
       0x0234, 0x5678},
      {std::string("10C4\0"
                   "EA90\n",
                   10),
       0x10C4, 0xEA90},
      {std::string("10C4 E\0"
                   "90\n",
                   10),
       0x10C4, 0xE090},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.size());
    ResetGaugeSession();
    SetInput(c.typed);
    ASSERT_TRUE(EnterVidPid());
    EXPECT_EQ(session.vendorId, c.vid);
    EXPECT_EQ(session.productId, c.pid);
  }
}

TEST_F(VidPidTest, EndOfInputSaysSoAndKeepsThePair) {
  SetInput("");
  EXPECT_FALSE(EnterVidPid());
  EXPECT_EQ(Output(), expected::VidPidPrompt() + expected::kEndOfInputAtVidPid);
  EXPECT_EQ(session.vendorId, 0x10C4);
  EXPECT_EQ(session.productId, 0xEA90);
}

struct Flush {
  int counter;
  const char* input;
  const char* left;
};

TEST_F(VidPidTest, InputFlushDropsOneLineOnlyAfterAnEarlierRead) {
  const Flush cases[] = {
      {0, "abc\nNEXT\n", "abc\nNEXT\n"},  // the program's first read drops nothing
      {1, "abc\nNEXT\n", "NEXT\n"},
      {3, "\nNEXT\n", "NEXT\n"},
      {1, "abc", ""},  // stops at the end of input
      {1, "", ""},
  };
  for (const Flush& c : cases) {
    SCOPED_TRACE(std::to_string(c.counter) + " " + c.input);
    session.inputFlushCounter = c.counter;
    SetInput(c.input);
    SkipPendingLine();
    EXPECT_EQ(expected::Rest(con::In()), c.left);
    EXPECT_EQ(session.inputFlushCounter, 1);
  }
}

}  // namespace
