#include "gauge/reset.h"

#include "core/screen.h"
#include "gauge/reset_operation.h"

void ResetDevice() {
  PrintIn(13, "%s\n", Dashes(49));
  PrintIn(14, "               BRENNOLT\n\n");
  PrintIn(12, "               RESET ");
  PrintIn(15, "Device bq9000\n");
  PrintIn(13, "%s\n\n", Dashes(49));
  PrintIn(14, "               Reset Device bq9000\n\n");
  PrintIn(11, "                     Pause...\n\n");

  bool written = ResetGauge();

  PrintIn(11, "%s\n", Dashes(49));
  if (written) {
    PrintIn(10, "           Reset Device bq9000 = Done!\n");
  } else {
    // A write the bridge did not complete must never read as a reset that happened.
    PrintIn(12, "           Reset Device bq9000 = FAILED!\n");
  }
  PrintIn(11, "%s\n\n", Dashes(49));
}
