#include "gauge/reset.h"

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "platform/clock.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"

namespace {

// The gauge restarts its firmware in this time; the next status block shows the result.
constexpr uint32_t kRestartMs = 2000;

}  // namespace

void ResetDevice() {
  PrintIn(13, "%s\n", Dashes(49));
  PrintIn(14, "               BRENNOLT\n\n");
  PrintIn(12, "               RESET ");
  PrintIn(15, "Device bq9000\n");
  PrintIn(13, "%s\n\n", Dashes(49));
  PrintIn(14, "               Reset Device bq9000\n\n");
  PrintIn(11, "                     Pause...\n\n");

  // Sent in every mode: the gauge itself decides whether the command means anything.
  hold::Begin();
  bool written = WriteWord(kResetCommand, kResetWord);
  Sleep(kRestartMs);

  PrintIn(11, "%s\n", Dashes(49));
  if (written) {
    PrintIn(10, "           Reset Device bq9000 = Done!\n");
  } else {
    // A write the bridge did not complete must never read as a reset that happened.
    PrintIn(12, "           Reset Device bq9000 = FAILED!\n");
  }
  PrintIn(11, "%s\n\n", Dashes(49));
}
