/*
 * Implements the ScreenTest fixture. SetUp resets the session and the fake bridge, switches to the
 * virtual clock and points the console at three temporary files. SetInput and ClearOutput replace
 * those files with fresh ones, and Output and ErrOutput read them back. TearDown ends the signal
 * hold and detaches the console before it closes the files.
 */
#include "tests/support/screen_test.h"

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signal_hold.h"
#include "tests/fake/fake_hidsmbus.h"

std::string ReadStream(FILE* stream) {
  fflush(stream);
  // Writing leaves the position at the end, so after the flush ftell gives the whole length.
  long end = ftell(stream);
  std::string text;
  if (end <= 0) return text;
  text.resize(static_cast<size_t>(end));
  rewind(stream);
  size_t got = fread(text.data(), 1, text.size(), stream);
  text.resize(got);
  // Moving back to the end lets later prints append after the text already read.
  fseek(stream, 0, SEEK_END);
  return text;
}

void ScreenTest::SetUp() {
  ResetGaugeSession();
  fake::Reset();
  clk::UseVirtual(true);
  out_ = tmpfile();
  err_ = tmpfile();
  in_ = tmpfile();
  ASSERT_TRUE(out_ && err_ && in_);
  con::SetStreams(out_, err_, in_);
  con::SetColourMarkers(true);
}

void ScreenTest::TearDown() {
  // A command run on its own leaves its hold on signals to the menu to end.
  hold::End();
  con::SetStreams(nullptr, nullptr, nullptr);
  con::SetColourMarkers(false);
  clk::SetSleepObserver(nullptr);
  if (out_) fclose(out_);
  if (err_) fclose(err_);
  if (in_) fclose(in_);
}

void ScreenTest::SetInput(const std::string& text) {
  // The old input file is closed here, so the console must be pointed at the new one below before
  // anything reads from it.
  fclose(in_);
  in_ = tmpfile();
  fwrite(text.data(), 1, text.size(), in_);
  rewind(in_);
  con::SetStreams(out_, err_, in_);
}

std::string ScreenTest::Output() {
  return ReadStream(out_);
}
std::string ScreenTest::ErrOutput() {
  return ReadStream(err_);
}

void ScreenTest::ClearOutput() {
  fclose(out_);
  out_ = tmpfile();
  con::SetStreams(out_, err_, in_);
}
