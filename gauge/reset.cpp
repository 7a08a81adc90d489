#include "gauge/reset.h"

#include "core/screen.h"
#include "gauge/reset_operation.h"

void ResetDevice() {
  PrintIn(kMagenta, "%s\n", Dashes(49));
  PrintIn(kYellow, "               BRENNOLT\n\n");
  PrintIn(kRed, "               RESET ");
  PrintIn(kPlain, "Device bq9000\n");
  PrintIn(kMagenta, "%s\n\n", Dashes(49));
  PrintIn(kYellow, "               Reset Device bq9000\n\n");
  PrintIn(kCyan, "                     Pause...\n\n");

  bool written = ResetGauge();

  PrintIn(kCyan, "%s\n", Dashes(49));
  if (written) {
    PrintIn(kGreen, "           Reset Device bq9000 = Done!\n");
  } else {
    // A write the bridge did not complete must never read as a reset that happened.
    PrintIn(kRed, "           Reset Device bq9000 = FAILED!\n");
  }
  PrintIn(kCyan, "%s\n\n", Dashes(49));
}
