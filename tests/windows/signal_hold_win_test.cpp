// Closing the console while a command writes the gauge: the system ends the program as soon as
// the control handler returns, so the handler must not return before the command has finished.
// The tests call the handler as the system would, on a thread of its own.
#include "platform/win/signal_hold_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/signal_hold.h"

namespace {

TEST(HeldCommand, ClosingTheConsoleWaitsUntilTheCommandHasFinished) {
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    hold::Begin();
    std::atomic<bool> returned{false};
    std::atomic<bool> taken{true};
    std::thread system([&] {
      taken = hold::AnswerControlEvent(event);
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load()) << "the handler let the system end the program mid-command";
    // The command ends: the program is told, and the close goes on to end it.
    EXPECT_EQ(hold::End(), SIGTERM);
    system.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(taken.load());
  }
}

TEST(HeldCommand, OutsideACommandClosingEndsTheProgramAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hold::AnswerControlEvent(CTRL_CLOSE_EVENT));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  hold::Begin();
  EXPECT_EQ(hold::End(), 0);
}

TEST(HeldCommand, CtrlCIsTakenAndNotedWhileHeld) {
  hold::Begin();
  EXPECT_TRUE(hold::AnswerControlEvent(CTRL_C_EVENT));
  EXPECT_TRUE(hold::AnswerControlEvent(CTRL_BREAK_EVENT));
  EXPECT_EQ(hold::End(), SIGINT);
}

}  // namespace
