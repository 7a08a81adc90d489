/*
 * Sets up a run of the whole program against the fake bridge: the constructor resets the session
 * and fake and switches to the virtual clock, then makes the input the console's keyboard, a
 * memory stream its output and /dev/null its errors. The destructor detaches and closes these, and
 * Output returns what was printed so far.
 */
#include <cstdlib>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

ProgramRun::ProgramRun(const std::vector<uint8_t>& input) : input_(input) {
  ResetGaugeSession();
  fake::Reset();
  fake::Fake().logSleeps = false;
  clk::UseVirtual(true);
  // fmemopen refuses an empty buffer; an empty input is /dev/null.
  in_ = input_.empty() ? fopen("/dev/null", "rb") : fmemopen(input_.data(), input_.size(), "rb");
  out_ = open_memstream(&outText_, &outSize_);
  err_ = fopen("/dev/null", "wb");
  if (!in_ || !out_ || !err_) Fail("cannot set up the console streams");
  con::SetStreams(out_, err_, in_);
  con::SetColourMarkers(true);
}

ProgramRun::~ProgramRun() {
  // The console is detached before the streams close, so it is not left holding closed files.
  con::SetStreams(nullptr, nullptr, nullptr);
  con::SetColourMarkers(false);
  clk::SetSleepObserver(nullptr);
  fclose(in_);
  fclose(out_);
  fclose(err_);
  free(outText_);
}

std::string ProgramRun::Output() {
  // The memory stream's text and size are only brought up to date by a flush.
  fflush(out_);
  return std::string(outText_ ? outText_ : "", outSize_);
}

}  // namespace fuzz
