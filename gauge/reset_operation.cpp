#include "gauge/reset_operation.h"

#include "core/gauge_codes.h"
#include "platform/clock.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"

bool ResetGauge() {
  hold::Begin();
  bool written = WriteWord(kResetCommand, kResetWord);
  // The next status block shows what the restart came to.
  Sleep(kResetPauseMs);
  return written;
}
