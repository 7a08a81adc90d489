// Sessions on a pseudo-terminal: colours as ANSI, the screen cleared, the pause taking one
// key without Enter, and the terminal's modes restored.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "tests/e2e/sim_runner.h"

namespace e2e {
namespace {

TEST(Terminal, ShowsColoursClearsTheScreenAndPrintsCyrillicAsUtf8) {
  Bench bench;
  TerminalSession session(bench.Work(), {"BRENNOLT_SIM=bq9000-rom"});
  ASSERT_TRUE(session.Expect("ВАШ ВЫБОР: ")) << session.Screen();
  session.Type("0\n");
  EXPECT_EQ(session.Finish(), 0);
  const std::string& screen = session.Screen();
  EXPECT_NE(screen.find("brennolt-sim: simulated bench, bq9000 pack, gauge in Boot ROM\r\n"),
            std::string::npos);
  EXPECT_NE(screen.find("\x1b[2J\x1b[H"), std::string::npos);
  // Colour 13 (bright magenta) for the rule, 10 (bright green) for the name, 14 (yellow) for
  // the typed key's prompt line, each switched just before its text.
  EXPECT_NE(screen.find("\x1b[95m---------------------------------------\r\n\x1b[92m          "
                        "BRENNOLT\r\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\x1b[93mВЫХОД\r\n"), std::string::npos);
  EXPECT_NE(screen.find("\xD0\x92\xD0\x90\xD0\xA8 "), std::string::npos);  // "ВАШ " in UTF-8
  // Key 0 leaves colour 15, the terminal's own foreground, and the terminal gets its own
  // colours back at exit.
  EXPECT_NE(screen.find("\x1b[39m", screen.rfind("ВАШ ВЫБОР: ")), std::string::npos);
  EXPECT_EQ(screen.find("\x1b[97m"), std::string::npos);
  EXPECT_TRUE(screen.ends_with("\x1b[0m")) << screen;
}

TEST(Terminal, NoColorShowsTheSameTextWithoutColours) {
  Bench bench;
  TerminalSession session(bench.Work(), {"BRENNOLT_SIM=bq9000", "NO_COLOR=1"});
  ASSERT_TRUE(session.Expect("ВАШ ВЫБОР: ")) << session.Screen();
  session.Type("1\n");
  ASSERT_TRUE(session.Expect("Press any key to continue . . . ")) << session.Screen();
  ASSERT_TRUE(session.WaitForModesOff(ICANON));
  session.Type(" ");
  ASSERT_TRUE(session.Expect("ВАШ ВЫБОР: ")) << session.Screen();
  session.Type("0\n");
  EXPECT_EQ(session.Finish(), 0);
  const std::string& screen = session.Screen();
  EXPECT_NE(screen.find(" Design Capacity:            4400 mAh\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\x1b[2J\x1b[H"), std::string::npos);
  // The clearing is the only escape sequence.
  size_t escapes = 0;
  for (size_t at = screen.find('\x1b'); at != std::string::npos; at = screen.find('\x1b', at + 1))
    ++escapes;
  EXPECT_EQ(escapes, 2 * Count(screen, "\x1b[2J\x1b[H")) << screen;
}

TEST(Terminal, ThePauseTakesOneKeyWithoutEnterAndRestoresTheTerminal) {
  Bench bench;
  TerminalSession session(bench.Work(), {"BRENNOLT_SIM=bq8030"});
  ASSERT_TRUE(session.Expect("ВАШ ВЫБОР: "));
  session.Type("3\n");
  ASSERT_TRUE(session.Expect(" VCELL 1:                    ")) << session.Screen();
  ASSERT_TRUE(session.Expect("Press any key to continue . . . ")) << session.Screen();
  // Typed once the program waits in raw mode, as a person would, not ahead of it.
  ASSERT_TRUE(session.WaitForModesOff(ICANON | ECHO));
  const size_t pausedAt = session.Screen().size();
  session.Type("#");
  ASSERT_TRUE(session.Expect(" BootRom = 0")) << session.Screen();
  ASSERT_TRUE(session.Expect("ВАШ ВЫБОР: "));
  // The key was taken silently: not echoed, and not read as the next menu key.
  const std::string afterPause = session.Screen().substr(pausedAt);
  EXPECT_EQ(afterPause.find('#'), std::string::npos) << afterPause;
  const unsigned modes = session.LocalModes();
  EXPECT_TRUE(modes & ICANON);
  EXPECT_TRUE(modes & ECHO);
  session.Type("0\n");
  EXPECT_EQ(session.Finish(), 0);
  EXPECT_EQ(Count(session.Screen(), "Press any key to continue . . . "), 1);
  EXPECT_EQ(Count(session.Screen(), " BootRom = "), 2);
}

}  // namespace
}  // namespace e2e
